/*
 * Checks the SHA-256, CRC-32 and FNV-1a code against known values, against other implementations
 * (the sha256sum program and zlib) and against itself with the input split. SHA-256 and CRC-32
 * each have a portable and a CPU-specific form, chosen by a process-wide selection. The two
 * fixtures select the form under test in SetUp and put the earlier one back in TearDown. Random
 * input comes from fixed seeds, so a failing run can be repeated.
 */
#include "base/crc32.h"
#include "base/fnv.h"
#include "base/sha256.h"
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t d[32]) {
    // 32 bytes give 64 hex digits, plus one for the terminator.
    char out[65];
    host_sha256_hex(d, out);
    return out;
}

std::string sha_of(const std::string &s) {
    uint8_t d[32];
    host_sha256(s.data(), s.size(), d);
    return hex(d);
}

// Every test below runs once per compression code the CPU offers.
class Sha256 : public ::testing::TestWithParam<HostShaImpl> {
  protected:
    // Read when the fixture is constructed, before SetUp changes the selection. TearDown runs
    // after a skip too, and then just selects the same form again.
    HostShaImpl saved = host_sha256_selected();
    void SetUp() override {
        if (!host_sha256_impl_available(GetParam()))
            GTEST_SKIP() << "CPU lacks the SHA instructions";
        ASSERT_TRUE(host_sha256_select(GetParam()));
    }
    void TearDown() override { host_sha256_select(saved); }
};

// The lengths matter: 56 bytes plus the padding byte and the 8-byte length make 65, so the padding
// spills into a second block. The million bytes are exactly 15625 blocks of 64, so the padding
// gets a block of its own.
TEST_P(Sha256, PublishedVectors) {
    EXPECT_EQ(sha_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha_of(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256, AnySplitOfTheInputGivesTheSameDigest) {
    std::mt19937 rng(7);
    // The lengths sit around the block and padding edges. 55 + 1 + 8 = 64 just fills one block and
    // 56 needs another; 119 and 120 are the same edge one block later. With length 0 no update is
    // made, so init followed by final must give the empty digest.
    for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
        std::vector<uint8_t> data(len);
        for (auto &b : data)
            b = uint8_t(rng());
        uint8_t whole[32];
        host_sha256(data.data(), len, whole);

        host_sha256_ctx bytewise;
        host_sha256_init(bytewise);
        for (size_t i = 0; i < len; ++i)
            host_sha256_update(bytewise, &data[i], 1);
        uint8_t d1[32];
        host_sha256_final(bytewise, d1);
        EXPECT_EQ(hex(d1), hex(whole)) << len;

        host_sha256_ctx pieces;
        host_sha256_init(pieces);
        size_t pos = 0;
        while (pos < len) {
            // Pieces are 0 to 149 bytes long, so some are empty, some only part-fill a block and
            // some span several. An empty piece leaves pos where it is and the loop draws again.
            size_t n = std::min<size_t>(len - pos, rng() % 150);
            host_sha256_update(pieces, data.data() + pos, n);
            pos += n;
        }
        uint8_t d2[32];
        host_sha256_final(pieces, d2);
        EXPECT_EQ(hex(d2), hex(whole)) << len;
    }
}

// A plain test, not one per form, because it needs both forms within one round: the same bytes go
// through the same call and only the selection changes in between.
TEST(Sha256Impls, AgreeOnRandomInput) {
    if (!host_sha256_impl_available(HostShaImpl::sha_ni))
        GTEST_SKIP() << "only the portable code exists here";
    HostShaImpl saved = host_sha256_selected();
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> data(rng() % 20000);
        for (auto &b : data)
            b = uint8_t(rng());
        uint8_t a[32], b[32];
        host_sha256_select(HostShaImpl::portable);
        host_sha256(data.data(), data.size(), a);
        host_sha256_select(HostShaImpl::sha_ni);
        host_sha256(data.data(), data.size(), b);
        ASSERT_EQ(hex(a), hex(b)) << data.size();
    }
    host_sha256_select(saved);
}

TEST_P(Sha256, StreamedFileMatchesSha256sum) {
    // A writable array, since mkstemp replaces the X characters in place with the name it picked.
    char path[] = "/tmp/qv_sha_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // More than two 1 MiB reads and not a multiple of the block size.
    std::vector<uint8_t> data((5u << 20) / 2 + 37);
    std::mt19937 rng(3);
    for (auto &b : data)
        b = uint8_t(rng());
    // One write of all 2621477 bytes; the comparison makes a short write stop the test here
    // instead of showing up later as a wrong digest.
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);

    uint8_t digest[32];
    ASSERT_EQ(host_sha256_file(path, digest), 0);
    PlatformProcessResult res;
    // The system's sha256sum is the independent reference, so the test needs that program to be
    // found.
    ASSERT_TRUE(platform_process_run({"sha256sum", path}, res)) << res.error;
    ASSERT_EQ(res.exit_code, 0);
    // sha256sum prints the 64 digits first and the file name after them.
    EXPECT_EQ(hex(digest), res.out.substr(0, 64));
    std::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Impl, Sha256, ::testing::Values(HostShaImpl::portable, HostShaImpl::sha_ni),
                         [](const auto &info) {
                             // Names the instances after the form, so a test report shows which
                             // one failed. The names must be unique within the suite.
                             return info.param == HostShaImpl::portable ? "portable" : "sha_ni";
                         });

TEST(Sha256File, ErrorsLeaveDigestUntouched) {
    uint8_t digest[32];
    // A known fill makes any write to the digest visible. The two failures have their own codes: 1
    // for a file that is not there, 2 for one that opens but cannot be read.
    std::memset(digest, 0xAB, sizeof digest);
    EXPECT_EQ(host_sha256_file("/nonexistent/qv/file.bin", digest), 1);
    // A folder opens but cannot be read.
    EXPECT_EQ(host_sha256_file("/tmp", digest), 2);
    for (uint8_t b : digest)
        ASSERT_EQ(b, 0xAB);
}

TEST(Sha256Text, DigestsAsLowercaseHex) {
    EXPECT_EQ(host_sha256_text("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    uint8_t d[32];
    host_sha256("abc", 3, d);
    EXPECT_EQ(host_sha256_digest_text(d), host_sha256_text("abc", 3));
    // Valid text is 64 lowercase hex digits. The last long case has the right length and fails
    // only on its final 'g'.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {std::string(64, 'f'), true},  {std::string(64, '0'), true}, {std::string(64, 'F'), false},
        {std::string(63, 'a'), false}, {std::string(65, 'a'), false}, {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(host_sha256_text_valid(c.text), c.valid) << c.text;
}

TEST(Sha256Text, RegularFileOnly) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qv_sha_text_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "data.bin";
    {
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("abc", f);
        // Closed before hashing, because stdio may still hold the three bytes in its buffer.
        std::fclose(f);
    }
    EXPECT_EQ(host_sha256_regular_file_text(file), host_sha256_text("abc", 3));
    // A folder, a FIFO (which would never end) and a missing file give no text.
    const std::filesystem::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An empty string marks failure and cannot be mistaken for a digest, which has 64 characters.
    EXPECT_EQ(host_sha256_regular_file_text(dir), "");
    EXPECT_EQ(host_sha256_regular_file_text(fifo), "");
    EXPECT_EQ(host_sha256_regular_file_text(dir / "missing.bin"), "");
    std::filesystem::remove_all(dir);
}

class Crc32 : public ::testing::TestWithParam<HostCrcImpl> {
  protected:
    HostCrcImpl saved = host_crc32_selected();
    void SetUp() override {
        if (!host_crc32_impl_available(GetParam()))
            GTEST_SKIP() << "CPU lacks carry-less multiplication";
        ASSERT_TRUE(host_crc32_select(GetParam()));
    }
    void TearDown() override { host_crc32_select(saved); }
};

// host_crc32 and host_crc32_simple do the inversion at both ends themselves. host_crc32_update and
// host_png_crc32 work on the bare register: the caller starts with all ones, passes the result on
// unchanged between pieces and inverts once at the end. Empty input therefore gives ~0xFFFFFFFF =
// 0.
TEST_P(Crc32, CheckValueAndAllFormsAgree) {
    const char *digits = "123456789";
    EXPECT_EQ(host_crc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(host_crc32_simple(digits, 9), 0xCBF43926u);
    EXPECT_EQ(~host_png_crc32(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
    uint32_t reg = host_crc32_update(0xFFFFFFFFu, digits, 4);
    EXPECT_EQ(~host_crc32_update(reg, digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(host_crc32(nullptr, 0), 0u);
}

TEST_P(Crc32, EqualsZlibOnRandomBuffers) {
    std::mt19937_64 rng(GetParam() == HostCrcImpl::slice8 ? 1 : 2);
    std::vector<uint8_t> data(1 << 18);
    for (auto &b : data)
        b = uint8_t(rng());
    for (int round = 0; round < 300; ++round) {
        // Lengths from tiny to large, starting at any alignment.
        size_t len = round < 200 ? rng() % 300 : rng() % (data.size() - 64);
        // len is at most 262079 and off at most 63, so the range ends by 262142, inside the 262144
        // bytes.
        size_t off = rng() % 64;
        const uint8_t *p = data.data() + off;
        // zlib starts from 0 and inverts internally, so its result compares directly with
        // host_crc32.
        uint32_t expect = uint32_t(crc32(0, p, uInt(len)));
        ASSERT_EQ(host_crc32(p, len), expect) << "len " << len << " off " << off;
        // Chained over a random split, as callers hashing in pieces do.
        size_t cut = len ? rng() % len : 0;
        // cut is below len, so the second piece has at least one byte unless the whole input is
        // empty.
        uint32_t reg = host_crc32_update(0xFFFFFFFFu, p, cut);
        ASSERT_EQ(~host_crc32_update(reg, p + cut, len - cut), expect) << len << "/" << cut;
        // Every twentieth round: ten of the short lengths and five of the large ones.
        if (round % 20 == 0) {
            ASSERT_EQ(host_crc32_simple(p, len), expect);
            ASSERT_EQ(~host_png_crc32(0xFFFFFFFFu, p, len), expect);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Impl, Crc32, ::testing::Values(HostCrcImpl::slice8, HostCrcImpl::pclmul),
                         [](const auto &info) {
                             return info.param == HostCrcImpl::slice8 ? "slice8" : "pclmul";
                         });

// The translation keys' start value and two hand-computed steps; a split
// input chained through the result gives the same key.
TEST(Fnv1a64, StartsFromTheProgramsBasis) {
    // With no bytes to mix in, the result is the start value itself.
    EXPECT_EQ(fnv1a64("", 0), 0x14650FB0739D0383ull);
    EXPECT_EQ(fnv1a64("Hi", 2), 0x9b5d6a00c6180548ull);
    EXPECT_EQ(fnv1a64("i", 1, fnv1a64("H", 1)), 0x9b5d6a00c6180548ull);
}

} // namespace
