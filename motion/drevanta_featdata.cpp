// Feature data of a tracker whose base image is set: the packed points of
// every level (and of the full-resolution list when it is used) and,
// optionally, the coarsest base level, as little-endian words and records.
#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_align.h"
#include "motion/drevanta_points.h"
#include "motion/drevanta_tracker.h"
#include "motion/mvec8real.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;

// Asks the aligner for the size of each point instead of multiplying one size by the count, so it
// advances exactly as dumpPacked does. A list whose table has no getPackedSize counts as 0 bytes.
// The sum is 64-bit so that callers can compare it with INT32_MAX before narrowing.
int64_t listDumpSize(const DrevantaFPList* list) {
    int64_t size = 0;
    if (list->aligner.getPackedSize == nullptr) return 0;
    for (int32_t i = 0; i < list->count; ++i) size += list->aligner.getPackedSize(blockOf(list, i));
    return size;
}

const Image* coarsest(const Drevanta* t) { return &t->baseLevels[t->levelCount - 1]; }

// Reader over the caller's bytes: every read is checked against the length.
struct Reader {
    const uint8_t* data;
    int64_t length;
    int64_t position;
    // On failure neither *v nor the position changes. Comparing the remaining bytes with 4,
    // instead of adding 4 to the position, leaves nothing that could overflow.
    bool word(int32_t* v) {
        if (length - position < 4) return false;
        *v = get32(data + position);
        position += 4;
        return true;
    }
    // Also serves as a pure bounds check: checkList and loadFeatData skip a block here and read it
    // later from its remembered start.
    bool skip(int64_t n) {
        if (n < 0 || length - position < n) return false;
        position += n;
        return true;
    }
};

// Checks one list's count and records; *at receives where the records start.
bool checkList(Reader* rd, int32_t maxPoints, int32_t alignerType, int32_t* count, int64_t* at) {
    // The count is bounded before it is multiplied, so a negative or huge value never reaches the
    // size computation.
    if (!rd->word(count) || *count < 0 || *count > maxPoints) return false;
    const int64_t recordSize = packedSizeOfType(alignerType);
    *at = rd->position;
    // loadPacked advances by the aligner's own getPackedSize, so that size must not exceed the
    // fixed record size used here, or this check no longer covers what is read. Three hybrid
    // points need 3 * 140 = 420 bytes.
    if (!rd->skip(recordSize * *count)) return false;
    // Hybrid records begin with their sub-type word. Testing it here refuses bad data before any
    // list has been cleared; the unpack call would notice it only halfway through loading.
    if (alignerType == 2 || alignerType == 4) {
        for (int32_t i = 0; i < *count; ++i) {
            const int32_t subType = get32(rd->data + *at + recordSize * i);
            if (subType != 0 && subType != 1 && subType != 3) return false;
        }
    }
    return true;
}

}  // namespace

// Returns 0 for an unknown type, which loadFeatData takes as a refusal. A new aligner type must be
// added here as well as in the function table.
int32_t packedSizeOfType(int32_t alignerType) {
    switch (alignerType) {
        case 0:
            return kDrevantaPackedICIA;
        case 1:
        case 3:
            return kDrevantaPackedBM;
        case 2:
        case 4:
            return kDrevantaPackedHybrid;
        default:
            return 0;
    }
}

}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

// Covers the records only; the count word that precedes them in the feature data is added by
// getFeatDataSize. *size stays untouched on failure.
int32_t zul_plix_DrevantaFPList_getDumpSize(const DrevantaFPList* list, int32_t* size) {
    if (list == nullptr || size == nullptr) return r::kInvalidArgument;
    const int64_t s = listDumpSize(list);
    if (s > INT32_MAX) return r::kInvalidArgument;
    *size = static_cast<int32_t>(s);
    return 0;
}

// Writes the records without their count, so the reader must get the count separately, as
// loadPacked does through its parameter. A failing pack call does not stop the loop; its code is
// merged into the result and later records keep their places.
int32_t zul_plix_DrevantaFPList_dumpPacked(DrevantaFPList* list, uint8_t* out) {
    if (list == nullptr || out == nullptr) return r::kInvalidArgument;
    // An empty list may lack an aligner, since no slot of the table is called for it.
    if (list->count > 0 && list->aligner.pack == nullptr) return r::kInvalidState;
    int32_t result = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        uint8_t* block = blockOf(list, i);
        result = r::orResult(result, list->aligner.pack(block, out, list->baseX[i], list->baseY[i], list->score[i]));
        out += list->aligner.getPackedSize(block);
    }
    return result;
}

// Replaces the whole content of the list. No length is passed, so the caller must already have
// checked that count records are present, as loadFeatData does in its first pass.
int32_t zul_plix_DrevantaFPList_loadPacked(DrevantaFPList* list, int32_t count, const uint8_t* in,
                                           int32_t alignerType) {
    if (list == nullptr || in == nullptr) return 0;
    if (count < 0) return r::kInvalidArgument;
    zul_plix_DrevantaFPList_clear(list);
    int32_t result = zul_plix_DrevantaBlock_getFuncTbl(&list->aligner, alignerType);
    if (result != 0) return result;  // no table: no points can be read
    // Room for at least one point is requested, so an empty list still goes through the same
    // allocations.
    const int32_t n = count > 1 ? count : 1;
    if (!allocatePoints(list, n)) return r::orResult(result, r::kOutOfMemory);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* block = blockOf(list, i);
        const int32_t code = list->aligner.unpack(block, &list->baseX[i], &list->baseY[i], &list->score[i], in);
        if (code != 0) {
            // A point without a sound state is never kept.
            zul_plix_DrevantaFPList_clear(list);
            return r::orResult(result, code);
        }
        in += list->aligner.getPackedSize(block);
        // Records hold base positions only, so a loaded point counts as lost until it is followed
        // in a target image.
        list->trackedX[i] = kDrevantaLost;
        list->trackedY[i] = kDrevantaLost;
        // Raised point by point, so the count covers only points whose state has been unpacked.
        list->count = i + 1;
    }
    list->count = count;
    if (!allocateHistory(list, n)) return r::orResult(result, r::kOutOfMemory);
    return result;
}

// The layout is a level count, then a count and records per level, a global flag with an optional
// list, and an image flag with optional pixels. Three levels with 10, 5 and 2 gradient points and
// neither option give 4 + 3 * 4 + 17 * 136 + 4 + 4 = 2336 bytes.
int32_t zul_plix_Drevanta_getFeatDataSize(Drevanta* tracker, int32_t* size, int32_t withImage) {
    if (tracker == nullptr || size == nullptr) return r::kInvalidArgument;
    if (tracker->state != 2) return r::kInvalidState;
    int64_t total = 4;
    for (int32_t k = 0; k < tracker->levelCount; ++k) total += 4 + listDumpSize(&tracker->levelLists[k]);
    total += 4;
    if (tracker->useGlobalModel != 0) total += 4 + listDumpSize(&tracker->globalList);
    total += 4;
    if (withImage != 0) {
        const Image* c = coarsest(tracker);
        // Pixels are rounded up to whole words: 15 x 9 = 135 becomes 136. loadFeatData asks only
        // for the exact 135.
        total += (static_cast<int64_t>(c->width) * c->height + 3) & ~static_cast<int64_t>(3);
    }
    if (total > INT32_MAX) return r::kInvalidArgument;
    *size = static_cast<int32_t>(total);
    return 0;
}

// No buffer length is passed: out must hold what getFeatDataSize reports for the same withImage,
// with no change to the lists in between.
int32_t zul_plix_Drevanta_dumpFeatData(Drevanta* tracker, uint8_t* out, int32_t withImage) {
    if (tracker == nullptr || out == nullptr) return r::kInvalidArgument;
    if (tracker->state != 2) return r::kInvalidState;
    int32_t result = 0;
    put32(out, tracker->levelCount);
    out += 4;
    for (int32_t k = 0; k < tracker->levelCount; ++k) {
        DrevantaFPList* list = &tracker->levelLists[k];
        put32(out, list->count);
        out += 4;
        result = r::orResult(result, zul_plix_DrevantaFPList_dumpPacked(list, out));
        out += listDumpSize(list);
    }
    put32(out, tracker->useGlobalModel);
    out += 4;
    if (tracker->useGlobalModel != 0) {
        put32(out, tracker->globalList.count);
        out += 4;
        result = r::orResult(result, zul_plix_DrevantaFPList_dumpPacked(&tracker->globalList, out));
        out += listDumpSize(&tracker->globalList);
    }
    put32(out, withImage != 0 ? 1 : 0);
    out += 4;
    if (withImage != 0) {
        const Image* c = coarsest(tracker);
        // Rows are stored without the padding of the pitch, so a reader with another pitch can
        // still load them.
        for (int32_t y = 0; y < c->height; ++y) {
            std::memcpy(out, c->plane0 + static_cast<ptrdiff_t>(y) * c->pitch0, static_cast<size_t>(c->width));
            out += c->width;
        }
    }
    return result;
}

// Works in two passes so that malformed data is refused while the tracker is still unchanged. The
// data names no aligner type; the records are read as the tracker's own type.
int32_t zul_plix_Drevanta_loadFeatData(Drevanta* tracker, const uint8_t* in, int32_t length) {
    if (tracker == nullptr || in == nullptr) return r::kInvalidArgument;
    if (tracker->state == 0) return r::kInvalidState;
    if (length < 0 || tracker->levelCount < 1) return r::kInvalidArgument;
    const int32_t type = tracker->alignerType;
    if (packedSizeOfType(type) == 0) return r::kInvalidArgument;
    const int32_t maxPoints = tracker->maxFeatures > 0 ? tracker->maxFeatures : 0;

    // First pass: every count and record must fit the bytes and the tracker.
    Reader rd = {in, length, 0};
    int32_t levels = 0;
    if (!rd.word(&levels) || levels != tracker->levelCount) return r::kInvalidArgument;
    int32_t counts[100];
    int64_t starts[100];
    // Must stay ahead of the loop, which fills the two fixed arrays by level index.
    if (levels > 100) return r::kInvalidArgument;
    for (int32_t k = 0; k < levels; ++k) {
        if (!checkList(&rd, maxPoints, type, &counts[k], &starts[k])) return r::kInvalidArgument;
    }
    int32_t globalFlag = 0, globalCount = 0;
    int64_t globalStart = 0;
    if (!rd.word(&globalFlag)) return r::kInvalidArgument;
    if (globalFlag != 0 && !checkList(&rd, maxPoints, type, &globalCount, &globalStart)) return r::kInvalidArgument;
    int32_t imageFlag = 0;
    if (!rd.word(&imageFlag)) return r::kInvalidArgument;
    // The image size is not stored in the data; it is taken from the coarsest base level the
    // tracker already has.
    Image* c = &tracker->baseLevels[levels - 1];
    const int64_t imageStart = rd.position;
    if (imageFlag != 0 && !rd.skip(static_cast<int64_t>(c->width) * c->height)) return r::kInvalidArgument;

    // Second pass: load.
    int32_t result = 0;
    // From here on lists are replaced. A failing level does not stop the others; its code is
    // merged into the result.
    for (int32_t k = 0; k < levels; ++k) {
        result = r::orResult(result,
                             zul_plix_DrevantaFPList_loadPacked(&tracker->levelLists[k], counts[k], in + starts[k], type));
    }
    tracker->useGlobalModel = globalFlag;
    if (globalFlag != 0) {
        result = r::orResult(result,
                             zul_plix_DrevantaFPList_loadPacked(&tracker->globalList, globalCount, in + globalStart, type));
    }
    if (imageFlag != 0) {
        const uint8_t* p = in + imageStart;
        for (int32_t y = 0; y < c->height; ++y) {
            std::memcpy(c->plane0 + static_cast<ptrdiff_t>(y) * c->pitch0, p, static_cast<size_t>(c->width));
            p += c->width;
        }
    }
    if (tracker->modelValid == 0) {
        // A tracker that never had a base image starts from the identity.
        zul_plix_Mvec8Real_setIdentity(&tracker->model);
        tracker->modelValid = 1;
    }
    // State 2 is what getFeatDataSize and dumpFeatData require, so loaded data can be dumped
    // again.
    tracker->state = 2;
    return result;
}

}  // extern "C"
