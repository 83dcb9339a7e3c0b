// Reading a fuzzer's byte stream as a sequence of choices. Every read past
// the end gives 0, so a short input still makes a whole (if dull) run.
#ifndef QUENDRA_FUZZ_FUZZ_INPUT_H
#define QUENDRA_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/guarded_block.h"

namespace quendra_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool flag() { return (u8() & 1) != 0; }
    // A value in [0, n) (n > 0).
    uint32_t below(uint32_t n) { return n <= 256 ? u8() % n : u32() % n; }
    // A value in [lo, hi].
    int32_t range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(below(static_cast<uint32_t>(static_cast<int64_t>(hi) - lo + 1)));
    }
    // A signed 32-bit value that is often at or near a type limit or zero.
    int32_t edgy() {
        static const int32_t kEdges[] = {0,         1,         -1,        2,         99,        100,
                                         101,       8192,      8193,      65535,     65536,     0x7FFFFFFF,
                                         0x7FFFFFFE, -0x7FFFFFFF - 1, -0x7FFFFFFF, 0x40000000, 46341, 23171};
        const uint8_t k = u8();
        if (k < 128) return kEdges[k % (sizeof(kEdges) / sizeof(kEdges[0]))];
        return i32();
    }
    // The rest of the stream.
    const uint8_t* rest(size_t* n) {
        *n = pos_ < size_ ? size_ - pos_ : 0;
        const uint8_t* p = data_ + (pos_ < size_ ? pos_ : size_);
        pos_ = size_;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "quendra fuzz: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A caller's buffer of exactly `size` bytes with a guard after it.
class Block : public GuardedBlock {
public:
    explicit Block(int64_t size) : GuardedBlock(size) {}
    void fill(Input& in) {
        const uint8_t seed = in.u8();
        for (size_t i = 0; i < size(); ++i) data()[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 7));
    }
    // Aborts when a byte after the block was written.
    void checkGuard() const { require(guardIntact(), "a byte after a caller's buffer was written"); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data(), data() + size()); }
};

// Failure codes of the public interface: the top bit and only documented
// bits (0x40000000 system call, 0x10 format, 0x8 stopped thread, 0x4 memory,
// 0x2 handle or order, 0x1 argument).
inline bool documentedFailure(int32_t r) {
    const uint32_t u = static_cast<uint32_t>(r);
    return (u & 0x80000000u) != 0 && (u & ~0xC000001Fu) == 0;
}

}  // namespace quendra_fuzz

#endif
