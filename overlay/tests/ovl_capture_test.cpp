// The capture store: the store file's regions and their evidence, its
// history with one file per distinct content, and the compile command's
// reading of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/exec/code_pages.h"
#include "core/tests/exec_fixture.h"
#include "overlay/compile/ovlc.h"
#include "base/fnv.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_exec.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OverlayCaptureFiles, Base64AndFnv) {
    const uint8_t d[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    EXPECT_EQ(ovl_base64(d, 6), "Zm9vYmFy");
    EXPECT_EQ(ovl_base64(d, 4), "Zm9vYg==");
    EXPECT_EQ(ovl_base64(d, 5), "Zm9vYmE=");
    EXPECT_NE(fnv1a64("a", 1), fnv1a64("b", 1));
    EXPECT_EQ(fnv1a64("", 0), 0x14650FB0739D0383ull);
}

class OverlayCapture : public ExecTest {
protected:
    fs::path dir;
    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        dir = fs::temp_directory_path() / ("qv_ovl_cap_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        ovl_reset_all();
        cpu_game_started_flag = 0;
        fs::remove_all(dir);
        ExecTest::TearDown();
    }
    // Marks words as executed and their first one as dispatched.
    static void evidence(uint32_t offset, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) code_pages_note_exec(offset + 4 * i);
        code_pages_note_dispatch(0x80000000u | offset);
    }
};

TEST_F(OverlayCapture, StoreFileHoldsTheExecutedRegionsAndReadsBack) {
    for (uint32_t i = 0; i < 0x1000; i += 4) mem_raw_write32(0x80100000u + i, 0x24020000u + i);
    evidence(0x100000, 8);
    // The last page of RAM: no guard word fits after it.
    uint32_t last = mem_ram_size_bytes - 4096;
    evidence(last, 2);
    uint32_t mask[64] = {};
    uint32_t words = (mem_ram_size_bytes / 4096 + 31) / 32;
    mask[0x100000 / 4096 / 32] |= 1u << ((0x100000 / 4096) & 31);
    mask[(last / 4096) / 32] |= 1u << ((last / 4096) & 31);
    static uint32_t segments[3 * 65536];
    for (int k = 0; k < 3; ++k) std::memcpy(segments + k * 65536, dispatch_word_bitmaps[k + 1], 65536 * 4);
    fs::path store = dir / "store.json";
    ASSERT_TRUE(ovl_capture_write_store(store.string(), mask, words, dispatch_word_bitmaps[0], segments,
                                        exec_word_bitmap, mem_ram, mem_ram_size_bytes));
    std::string text = read_text(store);
    EXPECT_EQ(text.rfind("[\n  {\n    \"schema\": \"quorvanix overlay capture v3\",", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\"load_addr\": \"0x80100000\",\n    \"size\": 4100,\n    \"guard_bytes\": 4,"),
              std::string::npos);
    EXPECT_NE(text.find("\"guard_bytes\": 0,"), std::string::npos) << "the region at the end of RAM";
    EXPECT_NE(text.find("\"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x80100000\"], \"kseg1\": []}"),
              std::string::npos);
    std::vector<OvlcRegion> regions;
    std::string why;
    ASSERT_TRUE(ovlc_read_captures(text, &regions, &why)) << why;
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].load_addr, 0x80100000u);
    EXPECT_EQ(regions[0].bytes.size(), 4100u);
    EXPECT_EQ(std::memcmp(regions[0].bytes.data(), mem_ram + 0x100000, 4100), 0);
    EXPECT_EQ(regions[0].executed.size(), 8u);
    ASSERT_EQ(regions[0].dispatch.size(), 1u);
    EXPECT_EQ(regions[0].dispatch[0], 0x80100000u);
    // A damaged store file is refused with its text, never read past its end.
    std::string broken = text;
    broken.replace(broken.find("\"size\": 4100"), 12, "\"size\": 9999");
    EXPECT_FALSE(ovlc_read_captures(broken, &regions, &why));
    EXPECT_FALSE(ovlc_read_captures(text.substr(0, text.find("bytes_b64") + 100), &regions, &why));
    EXPECT_FALSE(ovlc_read_captures(text.substr(0, text.find("\"executed_pcs\"") + 30), &regions, &why));
}

TEST_F(OverlayCapture, IdenticalSnapshotsShareOneHistoryFile) {
    fs::path store = dir / "overlay_captures.json";
    ASSERT_TRUE(ovl_capture_set_path(store.string()));
    ovl_capture_enable(1);
    ovl_capture_init(1, nullptr, "my game!");
    EXPECT_EQ(ovl_capture_snapshot_now(), 0u) << "nothing before capture is active";
    cpu_game_started_flag = 1;
    ovl_capture_on_dma(0x100000, 4096);
    evidence(0x100000, 4);
    uint64_t a = ovl_capture_snapshot_now();
    uint64_t b = ovl_capture_snapshot_now();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    size_t files = 0;
    for (auto &e : fs::directory_iterator(dir / "overlay_captures.json.d")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    std::string log = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log.substr(0, 300);
    EXPECT_NE(log.find("\"game\":\"my_game_\""), std::string::npos);
    EXPECT_NE(log.find("\"captures\":[{\"schema\":\"quorvanix overlay capture v3\""), std::string::npos);
    EXPECT_EQ(ovl_file_fnv64(store.string()), a);
    // A line an earlier append left unfinished: the next line starts on a
    // line of its own.
    std::ofstream(dir / "overlay_captures.addendum.jsonl", std::ios::app) << "{\"cut";
    // New evidence, new content: a second history file and log line.
    evidence(0x101000, 4);
    EXPECT_NE(ovl_capture_snapshot_now(), a);
    files = 0;
    for (auto &e : fs::directory_iterator(dir / "overlay_captures.json.d")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
    log = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_NE(log.find("{\"cut\n{\"schema\":\"quorvanix overlay capture addendum v1\""), std::string::npos)
        << log.substr(0, 300);
}

// With a persist folder every new content is also kept there under a name
// of its own and the log line (v2) names that copy; a copy that cannot be
// made falls back to a v1 line with the content, and the same content is
// tried again at the next snapshot.
TEST_F(OverlayCapture, NewContentIsPersistedAndTheLogNamesTheCopy) {
    fs::path store = dir / "overlay_captures.json", keep = dir / "keep";
    fs::create_directories(keep);
    ASSERT_TRUE(ovl_capture_set_path(store.string()));
    ovl_capture_enable(1);
    ovl_capture_init(1, keep.c_str(), "DEMO-0001");
    cpu_game_started_flag = 1;
    ovl_capture_on_dma(0x100000, 4096);
    evidence(0x100000, 4);
    const uint64_t a = ovl_capture_snapshot_now();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ovl_capture_snapshot_now(), a);
    std::vector<fs::path> copies;
    for (auto &e : fs::directory_iterator(keep)) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u) << "identical content is persisted once";
    const std::string file = copies[0].filename().string();
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llX", static_cast<unsigned long long>(a));
    EXPECT_EQ(file.rfind("DEMO-0001_", 0), 0u) << file;
    EXPECT_NE(file.find("-p" + std::to_string(getpid()) + "_0001_" + hash + ".json"), std::string::npos) << file;
    EXPECT_EQ(read_text(copies[0]), read_text(store)) << "the copy holds the snapshot";
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::owner_write, fs::perms::none) << "read-only";
    const std::string log = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("{\"schema\":\"quorvanix overlay capture addendum v2\",\"game\":\"DEMO-0001\","), std::string::npos)
        << log;
    EXPECT_NE(log.find(",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + std::string(hash) + "\",\"snapshot\":\"" +
                       copies[0].string() + "\"}\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"captures\""), std::string::npos);

    // The persist folder is gone: the new content gets a v1 line, and is
    // persisted again once the folder is back.
    fs::permissions(copies[0], fs::perms::owner_all);
    fs::remove_all(keep);
    evidence(0x101000, 4);
    const uint64_t b = ovl_capture_snapshot_now();
    ASSERT_NE(b, 0u);
    std::string log2 = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log2.begin(), log2.end(), '\n'), 2) << log2;
    EXPECT_NE(log2.find("addendum v1\",\"game\":\"DEMO-0001\""), std::string::npos) << log2;
    EXPECT_NE(log2.find(",\"sequence\":2,"), std::string::npos);
    fs::create_directories(keep);
    EXPECT_EQ(ovl_capture_snapshot_now(), b);
    log2 = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log2.begin(), log2.end(), '\n'), 3) << "retried after the failed copy";
    size_t kept = 0;
    for (auto &e : fs::directory_iterator(keep)) {
        kept++;
        fs::permissions(e.path(), fs::perms::owner_all);
    }
    EXPECT_EQ(kept, 1u);
}

TEST_F(OverlayCapture, DmaDestinationsAreCountedOnceEachWhileCaptureIsActive) {
    ASSERT_TRUE(ovl_capture_set_path((dir / "overlay_captures.json").string()));
    // Store off: nothing is listed.
    ovl_capture_on_dma(0x80100000u, 2048);
    EXPECT_EQ(ovl_capture_region_count(), 0);
    ovl_capture_enable(1);
    // Before the game starts the transfers are the BIOS's own: not listed.
    cpu_game_started_flag = 0;
    ovl_capture_on_dma(0x80100000u, 2048);
    EXPECT_EQ(ovl_capture_region_count(), 0);
    cpu_game_started_flag = 1;
    struct {
        uint32_t destination, length;
        int count;
    } steps[] = {
        {0x80100000u, 2048, 1}, {0x80100000u, 4096, 1}, {0x80100800u, 2048, 2},
        {0x80120000u, 0, 2},  // an empty transfer is no destination
        {0x80120000u, 16, 3},
    };
    for (const auto &s : steps) {
        ovl_capture_on_dma(s.destination, s.length);
        EXPECT_EQ(ovl_capture_region_count(), s.count) << std::hex << s.destination;
    }
    // At most 4096 are kept.
    for (uint32_t i = 0; i < 5000; ++i) ovl_capture_on_dma(0x80200000u + i * 4, 4);
    EXPECT_EQ(ovl_capture_region_count(), 4096);
}

TEST_F(OverlayCapture, TooLongAStorePathIsRefused) {
    EXPECT_FALSE(ovl_capture_set_path(std::string(800, 'a')));
    EXPECT_TRUE(ovl_capture_set_path(""));
    EXPECT_EQ(ovl_capture_path(), "overlay_captures.json");
}

}  // namespace
