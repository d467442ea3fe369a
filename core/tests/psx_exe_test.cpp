#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/bios/psx_exe.h"

namespace {

struct ExeFields {
    uint32_t pc = 0x80010000;
    uint32_t load = 0x80010000;
    uint32_t text = 4;
    uint32_t bss = 0;
    uint32_t bss_size = 0;
};

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> make_exe(const ExeFields &s, size_t image_bytes = SIZE_MAX) {
    size_t n = image_bytes == SIZE_MAX ? s.text : image_bytes;
    std::vector<uint8_t> b(2048 + n, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, s.pc);
    put32(b, 0x18, s.load);
    put32(b, 0x1C, s.text);
    put32(b, 0x28, s.bss);
    put32(b, 0x2C, s.bss_size);
    for (size_t i = 0; i < n; ++i) b[2048 + i] = static_cast<uint8_t>(i + 1);
    return b;
}

ExeImage parse(const std::vector<uint8_t> &b, std::string &err) { return exe_parse(b.data(), b.size(), err); }

}  // namespace

TEST(PsxExe, SmallestValidFile) {
    std::string err;
    ExeImage img = parse(make_exe({}), err);
    EXPECT_TRUE(img.valid);
    EXPECT_EQ(err, "");
    EXPECT_EQ(img.image.size(), 4u);
    EXPECT_EQ(img.initial_pc(), 0x80010000u);
    EXPECT_EQ(img.image[3], 4);
}

TEST(PsxExe, HeaderValidationMessages) {
    struct Row {
        ExeFields fields;
        const char *message;
    } rows[] = {
        {{0x80010000, 0x1F000000, 4}, "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {{0x80010000, 0xC0000000, 4}, "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {{0x80010000, 0x80010000, 0}, "Invalid file size: 0 bytes"},
        {{0x80010000, 0x80010000, 0x801000}, "Suspicious file size: 8392704 bytes (> 8 MiB main-RAM window)"},
        {{0x807FF000, 0x807FF000, 0x2000}, "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)"},
        {{0x00010000, 0x007FFFF0, 0x20}, "Load region overflows RAM: 0x007FFFF0-0x00800010 (beyond 0x00800000)"},
        {{0x80800000, 0x80010000, 4}, "Invalid entry point 0x80800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {{0xA0010000, 0x80010000, 4}, "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image has one link segment"},
        {{0x00010000, 0xA0010000, 4}, "Entry point 0x00010000 (KUSEG) and load address 0xA0010000 (KSEG1) are in different segments; an image has one link segment"},
    };
    for (const Row &r : rows) {
        std::string err;
        // Build only the header so huge text sizes need no image.
        std::vector<uint8_t> b = make_exe(r.fields, 4);
        ExeImage img = parse(b, err);
        EXPECT_FALSE(img.valid);
        EXPECT_TRUE(img.image.empty());
        EXPECT_EQ(err, r.message);
    }
}

TEST(PsxExe, BadMagicQuotesTheFirstEightBytes) {
    std::vector<uint8_t> b = make_exe({});
    std::memcpy(b.data(), "CPE\x01XYZW", 8);
    std::string err;
    EXPECT_FALSE(parse(b, err).valid);
    EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'CPE\x01XYZW'");
}

TEST(PsxExe, SizeMessages) {
    std::string err;
    std::vector<uint8_t> b = make_exe({}, 3);
    EXPECT_FALSE(parse(b, err).valid);
    EXPECT_EQ(err, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    b = make_exe({}, 5);
    EXPECT_FALSE(parse(b, err).valid);
    EXPECT_EQ(err, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053");
    EXPECT_FALSE(exe_parse(nullptr, 0, err).valid);
    EXPECT_EQ(err, "Buffer too small: 0 bytes (minimum 2052 bytes)");
}

TEST(PsxExe, EntryOutsideTheImageIsAWarningOnly) {
    std::string err;
    ExeImage img = parse(make_exe({0x80200000, 0x80010000, 0x1000}), err);
    EXPECT_TRUE(img.valid);
    EXPECT_EQ(err, "Warning: Entry point 0x80200000 is outside loaded range [0x80010000, 0x80011000). This may indicate overlay-based loading.");
}

TEST(PsxExe, BssPlacement) {
    std::string err;
    // After the image: accepted.
    EXPECT_TRUE(parse(make_exe({0x80010000, 0x80010000, 8, 0x80010008, 0x100}), err).valid);
    // Inside the image over zero bytes: accepted.
    std::vector<uint8_t> b = make_exe({0x80010000, 0x80010000, 8, 0x80010004, 0x100});
    for (int i = 4; i < 8; ++i) b[2048 + i] = 0;
    EXPECT_TRUE(parse(b, err).valid);
    // One non-zero byte under it.
    b[2048 + 6] = 1;
    EXPECT_FALSE(parse(b, err).valid);
    EXPECT_EQ(err, "BSS section [0x80010004, 0x80010104) overlaps non-zero code/data [0x80010000, 0x80010008)");
    // Before the image.
    EXPECT_FALSE(parse(make_exe({0x80010000, 0x80010000, 8, 0x80000000, 0x10}), err).valid);
    EXPECT_EQ(err, "BSS section [0x80000000, 0x80000010) begins before code [0x80010000, 0x80010008)");
}

TEST(PsxExe, LayoutCheckCatchesAShortImage) {
    std::string err;
    ExeImage img = parse(make_exe({}), err);
    img.image.pop_back();
    EXPECT_FALSE(exe_check_layout(img, err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 4 bytes, got 3");
}

TEST(PsxExe, GuardTrailerSize) {
    struct Row {
        uint32_t size;
        uint32_t kept;
    } rows[] = {{16, 16}, {6, 0}, {0, 0}, {4100, 0}, {4096, 0}, {4092, 4092}};
    for (const Row &r : rows) {
        std::vector<uint8_t> b = make_exe({0x80010000, 0x80010000, 4096});
        std::memcpy(b.data() + 0x7E0, "QVNXGRD1", 8);
        put32(b, 0x7E8, r.size);
        std::string err;
        ExeImage img = parse(b, err);
        EXPECT_TRUE(img.valid) << r.size;
        EXPECT_EQ(img.guard_size, r.kept) << r.size;
    }
}

TEST(PsxExe, SegmentsAndNames) {
    struct Row {
        uint32_t address;
        uint32_t base;
    } rows[] = {{0, 0},           {0x007FFFFF, 0},          {0x00800000, EXE_SEGMENT_NONE},
                {0x20000000, EXE_SEGMENT_NONE}, {0x80000000, 0x80000000}, {0x807FFFFF, 0x80000000},
                {0x80800000, EXE_SEGMENT_NONE}, {0xA07FFFFF, 0xA0000000}, {0xC0000000, EXE_SEGMENT_NONE}};
    for (const Row &r : rows) EXPECT_EQ(exe_segment_of(r.address), r.base) << std::hex << r.address;
    EXPECT_STREQ(exe_segment_name(0), "KUSEG");
    EXPECT_STREQ(exe_segment_name(0x80000000), "KSEG0");
    EXPECT_STREQ(exe_segment_name(0xA0000000), "KSEG1");
}

TEST(PsxExe, LoadFileMessages) {
    std::string err;
    EXPECT_FALSE(exe_load_file("/nonexistent/game.exe", err).valid);
    EXPECT_EQ(err, "Failed to open file: /nonexistent/game.exe");
    char name[] = "/tmp/qv_exe_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> b = make_exe({}, 3);
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    close(fd);
    EXPECT_FALSE(exe_load_file(name, err).valid);
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
    b = make_exe({});
    FILE *f = std::fopen(name, "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    ExeImage img = exe_load_file(name, err);
    EXPECT_TRUE(img.valid);
    EXPECT_EQ(err, "");
    std::remove(name);
}

// Whatever keeps the file from opening, the text names the path asked for
// and nothing else: a folder and a FIFO read like a missing file.
TEST(PsxExe, OpenFailureNamesThePath) {
    char tmpl[] = "/tmp/qv_exe_open_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string folder = dir + "/folder.exe", fifo = dir + "/pipe.exe", missing = dir + "/missing.exe";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &p : {folder, fifo, missing}) {
        std::string err;
        ExeImage img = exe_load_file(p, err);
        EXPECT_FALSE(img.valid) << p;
        EXPECT_TRUE(img.image.empty()) << p;
        EXPECT_EQ(err, "Failed to open file: " + p);
    }
    std::remove(fifo.c_str());
    rmdir(folder.c_str());
    rmdir(dir.c_str());
}
