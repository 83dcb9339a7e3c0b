// The command-line tools, run in-process: formats and file layout, a round
// trip through files against a direct merge, every refused input, the
// built-in burst, previews and the checker tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "burst.h"
#include "frame.h"
#include "image/image.h"
#include "kivane_hdrchecker.h"
#include "kivane_quendra.h"
#include "options.h"
#include "preview.h"
#include "tools.h"

namespace qt = quendra_tools;
namespace fs = std::filesystem;

namespace {

// What one tool run leaves behind: its exit code and the full text of its two streams, so that a
// test can match messages as well as the code.
struct ToolRun {
    int code;
    std::string out, err;
};

// Both tools share this signature, so one helper serves them. The argument list starts with the
// first option, without a program name.
ToolRun runTool(int (*tool)(const std::vector<std::string>&, std::ostream&, std::ostream&),
            const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = tool(args, out, err);
    return {code, out.str(), err.str()};
}

ToolRun merge(const std::vector<std::string>& args) { return runTool(qt::runMerge, args); }
ToolRun check(const std::vector<std::string>& args) { return runTool(qt::runCheck, args); }

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quendra-tools-XXXXXX";
        // mkdtemp writes the generated name over the six X characters in place, so it needs a
        // writable array. Copying the string's range leaves out its terminator, which is therefore
        // appended by hand.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path_ = ::mkdtemp(name.data());
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Gives a string because the tools take their arguments as strings. The name may hold a
    // subfolder, as in pictures/output.png, and "." gives the directory itself.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names directly inside the directory, without their path, in no particular order; subfolders
    // are not entered.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

// Replaces what the file held before. Binary mode keeps sample bytes that look like line ends
// unchanged, and the stream's destructor flushes and closes the file before the function returns.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector, so a missing output shows up as a failed
// comparison. The stream buffer iterators take bytes raw, where formatted extraction would skip
// those that look like white space.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A merge straight through the library, unpitched descriptors.
std::vector<uint8_t> directMerge(std::vector<qt::Frame> frames, int32_t threads) {
    // The first frame sets the size and format for the whole merge, so the list must not be empty
    // and its frames must agree.
    const qt::Frame& first = frames[0];
    const char* name = first.format()->name;
    const int32_t size = kivane_Quendra_getBufferSize(first.width(), first.height(), name);
    // Words of 64 bits give the work buffer 8-byte alignment, and the division rounds up: 4097
    // bytes take 513 words, or 4104 bytes. The library is still told the exact size.
    std::vector<uint64_t> buffer((static_cast<size_t>(size) + 7) / 8);
    kivane_QuendraHandle handle = nullptr;
    // EXPECT rather than ASSERT throughout this helper, because gtest's fatal assertions return
    // without a value and so do not compile in a function that returns one.
    EXPECT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&handle, name), 0);
    std::vector<kivane_ImageData> in;
    for (qt::Frame& f : frames) in.push_back(f.descriptor());
    std::vector<const kivane_ImageData*> list;
    // The pointers are gathered in a second pass, once the descriptors are complete. Taken while
    // that vector was still growing, they would dangle after a reallocation.
    for (const kivane_ImageData& d : in) list.push_back(&d);
    qt::Frame output(first.width(), first.height(), first.format());
    const kivane_ImageData out = output.descriptor();
    // A result of 1 means that steps remain, and process is called until something else comes
    // back; 0 is then success and other values end the loop as a failure.
    int32_t r = kivane_Quendra_merge(&handle, &out, list.data(), static_cast<int32_t>(list.size()));
    while (r == 1) r = kivane_Quendra_process(&handle);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    return output.bytes();
}

TEST(ToolFormats, NamesAndAliasesMapToTheLibrarysFormats) {
    struct Case {
        const char* given;
        const char* name;
        int32_t code;
    };
    // Eleven rows for nine distinct formats. The extra ones repeat a known format in the other
    // letter case, NV21 and yvu420_semiplanar, so the lookup has to ignore case for aliases and
    // full names alike.
    const Case cases[] = {
        {"yuyv422", "YUV422_YUYV", 15},       {"yvyu422", "YUV422_YVYU", 16},
        {"YUV422_VYUY", "YUV422_VYUY", 19},   {"uyvy422", "YUV422_UYVY", 20},
        {"nv16", "YUV422_SEMIPLANAR", 24},    {"yuv420p", "YUV420_PLANAR", 25},
        {"nv12", "YUV420_SEMIPLANAR", 26},    {"nv61", "YVU422_SEMIPLANAR", 27},
        {"nv21", "YVU420_SEMIPLANAR", 28},    {"NV21", "YVU420_SEMIPLANAR", 28},
        {"yvu420_semiplanar", "YVU420_SEMIPLANAR", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const qt::FormatInfo* f = qt::findFormat(c.given);
        // Fatal, because the following lines read through the pointer.
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, c.name);
        EXPECT_EQ(f->code, c.code);
        // The tools keep their own table of names and codes; this ties it to the library's
        // mapping, and the next check shows that the library also accepts the name at an ordinary
        // size.
        EXPECT_EQ(zul_plix_Image_getImageFormat(f->name), c.code);
        EXPECT_GT(kivane_Quendra_getBufferSize(640, 480, f->name), 0);
    }
    EXPECT_EQ(qt::formats().size(), 9u);
    // Near misses matter here: nv2 is a prefix of an alias and YUV420_PLANARX extends a full name,
    // so a lookup that compared just part of the text would fail.
    for (const char* unknown : {"rgb24", "nv2", "", "YUV420_PLANARX", "BAYER8_RGGB"}) {
        EXPECT_EQ(qt::findFormat(unknown), nullptr) << unknown;
    }
}

TEST(ToolFormats, FramesHoldTheLibrarysByteCountAndEverySampleOnce) {
    // Two sizes are even and two are odd in both directions, where the chroma counts and the row
    // lengths have to be rounded.
    const int32_t sizes[][2] = {{100, 100}, {101, 99}, {160, 120}, {163, 101}};
    for (const qt::FormatInfo& format : qt::formats()) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            qt::Frame f(s[0], s[1], &format);
            EXPECT_EQ(static_cast<int64_t>(f.bytes().size()), zul_plix_IF_getImageSize(s[0], s[1], format.name));
            // Luma and chroma are both written in full before anything is read back. If two
            // samples shared a byte, the later write would spoil the earlier value. The patterns
            // wrap at 256: x = 100 in row 0 gives 700, stored as 188.
            for (int32_t row = 0; row < f.height(); ++row)
                for (int32_t x = 0; x < f.width(); ++x) f.setY(x, row, static_cast<uint8_t>(x * 7 + row * 3));
            for (int32_t row = 0; row < f.chromaHeight(); ++row)
                for (int32_t x = 0; x < f.chromaWidth(); ++x)
                    f.setUV(x, row, static_cast<uint8_t>(x * 5 + row), static_cast<uint8_t>(x + row * 11));
            // Mismatches are counted and checked once, so that a wrong layout gives one failure
            // per format and size instead of thousands.
            int32_t wrong = 0;
            for (int32_t row = 0; row < f.height(); ++row)
                for (int32_t x = 0; x < f.width(); ++x) wrong += f.y(x, row) != static_cast<uint8_t>(x * 7 + row * 3);
            // At an odd width the last pair of an interleaved row has no
            // fourth byte.
            const bool shortPair = format.family == qt::Family::kInterleaved422 && (s[0] & 1) != 0;
            for (int32_t row = 0; row < f.chromaHeight(); ++row) {
                for (int32_t x = 0; x < f.chromaWidth(); ++x) {
                    const bool last = shortPair && x == f.chromaWidth() - 1;
                    // A sample is left out just when its place is that absent byte. In YUYV order
                    // V has index 3 and is skipped in the last pair of a 101-pixel row, while U at
                    // index 1 is still compared there.
                    if (!(last && format.uIndex == 3)) wrong += f.u(x, row) != static_cast<uint8_t>(x * 5 + row);
                    if (!(last && format.vIndex == 3)) wrong += f.v(x, row) != static_cast<uint8_t>(x + row * 11);
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ToolMerge, FilesMergeToTheBytesOfADirectMerge) {
    // One format from each kind of layout: two planes with interleaved chroma, three separate
    // planes, and a single interleaved plane.
    for (const char* format : {"nv21", "yuv420p", "uyvy422"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const std::vector<qt::Frame> burst = qt::makeBurst(320, 240, qt::findFormat(format));
        std::vector<std::string> args = {"--size", "320x240", "--format", format, "--threads", "2",
                                         "-o", dir / "out.raw"};
        // Files are named and passed in burst order, because the first frame is the reference and
        // another order would be a different merge.
        for (size_t i = 0; i < burst.size(); ++i) {
            writeBytes(dir / ("in" + std::to_string(i)), burst[i].bytes());
            args.push_back(dir / ("in" + std::to_string(i)));
        }
        const ToolRun run = merge(args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("result: 0x00000000 (success)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("reliable rectangle: left "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("merge status: 0x"), std::string::npos) << run.out;
        // The tool ran with 2 threads and the direct merge with 0, so equality also shows that the
        // thread setting does not change the output.
        EXPECT_EQ(readBytes(dir / "out.raw"), directMerge(burst, 0));
        // The merge works in its input frames; the files stay as they were.
        EXPECT_EQ(readBytes(dir / "in1"), burst[1].bytes());
    }
}

TEST(ToolMerge, RefusedInputsGiveOneLineAnExitCodeAndNoOutput) {
    TempDir dir;
    const std::vector<qt::Frame> burst = qt::makeBurst(640, 480, qt::findFormat("nv21"));
    const std::string good = dir / "good.nv21", shortFile = dir / "short.nv21", out = dir / "out.nv21";
    writeBytes(good, burst[0].bytes());
    writeBytes(shortFile, std::vector<uint8_t>(1000, 7));
    // Stands for an output from an earlier run. The row that names it as its output is refused,
    // and the old contents have to survive that.
    const std::string existing = dir / "existing.nv21";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::vector<std::string> eleven(11, good);
    // Eleven times the same readable file of the right length, so that the number of frames is the
    // one thing wrong with this command.
    std::vector<std::string> tooMany = {"--size", "640x480", "-o", out};
    tooMany.insert(tooMany.end(), eleven.begin(), eleven.end());
    // The codes group the causes: 2 for the command line, 3 for an input file, 4 for a value the
    // library refuses, 5 for a failing library call and 6 for an output that cannot be written.
    // Rows without input files use the built-in burst. The 50x50 row also fixes an order: its file
    // has 460800 bytes where 3750 would fit, yet the answer is 4, so the library is asked about
    // the size before the file's length is judged.
    const Case cases[] = {
        {{"--bogus", "-o", out}, 2, "unknown option --bogus"},
        {{"--width", "abc", "-o", out}, 2, "bad value for --width: abc"},
        {{"--size", "640", "-o", out}, 2, "bad value for --size: 640"},
        {{"--format", "rgb24", "-o", out}, 2, "unknown format rgb24"},
        {{"--threads", "17", "-o", out}, 2, "--threads takes 0 to 16, not 17"},
        {{"-o"}, 2, "option --o needs a value"},
        {{"--MergeParameters", "1,2", "-o", out}, 2, "--MergeParameters takes 4 integers"},
        {{"--size", "640x480", good, good}, 2, "an output file is needed"},
        {{"--width", "640", "-o", out, good}, 2, "the frame size is needed"},
        {tooMany, 2, "at most 10 frames, not 11"},
        {{"--size", "640x480", "-o", out, dir / "missing.nv21"}, 3, "cannot read"},
        {{"--size", "640x480", "-o", out, good, shortFile}, 3, "short.nv21: expected 460800 bytes, found 1000"},
        {{"--size", "640x480", "-o", existing, shortFile}, 3, "expected 460800 bytes, found 1000"},
        {{"--size", "640x480", "-o", out, dir / "."}, 3, "not a regular file"},
        {{"--size", "50x50", "-o", out, good}, 4, "the library refuses 50x50 frames in YVU420_SEMIPLANAR"},
        {{"--size", "9000x480", "-o", out, good}, 4, "the library refuses 9000x480 frames"},
        {{"--GhostRateThreshold", "150", "-o", out}, 4, "refuses kivane_Quendra_setGhostRateThreshold 150"},
        {{"--Zoom", "0", "-o", out}, 4, "refuses kivane_Quendra_setZoom"},
        {{"--buffer-bytes", "2048", "-o", out}, 5, "kivane_Quendra_initialize: 0x80000004 (failure, out of memory"},
        {{"-o", dir / "no-such-folder/out.nv21"}, 6, "cannot write"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // Written afresh for each row, so that damage done by one run is not blamed on the next.
        writeBytes(existing, {'o', 'l', 'd'});
        const ToolRun run = merge(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The first line break has to be the last character, which rules out both a second line
        // and an unfinished one.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(readBytes(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // The directory is listed again after each row, so a leftover file is reported under the
        // command that made it.
        for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".new"), std::string::npos) << name;
    }
}

TEST(ToolMerge, TheBuiltInBurstHasWhatItsMeasuresLookFor) {
    // Marks and frames are made for the same size, which keeps the measured regions on the places
    // they name. The burst's order is middle, dark, bright.
    const qt::BurstMarks marks = qt::burstMarks(640, 480);
    const std::vector<qt::Frame> burst = qt::makeBurst(640, 480, qt::findFormat("nv21"));
    const qt::RegionMeasures middle = qt::measureRegions(burst[0], marks);
    const qt::RegionMeasures dark = qt::measureRegions(burst[1], marks);
    const qt::RegionMeasures bright = qt::measureRegions(burst[2], marks);
    // The shadow's texture is below black in the dark and middle exposures
    // and kept in the bright one.
    EXPECT_LT(middle.shadowDetail, 0.5);
    EXPECT_LT(dark.shadowDetail, 0.5);
    EXPECT_GT(bright.shadowDetail, 4.0);
    EXPECT_LT(middle.shadowMean, 1.0);
    EXPECT_GT(bright.shadowMean, 12.0);
    // The highlight's texture is white in the middle and bright exposures
    // and kept, below white, in the dark one.
    EXPECT_GT(middle.highlightClipped, 0.99);
    EXPECT_GT(bright.highlightClipped, 0.99);
    // Exactly zero: a single clipped sample would fail. The next two checks show that the region
    // is nonetheless bright and textured, and not merely dark.
    EXPECT_EQ(dark.highlightClipped, 0.0);
    EXPECT_GT(dark.highlightMean, 180.0);
    EXPECT_GT(dark.highlightDetail, 8.0);
    EXPECT_LT(middle.highlightDetail, 0.5);
    const qt::RegionMeasures* frames[3] = {&middle, &dark, &bright};
    for (int k = 0; k < 3; ++k) {
        // The object sits in a different place in each frame, and place k is where frame k has it.
        // Of the nine combinations, the three with equal indices must show strong chroma and the
        // other six nearly none.
        for (int place = 0; place < 3; ++place) {
            if (place == k) {
                EXPECT_GT(frames[k]->objectChroma[place], 15.0) << k;
            } else {
                EXPECT_LT(frames[k]->objectChroma[place], 3.0) << k << " " << place;
            }
        }
    }
    // The middle exposure comes first, so that it is also the frame that a
    // merge delivering its reference delivers.
    auto meanLuma = [](const qt::Frame& f) {
        double sum = 0;
        for (int32_t row = 0; row < f.height(); ++row)
            for (int32_t x = 0; x < f.width(); ++x) sum += f.y(x, row);
        return sum / (static_cast<double>(f.width()) * f.height());
    };
    // Together these order the means as dark, middle, bright with more than 20 levels between
    // neighbours, so a change in the frame order fails here.
    EXPECT_GT(meanLuma(burst[0]), meanLuma(burst[1]) + 20.0);
    EXPECT_LT(meanLuma(burst[0]) + 20.0, meanLuma(burst[2]));
}

// What the merge must do on the marked regions: the shadow's texture from the
// bright frame, the highlight from the dark one, and the moving object where
// the reference has it and nowhere else.
TEST(ToolMerge, TheBuiltInBurstMergesShadowsHighlightsAndTheObjectOnce) {
    TempDir dir;
    // With no input files, size or format given, the tool merges its built-in burst as 640x480
    // NV21; the frames made below for comparison rely on those defaults.
    const ToolRun run = merge({"-o", dir / "out.nv21"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The searched text stops before the merged figure. The input figures are fixed by the burst,
    // while the merged one is judged by limits further down.
    EXPECT_NE(run.out.find("built-in burst, shadow detail (luma standard deviation): frames 0.1, 0.0, 5.0; merged "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("built-in burst, highlight clipped: frames 100.0%, 0.0%, 100.0%; merged "),
              std::string::npos)
        << run.out;
    qt::Frame output(640, 480, qt::findFormat("nv21"));
    // The file's bytes replace the frame's storage whatever their number. The size is therefore
    // asserted before measuring: 640 * 480 luma bytes plus 2 * 320 * 240 chroma bytes make 460800.
    output.bytes() = readBytes(dir / "out.nv21");
    ASSERT_EQ(output.bytes().size(), 460800u);
    const qt::BurstMarks marks = qt::burstMarks(640, 480);
    const std::vector<qt::Frame> burst = qt::makeBurst(640, 480, qt::findFormat("nv21"));
    const qt::RegionMeasures reference = qt::measureRegions(burst[0], marks);
    const qt::RegionMeasures merged = qt::measureRegions(output, marks);
    // Shadow: reference black and flat (detail about 0.1), bright frame about
    // 5.0 and mean 18.0.
    EXPECT_GT(merged.shadowDetail, reference.shadowDetail + 3.0);
    // The limits are relative to the reference, so a merge that simply delivered the reference
    // would fail. With a reference mean below 1 and a bright mean near 18, a gain of 10 needs a
    // real share of the bright frame.
    EXPECT_GT(merged.shadowMean, reference.shadowMean + 10.0);
    // Highlight: reference all clipped, dark frame nowhere, with detail about 11.
    EXPECT_LT(merged.highlightClipped, 0.01);
    // Needed beside the clipping check, which a flat grey patch would also pass.
    EXPECT_GT(merged.highlightDetail, 5.0);
    // The object where the reference has it (about 55 there), nowhere else.
    EXPECT_GT(merged.objectChroma[0], 35.0);
    // Places 1 and 2 are where the dark and the bright frame have the object; chroma there would
    // be a ghost taken over from one of them.
    EXPECT_LT(merged.objectChroma[1], 8.0);
    EXPECT_LT(merged.objectChroma[2], 8.0);
}

TEST(ToolMerge, PreviewsOfEachInputTheOutputAndAStrip) {
    TempDir dir;
    // No output file is named: a preview folder is enough for a run. The burst is the built-in
    // one, which gives the three input pictures expected below.
    const ToolRun run = merge({"--size", "200x150", "--preview", dir / "pictures"});
    // A build without picture support has to refuse the option as a command-line error, and
    // nothing further can be checked there.
    if (!qt::previewsAvailable()) {
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find("no PNG previews"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* name : {"input-1.png", "input-2.png", "input-3.png", "output.png", "strip.png"}) {
        const std::vector<uint8_t> png = readBytes(dir / (std::string("pictures/") + name));
        ASSERT_GT(png.size(), 8u) << name;
        // A PNG file starts with an eight-byte signature whose second to fourth bytes are these
        // letters.
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << name;
        // The width in the header: the strip holds four frames and three gaps.
        const uint32_t width = (png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19];
        // The width is a big-endian number at bytes 16 to 19, after the signature and the first
        // chunk's length and type. The strip is 824 wide, stored as 0, 0, 3, 56.
        EXPECT_EQ(width, std::string(name) == "strip.png" ? 4u * 200 + 3 * 8 : 200u) << name;
    }
}

TEST(ToolMerge, HelpAndTheFormatListEndWell) {
    const ToolRun help = merge({"--help"});
    EXPECT_EQ(help.code, 0);
    // Searching backwards from position 0 can match nowhere but at the start, so this tests how
    // the text begins.
    EXPECT_EQ(help.out.rfind("usage: quendra-merge", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--GhostDetectionSensitivityLevel"), std::string::npos);
    const ToolRun list = merge({"--formats"});
    EXPECT_EQ(list.code, 0);
    // Twenty characters cover the full name, two spaces and the first alias: 11 + 2 + 7.
    EXPECT_EQ(list.out.substr(0, 20), "YUV422_YUYV  yuyv422");
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 9);
    EXPECT_EQ(check({"-h"}).out.rfind("usage: quendra-check", 0), 0u);
}

TEST(ToolMerge, ResultCodesAreSpelledOut) {
    EXPECT_EQ(qt::resultText(0), "0x00000000 (success)");
    // The constants are unsigned because values with the top bit set do not fit a positive
    // int32_t. The text has one phrase per set bit: two for 0x80000004, three for 0x80000011.
    EXPECT_EQ(qt::resultText(static_cast<int32_t>(0x80000004u)), "0x80000004 (failure, out of memory in the work buffer)");
    EXPECT_EQ(qt::resultText(static_cast<int32_t>(0x80000011u)),
              "0x80000011 (failure, invalid argument, unsupported format)");
    EXPECT_EQ(qt::resultText(static_cast<int32_t>(0xC0000008u)),
              "0xC0000008 (failure, a started thread was stopped, system call failed)");
}

TEST(ToolCheck, AnswersForFilesAreTheCheckersAnswers) {
    TempDir dir;
    const std::vector<qt::Frame> burst = qt::makeBurst(640, 480, qt::findFormat("yuyv422"));
    std::vector<std::string> args = {"--size", "640x480", "--format", "yuyv422"};
    // The expected report is built from direct library calls on the same frames, and the tool runs
    // afterwards on files with the same bytes.
    std::string expected;
    const int32_t size = kivane_HDRChecker_getBufferSize(640, 480, "YUV422_YUYV");
    std::vector<uint64_t> buffer((static_cast<size_t>(size) + 7) / 8);
    kivane_HDRCheckerHandle handle = nullptr;
    // Size and format are fixed here, so one handle answers for the whole burst.
    ASSERT_EQ(kivane_HDRChecker_initialize(&handle, buffer.data(), static_cast<uint32_t>(size), 640, 480, "YUV422_YUYV"), 0);
    for (size_t i = 0; i < burst.size(); ++i) {
        const std::string path = dir / ("f" + std::to_string(i));
        writeBytes(path, burst[i].bytes());
        args.push_back(path);
        // The descriptor refers to this frame's samples, so the frame has to live until both calls
        // that use the descriptor are done.
        qt::Frame copy = burst[i];
        const kivane_ImageData image = copy.descriptor();
        int32_t answers[4];
        ASSERT_EQ(kivane_HDRChecker_evaluate(&handle, answers, &image), 0);
        expected += path + " (640x480 YUV422_YUYV): mean brightness " +
                    std::to_string(kivane_HDRChecker_getMeanBrightness(&image, "YUV422_YUYV")) + "\n";
        // The order of the names is the order in which evaluate fills the four answers; swapping
        // two would mislabel them.
        const char* names[4] = {"strongly under-exposed", "mildly under-exposed", "mildly over-exposed",
                                "strongly over-exposed"};
        for (int k = 0; k < 4; ++k) expected += std::string("  ") + names[k] + ": " + (answers[k] ? "yes" : "no") + "\n";
    }
    ASSERT_EQ(kivane_HDRChecker_finalize(&handle), 0);
    const ToolRun run = check(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // The whole output is compared, so a missing line, an extra one or another frame order fails
    // too.
    EXPECT_EQ(run.out, expected);
    // The dark frame's darks and the bright frame's brights are flagged.
    EXPECT_NE(run.out.find("f1 (640x480 YUV422_YUYV)"), std::string::npos);
}

TEST(ToolCheck, RefusedInputs) {
    TempDir dir;
    writeBytes(dir / "short", std::vector<uint8_t>(10, 0));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // The exit codes have the same meaning as in the merge tool. The last row names no format and
    // still expects 460800 bytes, 640 * 480 * 3 / 2, so the default is a layout with chroma halved
    // in both directions.
    const Case cases[] = {
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--sensitivity", "x"}, 2, "bad value for --sensitivity: x"},
        {{"--sensitivity", "3"}, 4, "the checker refuses sensitivity 3"},
        {{"--size", "1x1"}, 4, "the checker refuses 1x1 frames"},
        {{"--size", "640x480", dir / "short"}, 3, "expected 460800 bytes, found 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = check(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Without files the checker judges the built-in burst. Its report counts frames from 1, so the
    // dark frame, at index 1 in the burst, appears as frame 2.
    const ToolRun builtIn = check({});
    EXPECT_EQ(builtIn.code, 0) << builtIn.err;
    EXPECT_NE(builtIn.out.find("built-in frame 2 (dark)"), std::string::npos);
}

}  // namespace
