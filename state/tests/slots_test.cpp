// Slot files: names, the mods token, the move of old files into per-BIOS
// folders, thumbnails, requests and their refusals, and saves that fail
// (full disk, a process killed mid-save) without harming the slot before.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "core/machine/irq.h"
#include "state/file_io.h"
#include "state/state.h"
#include "state/tests/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Exercises slot files in a real temporary folder: how paths are built, what configuring does with
// old or left-over files, how requests are staged, and what a failed or interrupted save leaves
// behind. The configuration, the name tokens, the pending request and the toast sink are
// process-wide, so the fixture resets the slots and requests around each test, and state_configure
// has to come before state_slot_path gives a usable name. Helpers here write and read files
// directly, so damaged or foreign files can be planted. Two tests fork a child that saves over the
// slot the parent then inspects.
std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces the whole file. The folder has to exist already, since an ofstream creates none.
void write_all(const fs::path &p, const std::vector<uint8_t> &data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

class Slots : public Machine {
protected:
    fs::path dir;
    void SetUp() override {
        Machine::SetUp();
        // The process id keeps test programs running at the same time out of each other's folders.
        dir = fs::temp_directory_path() / ("qv_state_slots_" + std::to_string(getpid()));
        // An earlier run with the same process id may have been killed before its TearDown.
        fs::remove_all(dir);
        fs::create_directories(dir);
        state_slots_reset();
        state_requests_reset();
    }
    void TearDown() override {
        state_requests_reset();
        state_slots_reset();
        std::error_code ec;
        // The error_code form does not throw, so a failed removal cannot keep Machine::TearDown
        // from running.
        fs::remove_all(dir, ec);
        Machine::TearDown();
    }
};

TEST_F(Slots, NamesCarryEntryDiscAndModsWithinThePerBiosFolder) {
    state_configure((dir / "saves/").string(), kBios, 0x80010000u, "openbios", 0);
    state_set_disc_token(2);
    const std::string base = (dir / "saves/openbios/").string();
    // The name is the entry in eight hex digits, the disc or mods token when one is set, and a
    // two-digit slot. Slot 12 is the quick slot and has a word instead of a number; 13 is the
    // first slot out of range and gives an empty path.
    EXPECT_EQ(state_slot_path(0, "pst"), base + "state_80010000_disc2_slot00.pst");
    EXPECT_EQ(state_slot_path(11, "thumb"), base + "state_80010000_disc2_slot11.thumb");
    EXPECT_EQ(state_slot_path(12, "pst"), base + "state_80010000_disc2_quick.pst");
    EXPECT_EQ(state_slot_path(13, "pst"), "");
    EXPECT_TRUE(fs::is_directory(dir / "saves/openbios"));
    // Token 0 takes the disc part out of the name again, as the next paths show.
    state_set_disc_token(0);
    const std::string digest(64, 'a');
    EXPECT_EQ(state_set_mods_token(digest.c_str()), 1);
    EXPECT_EQ(state_slot_path(3, "hdres"), base + "state_80010000_mods_" + digest + "_slot03.hdres");
    // A 63-character or upper-case digest turns save states off.
    EXPECT_EQ(state_set_mods_token(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(state_set_mods_token(std::string(64, 'A').c_str()), 0);
    EXPECT_EQ(state_request_save(1), 0);
    // The empty token means no mods and is valid; it lifts the block left by the refused digests.
    EXPECT_EQ(state_set_mods_token(""), 1);
    EXPECT_EQ(state_slot_path(1, "pst"), base + "state_80010000_slot01.pst");
    // A name that cannot fit in 600 bytes is no name (a folder of 511
    // characters, the most kept, and a mods token).
    state_configure(std::string(580, 'x'), kBios, 0x80010000u, "", 0);
    // The 26 are "/state_80010000" (15), "_slot00" (7) and ".pst" (4).
    EXPECT_EQ(state_slot_path(0, "pst").size(), 511u + 26u);
    EXPECT_EQ(state_set_mods_token(digest.c_str()), 1);
    // The mods token adds "_mods_" and 64 digits, 70 characters in all: 537 + 70 is 607, past the
    // limit of 600.
    EXPECT_EQ(state_slot_path(0, "pst"), "");
    state_set_mods_token("");
}

TEST_F(Slots, OldSlotFilesMoveIntoTheirBiosFolderOnce) {
    const fs::path root = dir / "root";
    fs::create_directories(root);
    std::vector<uint8_t> img = blob();  // BIOS id kBios
    write_all(root / "state_1A2B_slot03.pst", img);
    std::vector<uint8_t> other = img;
    // One changed bit at offset 8 is enough for the file to belong to another BIOS, so it has to
    // land in a different folder from slot 3.
    other[8] ^= 1;  // another BIOS
    write_all(root / "state_1A2B_slot04.pst", other);
    // These two names miss the old pattern by one digit each. They stay where they are and are not
    // counted as skipped either.
    write_all(root / "state_123456789_slot01.pst", img);  // nine hex digits
    write_all(root / "state_1A2B_slot3.pst", img);        // one slot digit
    testing::internal::CaptureStdout();
    state_configure(root.string(), kBios, 0x80010000u, "openbios", kBios);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(root / "openbios/state_1A2B_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001/state_1A2B_slot04.pst"));
    EXPECT_TRUE(fs::exists(root / "state_123456789_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "state_1A2B_slot3.pst"));
    std::ifstream flag(root / ".pst_bios_isolated");
    std::string text((std::istreambuf_iterator<char>(flag)), {});
    EXPECT_EQ(text, "quorvanix-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    EXPECT_NE(out.find("migrated 2 legacy .pst (skipped 0)"), std::string::npos) << out;
    // A second run does nothing.
    write_all(root / "state_1A2B_slot05.pst", img);
    // The slot 5 file fits the pattern and would have moved on the first run; the marker file in
    // the root is what stops it now.
    testing::internal::CaptureStdout();
    state_configure(root.string(), kBios, 0x80010000u, "openbios", kBios);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(root / "state_1A2B_slot05.pst"));
}

TEST_F(Slots, EmptySlotFilesCountAsEmpty) {
    state_configure(dir.string(), kBios, kEntry, "", 0);
    EXPECT_EQ(state_slot_exists(2), 0);
    // A file of no bytes exists on disk but must be reported like a missing one, both here and by
    // state_slot_mtime.
    write_all(state_slot_path(2, "pst"), {});
    EXPECT_EQ(state_slot_exists(2), 0);
    int64_t t = 0;
    EXPECT_EQ(state_slot_mtime(2, &t), 0);
    write_all(state_slot_path(2, "pst"), {1, 2, 3});
    EXPECT_EQ(state_slot_exists(2), 1);
    EXPECT_EQ(state_slot_mtime(2, &t), 1);
    EXPECT_GT(t, 1700000000);
}

TEST_F(Slots, ThumbnailsSampleTheDisplayAndReadBack) {
    state_configure(dir.string(), kBios, kEntry, "", 0);
    ASSERT_TRUE(state_write_thumbnail(4));
    std::vector<uint8_t> file = read_all(state_slot_path(4, "thumb"));
    // A 12-byte header, then 128 x 96 pixels of 4 bytes: 12 + 49152 = 49164.
    ASSERT_EQ(file.size(), 12u + 128 * 96 * 4);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "PSTH");
    std::vector<uint32_t> px(128 * 96);
    ASSERT_TRUE(state_read_thumbnail(4, px.data(), 128, 96));
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Falls back to 320x240 when the display reports no size, so the expected samples are still
    // defined.
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    for (int i : {0, 37, 95})
        for (int j : {0, 64, 127}) {
            // Each thumbnail pixel is one display pixel, not an average. With a 320x240 display,
            // column 64 samples x = (64 * 320) >> 7 = 160, and row 37 samples y = 37 * 240 / 96 =
            // 92, rounded down.
            uint32_t want = info.disabled ? 0xFF000000u
                                          : 0xFF000000u | gpu_display_pixel_rgb(&info, (j * w) >> 7, (i * h) / 96);
            EXPECT_EQ(px[size_t(i) * 128 + j], want) << i << "," << j;
        }
    // The size asked for has to match the stored one; nothing is scaled.
    EXPECT_FALSE(state_read_thumbnail(4, px.data(), 64, 48));
    // One missing byte at the end is enough for the file to be refused.
    file.resize(file.size() - 1);
    write_all(state_slot_path(4, "thumb"), file);
    EXPECT_FALSE(state_read_thumbnail(4, px.data(), 128, 96));
}

TEST_F(Slots, RequestsAreStagedRefusedAndReported) {
    // Not configured yet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_request_save(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
    state_configure(dir.string(), kBios, kEntry, "", 0);
    // Static because the sink is a lambda without captures and can reach no local variable;
    // cleared because it would otherwise keep entries when the test is repeated.
    static std::vector<std::string> toasts;
    toasts.clear();
    state_set_toast_sink([](const char *t, int ms) { toasts.push_back(std::string(t) + "/" + std::to_string(ms)); });
    EXPECT_EQ(state_request_save(13), 0);
    EXPECT_EQ(state_request_save(2), 1);
    // The later request is the one the status below reports: a load of slot 12, not the save of
    // slot 2.
    EXPECT_EQ(state_request_load(12), 1);
    EXPECT_EQ(state_has_pending(), 1);
    EXPECT_NE(state_request_pending, 0u);
    char json[256];
    state_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":12,\"polls\":0,"
                       "\"wait\":\"boundary\"");
    // Turning the block on also drops the staged request. It does not come back when the block is
    // lifted, as the last status shows with pending at 0.
    state_set_game_mode_block(1);
    EXPECT_EQ(state_has_pending(), 0);
    EXPECT_EQ(state_request_pending, 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_request_load(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: Save states are unavailable in this game mode\n");
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Save states are unavailable in this game mode/3000");
    state_set_game_mode_block(0);
    // The arguments are load or save, the slot and success. Slots count from 0 but are shown from
    // 1, so slot 2 reads "slot 3".
    state_toast_result(1, 2, 0);
    EXPECT_EQ(toasts.back(), "Load failed slot 3/2000");
    state_toast_result(0, 12, 1);
    EXPECT_EQ(toasts.back(), "Quick saved/2000");
    state_set_toast_sink(nullptr);
    state_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":12,\"polls\":0,"
                       "\"wait\":\"\"");
}

TEST_F(Slots, ResumePcRulesSkipVectorsAndZero) {
    // Refused are zero, an address that is not a multiple of 4 (0x80010002), and the low-memory
    // and ROM vectors. The reset address 0xBFC00000 is a valid place to resume.
    struct Case {
        uint32_t pc;
        bool ok;
    } cases[] = {{0, false},           {0x80010002u, false}, {0x80000000u, false}, {0x80000080u, false},
                 {0xBFC00180u, false}, {0x80000048u, false}, {0x80010000u, true},  {0xBFC00000u, true}};
    for (const Case &c : cases) EXPECT_EQ(state_resume_pc_ok(c.pc), c.ok) << std::hex << c.pc;
}

// A save into a full disk fails and leaves the earlier slot file as it was.
TEST_F(Slots, AFullDiskLeavesThePreviousSlotWhole) {
    state_configure(dir.string(), kBios, kEntry, "", 0);
    const std::string path = state_slot_path(0, "pst");
    fill(21);
    std::string why;
    ASSERT_TRUE(savestate_save_file(&ctx, kBios, kEntry, path, &why)) << why;
    const std::vector<uint8_t> before = read_all(path);
    // Different contents from the first save, so even a partly replaced slot would show in the
    // byte comparison.
    fill(22);
    // The file size limit and the ignored signal hold for a whole process, so they are set in a
    // child that then ends.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG
        struct rlimit lim = {16384, 16384};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string e;
        const bool ok = savestate_save_file(&ctx, kBios, kEntry, path, &e);
        // Exit code 0 is the expected error, 1 a save that succeeded, 2 some other error. _exit
        // skips the exit handlers and buffered output the child inherited from the test program.
        _exit(ok ? 1 : (e == "temporary write failed (write: File too large)" ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail as a failed temporary write";
    EXPECT_EQ(read_all(path), before);
    // A failed save has to remove its temporary, which would show here by its different extension.
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".pst") << e.path();
    // And it still loads.
    EXPECT_TRUE(savestate_load_file(path, kBios, kEntry, &ctx, nullptr, &why)) << why;
}

// kill -9 at random moments of repeated saves: the slot file is always a
// complete state that loads.
TEST_F(Slots, KillingTheProcessDuringASaveLeavesAWholeSlot) {
    state_configure(dir.string(), kBios, kEntry, "", 0);
    const std::string path = state_slot_path(0, "pst");
    ASSERT_TRUE(savestate_save_file(&ctx, kBios, kEntry, path));
    // The fixed seed repeats the same delays, though where in a save the kill lands still depends
    // on the machine.
    std::mt19937 rng(1234);
    for (int round = 0; round < 6; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Has no exit: the child saves a different state each time round until it is killed,
            // and never returns into the test.
            for (uint32_t i = 0;; i++) {
                fill(100 + i);
                savestate_save_file(&ctx, kBios, kEntry, path);
            }
        }
        // Waits between 20 and 170 ms, so the kills fall at different points of the saves.
        usleep(20000 + rng() % 150000);
        kill(child, SIGKILL);
        int status = 0;
        // After this the child is gone, so nothing replaces the slot while it is loaded and the
        // folder is listed.
        waitpid(child, &status, 0);
        std::string why;
        // Loads into a copy, which leaves ctx as it was for the next round's child.
        CpuContext probe = ctx;
        EXPECT_TRUE(savestate_load_file(path, kBios, kEntry, &probe, nullptr, &why)) << "round " << round << ": " << why;
        // Leftover temporaries are the only other files.
        for (const auto &e : fs::directory_iterator(dir)) {
            if (e.path() != path) {
                EXPECT_EQ(e.path().extension(), ".tmp") << e.path();
            }
        }
    }
}

TEST_F(Slots, WholeFileReadsCheckTheSize) {
    const fs::path p = dir / "f.bin";
    write_all(p, std::vector<uint8_t>(40, 7));
    std::vector<uint8_t> out;
    std::string why;
    EXPECT_TRUE(state_read_file(p.string(), 36, 64, &out, &why));
    EXPECT_EQ(out.size(), 40u);
    // The 40-byte file lies between 36 and 64 above, but is below this minimum of 41.
    EXPECT_FALSE(state_read_file(p.string(), 41, 64, &out, &why));
    EXPECT_EQ(why, "bad size 40");
    EXPECT_FALSE(state_read_file((dir / "none").string(), 0, 64, &out, &why));
    EXPECT_EQ(why, "missing");
    EXPECT_FALSE(state_read_file(dir.string(), 0, 64, &out, &why));  // a folder
}

// A FIFO at a slot's name is refused at once: a reader waiting in open()
// would hold the emulation thread (and with it the debug server) for ever.
TEST_F(Slots, FifoSlotFileIsRefusedWithoutBlocking) {
    const fs::path fifo = dir / "slot.pst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<uint8_t> out;
    std::string why;
    bool read = true;
    std::promise<void> done;
    std::future<void> fut = done.get_future();
    // The read runs on its own thread so that one that blocks fails the test instead of hanging
    // it.
    std::thread t([&] {
        read = state_read_file(fifo.string(), 36, 64, &out, &why);
        done.set_value();
    });
    const bool in_time = fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening a FIFO for both reading and writing does not wait on Linux, and it supplies the
    // writer a blocked open is waiting for.
    int fd = in_time ? -1 : open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // lets a blocked open go on
    // Has to come before the ASSERT, which may return: destroying a thread that was not joined
    // ends the program. It also makes read and why ready to look at.
    t.join();
    if (fd >= 0) close(fd);
    ASSERT_TRUE(in_time) << "reading a FIFO slot file blocked";
    EXPECT_FALSE(read);
    EXPECT_EQ(why, "not a regular file");
}

// The temporaries a run killed mid-save leaves beside the slot files are
// removed when the saves folder is configured; nothing else is touched.
TEST_F(Slots, StaleSlotTemporariesAreSweptAtStartUp) {
    // This value stays in use when /proc cannot be opened.
    long max = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> max;
    // Process ids stay below pid_max, so this one cannot belong to a running process and its
    // temporaries count as stale.
    const std::string dead = std::to_string(max + 1);
    const fs::path folder = dir / "openbios";
    fs::create_directories(folder);
    const std::vector<std::string> ours = {"state_80010000_slot00.pst." + dead + ".tmp",
                                           "state_80010000_quick.thumb." + dead + ".tmp"};
    // Kept are a temporary whose process still runs (the parent), one whose name does not start
    // like a slot file, and a finished slot.
    const std::vector<std::string> kept = {"state_80010000_slot00.pst." + std::to_string(long(getppid())) + ".tmp",
                                           "other.pst." + dead + ".tmp", "state_80010000_slot00.pst"};
    for (const std::string &n : ours) write_all(folder / n, {1});
    for (const std::string &n : kept) write_all(folder / n, {1});
    testing::internal::CaptureStdout();
    state_configure(dir.string(), kBios, 0x80010000u, "openbios", 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const std::string &n : ours) EXPECT_FALSE(fs::exists(folder / n)) << n;
    for (const std::string &n : kept) EXPECT_TRUE(fs::exists(folder / n)) << n;
    EXPECT_NE(out.find("quorvanix: removed 2 stale temporary save-state file(s) in " + folder.string()),
              std::string::npos)
        << out;
}

// A slot file that is a link is saved through to its target, in the
// target's folder; the link stays.
TEST_F(Slots, SlotFileThatIsASymlinkIsSavedThroughToItsTarget) {
    fs::create_directories(dir / "elsewhere");
    write_all(dir / "elsewhere" / "kept.pst", {9, 9, 9});
    fs::create_symlink(dir / "elsewhere" / "kept.pst", dir / "slot.pst");
    fill(13);
    std::string why;
    ASSERT_TRUE(savestate_save_file(&ctx, kBios, kEntry, (dir / "slot.pst").string(), &why)) << why;
    EXPECT_TRUE(fs::is_symlink(dir / "slot.pst"));
    // The target held 3 bytes before, so a larger size shows the save went through the link.
    EXPECT_GT(fs::file_size(dir / "elsewhere" / "kept.pst"), 36u);
    // The temporary is made beside the target, so this is the folder where one could be left over.
    for (const auto &e : fs::directory_iterator(dir / "elsewhere")) EXPECT_EQ(e.path().filename(), "kept.pst");
    fill(14);
    ASSERT_TRUE(savestate_load_file((dir / "slot.pst").string(), kBios, kEntry, &ctx, nullptr, &why)) << why;
}

}  // namespace
