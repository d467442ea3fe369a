// Outgoing overlay code: before a CD-ROM transfer overwrites RAM that holds
// executed code, a snapshot of it is queued for the preserve writer, which
// writes it to the capture store on its own thread, retrying failed writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/tests/exec_fixture.h"
#include "overlay/compile/ovlc.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_exec.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The pauses the writer asked for between attempts; each lasts 1 ms.
std::mutex delays_lock;
std::vector<uint64_t> delays;
void record_delay(uint64_t ms) {
    {
        std::lock_guard<std::mutex> g(delays_lock);
        delays.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
std::vector<uint64_t> delays_seen() {
    std::lock_guard<std::mutex> g(delays_lock);
    return delays;
}

// Waits (generously: the machine may be loaded) until the condition holds.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 120000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class OverlayPreserve : public ExecTest {
protected:
    fs::path dir;
    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        {
            std::lock_guard<std::mutex> g(delays_lock);
            delays.clear();
        }
        ovl_capture_preserve_sleep = record_delay;
        dir = fs::temp_directory_path() / ("qv_ovl_pres_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        ovl_reset_all();
        cpu_game_started_flag = 0;
        host_frame_counter = 0;
        fs::remove_all(dir);
        ExecTest::TearDown();
    }
    // A store that is on and active (a DMA block after the game started).
    void open_store(const fs::path &store) {
        ASSERT_TRUE(ovl_capture_set_path(store.string()));
        ovl_capture_enable(1);
        ovl_capture_init(1, nullptr, "game");
        cpu_game_started_flag = 1;
        ovl_capture_on_dma(0x1F0000, 4);
    }
    static void evidence(uint32_t offset, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) code_pages_note_exec(offset + 4 * i);
        code_pages_note_dispatch(0x80000000u | offset);
    }
    static bool page_has_evidence(uint32_t page) {
        bool any = (exec_page_bitmap[page >> 5] >> (page & 31)) & 1u;
        for (uint32_t w = page * 32; w < page * 32 + 32; ++w) {
            any = any || exec_word_bitmap[w] != 0;
            for (auto &bm : dispatch_word_bitmaps) any = any || bm[w] != 0;
        }
        return any;
    }
};

TEST_F(OverlayPreserve, OutgoingCodeIsWrittenByTheWriterAsItWasBeforeTheTransfer) {
    const fs::path store = dir / "overlay_captures.json";
    open_store(store);
    ASSERT_EQ(ovl_capture_preserve_stats().running, 1) << "the writer starts with the store path";
    for (uint32_t i = 0; i < 0x2000; i += 4) mem_raw_write32(0x80100000u + i, 0x24020000u + i);
    evidence(0x100000, 8);  // the outgoing function
    evidence(0x101000, 4);  // code on the next page, outside the transfer
    std::vector<uint8_t> before(mem_ram + 0x100000, mem_ram + 0x102000);

    ovl_capture_preserve_range(0x80100000u, 0x800);
    // The range's evidence is gone at once, whatever the writer does later;
    // the page beyond the transfer keeps its own.
    EXPECT_FALSE(page_has_evidence(0x100));
    EXPECT_TRUE(page_has_evidence(0x101));
    // The transfer lands right after: the snapshot holds the old bytes.
    std::memset(mem_ram + 0x100000, 0xEE, 0x2000);

    ASSERT_TRUE(eventually([] { return ovl_capture_preserve_stats().written == 1; }));
    const OvlPreserveStats s = ovl_capture_preserve_stats();
    EXPECT_EQ(s.sync_fallbacks, 0u);
    EXPECT_EQ(s.retries, 0u);
    std::vector<OvlcRegion> regions;
    std::string why;
    ASSERT_TRUE(ovlc_read_captures(read_text(store), &regions, &why)) << why;
    // Widened by a page each side: the neighbour's executed page joins the
    // region (pages run together), the empty page below does not.
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].load_addr, 0x80100000u);
    EXPECT_EQ(regions[0].executed.size(), 12u);
    ASSERT_GE(regions[0].bytes.size(), before.size());
    EXPECT_EQ(std::memcmp(regions[0].bytes.data(), before.data(), before.size()), 0) << "the bytes before the transfer";
    const std::string log = read_text(dir / "overlay_captures.addendum.jsonl");
    EXPECT_NE(log.find("\"reason\":\"preserve-outgoing\""), std::string::npos) << log.substr(0, 200);
}

TEST_F(OverlayPreserve, TransfersOverCodeThatNeverRanChangeNothing) {
    const fs::path store = dir / "overlay_captures.json";
    struct Case {
        const char *name;
        bool store_on, game_started;
        uint32_t destination, length;
    } cases[] = {
        {"pages without executed words", true, true, 0x80140000u, 0x1000},
        {"zero length", true, true, 0x80100000u, 0},
        {"store off", false, true, 0x80100000u, 0x800},
        {"capture never became active", true, false, 0x80100000u, 0x800},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ovl_capture_reset();
        ovl_capture_preserve_sleep = record_delay;
        ASSERT_TRUE(ovl_capture_set_path(store.string()));
        ovl_capture_enable(k.store_on ? 1 : 0);
        cpu_game_started_flag = k.game_started ? 1 : 0;
        ovl_capture_on_dma(0x1F0000, 4);
        evidence(0x100000, 8);
        ovl_capture_preserve_range(k.destination, k.length);
        EXPECT_TRUE(page_has_evidence(0x100));
        const OvlPreserveStats s = ovl_capture_preserve_stats();
        EXPECT_EQ(s.queued + s.written + s.sync_fallbacks, 0u);
        ovl_capture_preserve_shutdown();
        EXPECT_FALSE(fs::exists(store));
        cpu_game_started_flag = 0;
    }
}

TEST_F(OverlayPreserve, AFailedWriteIsRetriedUntilItIsWritten) {
    // The store's folder is missing: every write fails until it appears.
    const fs::path folder = dir / "later";
    open_store(folder / "overlay_captures.json");
    evidence(0x100000, 8);
    ovl_capture_preserve_range(0x80100000u, 0x800);
    ASSERT_TRUE(eventually([] { return ovl_capture_preserve_stats().retries >= 5; }));
    EXPECT_EQ(ovl_capture_preserve_stats().written, 0u);
    EXPECT_EQ(ovl_capture_preserve_stats().given_up, 0u) << "never given up while the run goes on";
    fs::create_directories(folder);
    ASSERT_TRUE(eventually([] { return ovl_capture_preserve_stats().written == 1; }));
    EXPECT_TRUE(fs::exists(folder / "overlay_captures.json"));
    // The pauses grow: 100, 200, 300 ms, then a second each time.
    const std::vector<uint64_t> d = delays_seen();
    ASSERT_GE(d.size(), 5u);
    const uint64_t want[] = {100, 200, 300, 1000, 1000};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d[i], want[i]) << i;
}

TEST_F(OverlayPreserve, AtShutdownASnapshotThatKeepsFailingIsGivenUpAfterFiveAttempts) {
    open_store(dir / "missing" / "overlay_captures.json");
    // Hold the writer in its first pause until shutdown has begun, so the
    // attempts counted are the shutdown ones.
    static std::atomic<bool> open{false};
    open = false;
    struct Release {
        ~Release() { open = true; }  // never leaves the writer held
    } release;
    ovl_capture_preserve_sleep = [](uint64_t ms) {
        record_delay(ms);
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    evidence(0x100000, 8);
    ovl_capture_preserve_range(0x80100000u, 0x800);
    ASSERT_TRUE(eventually([] { return !delays_seen().empty(); }));
    std::thread stopper([] { ovl_capture_preserve_shutdown(); });
    // The stop request is made (the writer leaves the store's hands) before
    // the writer may go on.
    const bool stopping = eventually([] { return ovl_capture_preserve_stats().running == 0; });
    testing::internal::CaptureStderr();
    open = true;
    stopper.join();
    ASSERT_TRUE(stopping);
    const std::string err = testing::internal::GetCapturedStderr();
    const OvlPreserveStats s = ovl_capture_preserve_stats();
    EXPECT_EQ(s.given_up, 1u);
    EXPECT_EQ(s.written, 0u);
    EXPECT_EQ(s.retries, 5u);
    EXPECT_EQ(s.running, 0);
    EXPECT_NE(err.find("outgoing overlay snapshot could not be retained after shutdown retries"), std::string::npos)
        << err;
}

TEST_F(OverlayPreserve, APeriodicSnapshotWhoseCommitFailedIsWrittenAtShutdown) {
    const fs::path folder = dir / "later";
    const fs::path store = folder / "overlay_captures.json";
    open_store(store);
    ovl_autocapture_enable(1);
    evidence(0x100000, 8);
    interp_insn_count += 200000;  // enough interpreter work for a sample
    host_frame_counter = 500;
    ovl_capture_frame_tick();
    ASSERT_EQ(ovl_capture_stats().snapshots, 1u);
    EXPECT_FALSE(page_has_evidence(0x100)) << "the snapshot took the evidence";
    ASSERT_TRUE(eventually([] { return ovl_capture_stats().write_state == 2; }));
    ovl_capture_frame_tick();  // joins the writer: the commit failed
    OvlCaptureStats c = ovl_capture_stats();
    EXPECT_EQ(c.write_job_pending, 1);
    EXPECT_EQ(c.write_job_attempts, 1u);
    EXPECT_EQ(c.commits_failed, 1u);
    fs::create_directories(folder);
    ovl_capture_shutdown();  // no writer running: the snapshot stays for the next step
    EXPECT_EQ(ovl_capture_stats().write_job_pending, 1);
    ovl_capture_preserve_shutdown();
    EXPECT_EQ(ovl_capture_stats().write_job_pending, 0);
    EXPECT_EQ(ovl_capture_preserve_stats().written, 1u);
    std::vector<OvlcRegion> regions;
    std::string why;
    ASSERT_TRUE(ovlc_read_captures(read_text(store), &regions, &why)) << why;
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].load_addr, 0x80100000u);
}

}  // namespace
