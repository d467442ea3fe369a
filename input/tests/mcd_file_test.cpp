// Card image files: blank layout, mount rules, write-back that keeps the old
// file whole on every failure, extension bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "input/mcd.h"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty vector, not an error, so the tests that index the
// result mostly assert its size first.
std::vector<uint8_t> file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Creates the file or truncates an existing one. The parent folder must exist already, because an
// ofstream does not create it and no failure is reported here.
void put_file(const fs::path &p, const std::vector<uint8_t> &b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Counts names that contain ".mcd" but are not one of the two card files, so "card1.mcd.123.tmp"
// counts as one. The iterator does not descend into subfolders.
size_t temporaries_in(const fs::path &dir) {
    size_t n = 0;
    for (auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".mcd") != std::string::npos &&
            e.path().filename().string() != "card1.mcd" && e.path().filename().string() != "card2.mcd")
            ++n;
    return n;
}

// The mcd functions take a slot number and no handle, so callbacks and mounted cards are shared by
// the whole process. The fixture gives each test its own folder and resets that shared state
// afterwards.
class CardFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id plus test name keeps test processes running at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("qv_mcdf_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can be reused, so a folder left by an earlier run is emptied first; old
        // card files would otherwise be mounted in place of fresh blanks.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Callbacks are dropped before the unmount, and the unmount comes before the folder is
        // deleted, so the next test starts with neither callbacks nor cards from this one.
        mcd_set_extension_callbacks(nullptr, nullptr);
        mcd_unmount_all();
        std::error_code ec;
        // A read-only test can stop before it restores the folder's mode, and entries cannot be
        // deleted from a folder without write permission. The error_code overloads keep a failed
        // cleanup from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // A card 1 holding `marker` in frame 200, written through a write-back.
    std::vector<uint8_t> written_card(uint8_t marker) {
        // The checks in this helper are EXPECT, not ASSERT, because ASSERT returns without a value
        // and so works only in functions returning void.
        EXPECT_EQ(mcd_mount_cards(dir.string(), nullptr), "");
        uint8_t frame[128];
        std::memset(frame, marker, 128);
        EXPECT_EQ(mcd_write_frame(0, 200, frame), 0);
        // Slots count from 0 while file names count from 1: slot 0 is card1.mcd. The frame reaches
        // the file through this call, and the status read next is the result of it.
        mcd_write_back(0);
        EXPECT_EQ(mcd_write_status(0), 0);
        return file_bytes(dir / "card1.mcd");
    }
};

TEST_F(CardFiles, EmptyFolderGetsTwoBlankCards) {
    EXPECT_EQ(mcd_mount_cards(dir.string(), nullptr), "");
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        auto b = file_bytes(dir / name);
        ASSERT_EQ(b.size(), MCD_SIZE) << name;
        EXPECT_EQ(b[0], 'M');
        EXPECT_EQ(b[1], 'C');
        // The checksum is the XOR of the frame's other bytes: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E,
        // since the rest are zero.
        EXPECT_EQ(b[127], 0x0E);
        for (int f = 1; f < 16; ++f) {
            EXPECT_EQ(b[f * 128], 0xA0);
            EXPECT_EQ(b[f * 128 + 8], 0xFF);
            EXPECT_EQ(b[f * 128 + 9], 0xFF);
            // The two 0xFF bytes at 8 and 9 cancel out under XOR, which leaves the 0xA0 of byte 0.
            EXPECT_EQ(b[f * 128 + 127], 0xA0);
        }
        for (int f = 16; f < 36; ++f) {
            EXPECT_EQ(b[f * 128], 0xFF);
            // Six 0xFF bytes, four at the start and two at 8 and 9, are an even number, so the XOR
            // comes to 0.
            EXPECT_EQ(b[f * 128 + 127], 0x00);
        }
        EXPECT_EQ(b[36 * 128], 0x00);
        EXPECT_EQ(std::memcmp(b.data() + 63 * 128, b.data(), 128), 0);
        // 8192 is 64 * 128, the first byte after frame 63, where the 0xFF fill begins.
        EXPECT_EQ(b[8192], 0xFF);
        EXPECT_EQ(b[MCD_SIZE - 1], 0xFF);
    }
    EXPECT_EQ(mcd_present(0), 1);
    EXPECT_EQ(mcd_present(1), 1);
}

// The blank card's every byte, built here frame by frame from its rules:
// header, 15 free directory frames, 20 broken-frame entries, zero frames up
// to the header's copy in frame 63, and 0xFF everywhere else.
TEST_F(CardFiles, BlankCardFileMatchesTheLayoutByteForByte) {
    // Starting from 0xFF means only frames 0 to 63 have to be built; everything behind them
    // already has its expected value.
    std::vector<uint8_t> want(MCD_SIZE, 0xFF);
    auto frame = [&](int f) { return want.data() + f * 128; };
    // Must run after the other bytes of a frame are set, because it sums bytes 0 to 126 and stores
    // the result in byte 127.
    auto seal = [](uint8_t *d) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= d[i];
        d[127] = x;
    };
    std::memset(frame(0), 0, 128);
    frame(0)[0] = 'M', frame(0)[1] = 'C';
    seal(frame(0));
    for (int f = 1; f <= 15; ++f) {
        std::memset(frame(f), 0, 128);
        frame(f)[0] = 0xA0;
        frame(f)[8] = frame(f)[9] = 0xFF;
        seal(frame(f));
    }
    for (int f = 16; f <= 35; ++f) {
        std::memset(frame(f), 0, 128);
        std::memset(frame(f), 0xFF, 4);
        frame(f)[8] = frame(f)[9] = 0xFF;
        seal(frame(f));
    }
    // 27 frames from 36 on reach up to frame 62, so frame 63 is left for the header copy.
    std::memset(frame(36), 0, 27 * 128);
    // The header is sealed by now, so its checksum is copied along with it.
    std::memcpy(frame(63), frame(0), 128);
    // These three check the expected image itself against hand-worked checksums, so a slip in
    // seal() is not mistaken for a fault in the mounted files.
    ASSERT_EQ(frame(0)[127], 0x0E);
    ASSERT_EQ(frame(1)[127], 0xA0);
    ASSERT_EQ(frame(16)[127], 0x00);

    EXPECT_EQ(mcd_mount_cards(dir.string(), nullptr), "");
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        auto b = file_bytes(dir / name);
        ASSERT_EQ(b.size(), want.size()) << name;
        // Comparing byte by byte lets the first mismatch name its offset and frame; comparing
        // whole vectors would bury it in a dump.
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(b[i], want[i]) << name << " byte " << i << " (frame " << i / 128 << ")";
    }
    // The directory checksum is the XOR of a frame's first 127 bytes.
    EXPECT_EQ(mcd_dir_checksum(frame(0)), 0x0E);
    EXPECT_EQ(mcd_dir_checksum(frame(5)), 0xA0);
}

// Reading an opened file: the image, then the bytes after it; a short file
// and a slot other than 0 and 1 are refused.
TEST_F(CardFiles, LoadFileReadsTheImageAndItsExtensionBytes) {
    std::vector<uint8_t> img(MCD_SIZE + 3, 0);
    mcd_format(img.data());
    // The extension bytes start at offset MCD_SIZE, directly behind the formatted image, and their
    // three different values show both order and length.
    img[MCD_SIZE] = 0xA1, img[MCD_SIZE + 1] = 0xA2, img[MCD_SIZE + 2] = 0xA3;
    put_file(dir / "ext.mcd", img);
    put_file(dir / "short.mcd", std::vector<uint8_t>(MCD_SIZE - 1, 0));
    // The callbacks are plain function pointers, so the lambdas cannot capture and must write to
    // statics. Statics outlive one run of the test, hence the reset that follows.
    static std::vector<uint8_t> seen;
    static int seen_slot;
    seen.clear();
    seen_slot = -1;
    mcd_set_extension_callbacks(
        [](int slot, const uint8_t *, const uint8_t *data, uint32_t length) {
            seen_slot = slot;
            seen.assign(data, data + length);
            return 0;
        },
        [](int, const uint8_t *, uint8_t *, uint32_t) { return 0; });
    // The good load comes first on purpose. If either refused load reached the load callback, it
    // would overwrite seen_slot with 0 or 2, and the final check for slot 1 would fail.
    const struct {
        const char *file;
        int slot;
        int result;
    } cases[] = {{"ext.mcd", 1, 0}, {"short.mcd", 0, -1}, {"ext.mcd", 2, -1}};
    for (const auto &c : cases) {
        int fd = open((dir / c.file).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string why;
        EXPECT_EQ(mcd_load_file(c.slot, fd, &why), c.result) << c.file << " slot " << c.slot;
        // The word "shorter" is expected only for the short file; the case with slot 2 has its
        // result checked but not its text.
        if (c.result != 0 && c.slot < 2) {
            EXPECT_NE(why.find("shorter"), std::string::npos) << why;
        }
        // The descriptor was opened here and is closed here, whether the load was accepted or
        // refused.
        close(fd);
    }
    EXPECT_EQ(seen_slot, 1);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
}

// With callbacks in place at mount, the load callback sees the bytes after
// the image; a refusal keeps that card's file as it is; the save
// callback's bytes are appended and become the card's extension.
TEST_F(CardFiles, ExtensionCallbacksAtMountDecideWhatIsAppended) {
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        std::vector<uint8_t> img(MCD_SIZE + 4, 0xEE);
        mcd_format(img.data());
        put_file(dir / name, img);
    }
    const std::vector<uint8_t> card2_before = file_bytes(dir / "card2.mcd");
    // Static for the captureless lambda, and set to zero before the mount so that a length of 4
    // can only come from a call made by this test.
    static uint32_t lengths[2];
    lengths[0] = lengths[1] = 0;
    mcd_set_extension_callbacks(
        [](int slot, const uint8_t *, const uint8_t *, uint32_t length) {
            lengths[slot] = length;
            // Slot 1 is refused and slot 0 accepted, so one mount covers both outcomes and shows
            // that the refusal stays with its own card.
            return slot == 1 ? -1 : 0;
        },
        [](int, const uint8_t *image, uint8_t *out, uint32_t capacity) {
            EXPECT_EQ(capacity, MCD_EXT_MAX);
            // Copying a byte out of the image shows which image the callback is given: 0x3C in the
            // file means it already held the newly written frame.
            out[0] = image[64 * 128];
            out[1] = 0x42;
            // The return value is the number of bytes to append. Two replace the four that were
            // there, so the file shrinks from MCD_SIZE + 4 to MCD_SIZE + 2.
            return 2;
        });
    EXPECT_EQ(mcd_mount_cards(dir.string(), nullptr), "");
    EXPECT_EQ(lengths[0], 4u);
    EXPECT_EQ(lengths[1], 4u);
    uint8_t frame[128];
    std::memset(frame, 0x3C, 128);
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_EQ(mcd_write_frame(slot, 64, frame), 0);
        mcd_write_back(slot);
    }
    EXPECT_EQ(mcd_write_status(0), 0);
    // -2 stands for an extension that cannot be kept, unlike the -1 that the tests below expect
    // when writing the file itself fails.
    EXPECT_EQ(mcd_write_status(1), -2);
    auto b = file_bytes(dir / "card1.mcd");
    ASSERT_EQ(b.size(), MCD_SIZE + 2);
    EXPECT_EQ(b[64 * 128], 0x3C);
    EXPECT_EQ(b[MCD_SIZE], 0x3C);
    EXPECT_EQ(b[MCD_SIZE + 1], 0x42);
    EXPECT_EQ(file_bytes(dir / "card2.mcd"), card2_before);
    int dirty = 0;
    // Outputs the caller does not need may be passed as null; only the dirty flag is read here.
    mcd_slot_info(1, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1) << "a refused card keeps its frames for the exit flush";
}

TEST_F(CardFiles, DisabledCardStaysAbsentAndFrameAccessRefusesBadArguments) {
    McdOptions o;
    o.card2_enabled = 0;
    mcd_mount_cards(dir.string(), &o);
    EXPECT_EQ(mcd_present(1), 0);
    // A disabled slot must not even get a blank file, unlike an enabled slot whose file is
    // missing.
    EXPECT_FALSE(fs::exists(dir / "card2.mcd"));
    uint8_t buf[128] = {};
    // Frames run from 0 to 1023, so 1024 is the first one out of range. The next two lines try a
    // slot with no card and a slot that does not exist.
    EXPECT_EQ(mcd_read_frame(0, 1024, buf), -1);
    EXPECT_EQ(mcd_write_frame(1, 0, buf), -1);
    EXPECT_EQ(mcd_read_frame(2, 0, buf), -1);
    EXPECT_EQ(mcd_read_bytes(0, MCD_SIZE, 4, buf), 0u);
    // A read that crosses the end is cut short, not refused: 4 bytes asked for, 2 left, 2
    // returned. Starting exactly at the end gives 0.
    EXPECT_EQ(mcd_read_bytes(0, MCD_SIZE - 2, 4, buf), 2u);
}

TEST_F(CardFiles, ShortFileIsReportedAndNeverReplaced) {
    std::vector<uint8_t> short_file(5000, 0x5A);
    put_file(dir / "card1.mcd", short_file);
    std::string problems = mcd_mount_cards(dir.string(), nullptr);
    EXPECT_NE(problems.find("card1.mcd"), std::string::npos) << problems;
    EXPECT_NE(problems.find("5000 bytes"), std::string::npos) << problems;
    EXPECT_EQ(mcd_present(0), 0);
    // One unusable file costs only its own slot; the other card is still created and mounted.
    EXPECT_EQ(mcd_present(1), 1);
    // The flush is the last chance for a blank image to land on the short file, so the bytes are
    // compared after it.
    mcd_flush();
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), short_file);
    EXPECT_EQ(mcd_last_error(0).empty(), false);
}

TEST_F(CardFiles, ExtensionBytesAreKeptAcrossWriteBacks) {
    std::vector<uint8_t> img(MCD_SIZE + 100, 0);
    mcd_format(img.data());
    // The values 1 to 100 are all different and none is zero, so lost, shifted or zero-filled
    // bytes would each show up in the comparison.
    for (int i = 0; i < 100; ++i) img[MCD_SIZE + i] = uint8_t(i + 1);
    put_file(dir / "card1.mcd", img);
    mcd_mount_cards(dir.string(), nullptr);
    uint8_t frame[128];
    std::memset(frame, 0x77, 128);
    mcd_write_frame(0, 64, frame);
    mcd_write_back(0);
    ASSERT_EQ(mcd_write_status(0), 0);
    auto b = file_bytes(dir / "card1.mcd");
    ASSERT_EQ(b.size(), MCD_SIZE + 100);
    EXPECT_EQ(b[64 * 128], 0x77);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + MCD_SIZE, b.end()), std::vector<uint8_t>(img.begin() + MCD_SIZE, img.end()));
}

TEST_F(CardFiles, OversizedExtensionMountsButEveryWriteBackIsRefused) {
    // This leaves MCD_SIZE + 1 bytes after the image. The card is still mounted, but a write-back
    // would have to drop some of them, so it is refused with -2.
    std::vector<uint8_t> img(2 * MCD_SIZE + 1, 0);
    mcd_format(img.data());
    put_file(dir / "card1.mcd", img);
    mcd_mount_cards(dir.string(), nullptr);
    EXPECT_EQ(mcd_present(0), 1);
    uint8_t frame[128] = {1};
    mcd_write_frame(0, 64, frame);
    mcd_write_back(0);
    EXPECT_EQ(mcd_write_status(0), -2);
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), img);
}

TEST_F(CardFiles, CallbacksInstalledAfterMountRefuseAndASaveCallbackCanDropTheExtension) {
    mcd_mount_cards(dir.string(), nullptr);
    mcd_set_extension_callbacks([](int, const uint8_t *, const uint8_t *, uint32_t) { return 0; },
                                [](int, const uint8_t *, uint8_t *, uint32_t) { return 0; });
    uint8_t frame[128] = {};
    mcd_write_frame(0, 70, frame);
    mcd_write_back(0);
    // The card was mounted before any load callback existed, so its extension never passed through
    // one. The write-back refuses even though both callbacks now return 0.
    EXPECT_EQ(mcd_write_status(0), -2);
    // Mounted with the callbacks in place, the write-back goes through.
    std::vector<uint8_t> img(MCD_SIZE + 10, 0);
    mcd_format(img.data());
    put_file(dir / "card1.mcd", img);
    mcd_mount_cards(dir.string(), nullptr);
    mcd_write_frame(0, 70, frame);
    mcd_write_back(0);
    EXPECT_EQ(mcd_write_status(0), 0);
    // The save callback returned 0, meaning nothing to append, so the ten extension bytes are gone
    // and only the image remains.
    EXPECT_EQ(file_bytes(dir / "card1.mcd").size(), MCD_SIZE);
}

TEST_F(CardFiles, FullDiskLeavesTheOldFileWhole) {
    std::vector<uint8_t> good = written_card(0x11);
    ASSERT_EQ(good.size(), MCD_SIZE);
    // The child gets its own copy of the mounted cards, and the lowered limit stays in that
    // process, where it cannot disturb later tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit below one card: every write of a new card fails.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 64 KiB returns an error. By default the signal would
        // kill the child before it could report a status.
        rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        uint8_t frame[128];
        std::memset(frame, 0x22, 128);
        mcd_write_frame(0, 201, frame);
        mcd_write_back(0);
        // Failed expectations in a child do not reach the parent, so the result travels in the
        // exit code. _exit also skips TearDown, which would delete the folder the parent still has
        // to inspect.
        _exit(mcd_write_status(0) == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write-back reports -1";
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), good);
    EXPECT_EQ(temporaries_in(dir), 0u);
}

TEST_F(CardFiles, ReadOnlyFolderLeavesTheOldFileWholeAndTheCardDirty) {
    std::vector<uint8_t> good = written_card(0x33);
    // Read and execute stay on for everyone, so the child can still enter and list the folder
    // after dropping its user; only creating and replacing entries is blocked.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The superuser ignores folder permissions: drop to an ordinary user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        uint8_t frame[128];
        std::memset(frame, 0x44, 128);
        mcd_write_frame(0, 202, frame);
        mcd_write_back(0);
        int dirty = 0;
        mcd_slot_info(0, nullptr, nullptr, nullptr, &dirty);
        // Exit code 1 means a wrong status or a clean card, while 2 means the user could not be
        // dropped, so the two can be told apart in the parent.
        _exit(mcd_write_status(0) == -1 && dirty == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the refused write-back reports -1 and keeps the card dirty";
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), good);
    EXPECT_EQ(temporaries_in(dir), 0u);
    // Writable again: a later write-back (or the flush at exit) goes through.
    fs::permissions(dir, fs::perms::owner_all);
    // The child wrote frame 202 in its own copy of memory. The parent's card never saw it, so the
    // frame is written again before the flush.
    uint8_t frame[128];
    std::memset(frame, 0x44, 128);
    mcd_write_frame(0, 202, frame);
    mcd_flush();
    EXPECT_EQ(mcd_write_status(0), 0);
    EXPECT_EQ(file_bytes(dir / "card1.mcd")[202 * 128], 0x44);
}

TEST_F(CardFiles, UncreatableCardIsReportedAndAbsent) {
    McdOptions o;
    o.card1_path = (dir / "missing-folder" / "x" / "card.mcd").string();
    fs::create_directories(dir / "missing-folder");
    // Making "x" a regular file defeats the creation of "x/card.mcd" even for the superuser, which
    // a permission change would not.
    put_file(dir / "missing-folder" / "x", {1});  // a file where the folder should be
    std::string problems = mcd_mount_cards(dir.string(), &o);
    EXPECT_NE(problems.find("memory card 1"), std::string::npos) << problems;
    EXPECT_EQ(mcd_present(0), 0);
}

TEST_F(CardFiles, SummaryOfCardFiles) {
    mcd_mount_cards(dir.string(), nullptr);
    McdFileSummary s;
    EXPECT_EQ(mcd_file_summary((dir / "card1.mcd").string(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(s.total, 15);
    auto b = file_bytes(dir / "card1.mcd");
    // Byte 128 is the first byte of directory frame 1. Changing it from 0xA0 to 0x51 marks one
    // entry as used, reported at index 0 of used_flags. The frame's checksum is left as it was.
    b[128] = 0x51;
    put_file(dir / "card2.mcd", b);
    mcd_file_summary((dir / "card2.mcd").string(), &s);
    EXPECT_EQ(s.used, 1);
    EXPECT_EQ(s.used_flags[0], 1);
    // A missing file is an ordinary answer, result 0 with exists 0; -1 is the result for a null
    // summary pointer.
    EXPECT_EQ(mcd_file_summary((dir / "nope.mcd").string(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(mcd_file_summary("x", nullptr), -1);
}

}  // namespace

namespace {

// Runs `f` on a thread of its own; false when it has not finished within
// `ms` (then `fifo` is opened for writing, which lets a reader blocked in
// open() go on, so the test fails rather than hangs).
bool finishes_within(const std::function<void()> &f, int ms, const fs::path &fifo) {
    std::promise<void> done;
    std::future<void> fut = done.get_future();
    std::thread t([&] {
        f();
        done.set_value();
    });
    const bool ok = fut.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    int fd = -1;
    // On Linux, opening a FIFO with O_RDWR does not wait for a second party and counts as a
    // writer, which is what a blocked reader is waiting for.
    if (!ok) fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    // The thread uses f and done by reference, so it has to end before this function returns, even
    // after a timeout.
    t.join();
    if (fd >= 0) close(fd);
    return ok;
}

// A process id no process can have.
long dead_pid() {
    // Process ids stay below pid_max, so pid_max + 1 is never in use. If the proc file cannot be
    // opened, the extraction leaves this starting value untouched.
    long max = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> max;
    return max + 1;
}

// Globals because the notice sink is a plain function pointer. They carry over between tests, so a
// test that counts must set notices to 0 first.
int notices = 0;
std::string last_notice;
void count_notice(int, const char *text) {
    notices++;
    last_notice = text;
}

}  // namespace

TEST_F(CardFiles, FifoAtTheCardPathIsLeftOutWithoutBlockingTheMount) {
    const fs::path card = dir / "card1.mcd";
    ASSERT_EQ(mkfifo(card.c_str(), 0644), 0);
    std::string problems;
    // Opening a FIFO for reading normally blocks until a writer appears, and this one has none, so
    // the mount runs under a time limit.
    ASSERT_TRUE(finishes_within([&] { problems = mcd_mount_cards(dir.string(), nullptr); }, 5000, card))
        << "mounting a FIFO card blocked";
    EXPECT_NE(problems.find("memory card 1 (" + card.string() + ") cannot be opened (is a pipe (FIFO), not a regular "
                            "file); the card is left out"),
              std::string::npos)
        << problems;
    EXPECT_EQ(mcd_present(0), 0);
    EXPECT_EQ(mcd_present(1), 1);
    McdFileSummary sum;
    // The summary looks at the same path on its own, so it needs its own check that it does not
    // block. The FIFO counts as existing but not valid.
    ASSERT_TRUE(finishes_within([&] { mcd_file_summary(card.string(), &sum); }, 5000, card));
    EXPECT_EQ(sum.exists, 1);
    EXPECT_EQ(sum.valid, 0);
}

// Write-backs that fail while the game saves: the log and the screen are
// told when it happens (once for a run of frames failing the same way),
// and the flush at exit says it again.
TEST_F(CardFiles, WriteFailuresAreToldInTheLogAndOnScreenOnceAndAgainAtTheFlush) {
    // An extension too large to keep makes each write-back fail in the same way, with no need for
    // special permissions or a child process.
    std::vector<uint8_t> img(2 * MCD_SIZE + 1, 0);
    mcd_format(img.data());
    put_file(dir / "card1.mcd", img);
    mcd_mount_cards(dir.string(), nullptr);
    notices = 0;
    mcd_set_notice_sink(count_notice);
    testing::internal::CaptureStderr();
    uint8_t frame[128] = {1};
    // Four frames with a write-back after each give four failures with one reason, which must add
    // up to one log line and one notice.
    for (uint32_t f = 64; f < 68; f++) {
        mcd_write_frame(0, f, frame);
        mcd_write_back(0);
    }
    const std::string during = testing::internal::GetCapturedStderr();
    const std::string line =
        "quorvanix: memory card 1 could not be written: the card file's extra bytes could not be kept, so it is not "
        "overwritten\n";
    EXPECT_NE(during.find(line), std::string::npos) << during;
    // First and last occurrence at the same position means the line appears exactly once.
    EXPECT_EQ(during.find(line), during.rfind(line)) << "told more than once:\n" << during;
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(last_notice,
              "Memory card 1 could not be saved: the card file's extra bytes could not be kept, so it is not overwritten");
    // The exit flush (every exit path runs it) says it again.
    testing::internal::CaptureStderr();
    mcd_flush();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), img);
    // TearDown does not clear the notice sink, so it is removed here.
    mcd_set_notice_sink(nullptr);
}

// A read-only folder in a child dropped to an ordinary user: the first
// failing frame is told, the next ones of the same save are not.
TEST_F(CardFiles, ReadOnlyFolderIsToldWhenTheGameSaves) {
    // The card is mounted and written while the folder is still writable, so the child starts with
    // a good card and only its later write-backs fail.
    written_card(0x33);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The log lives outside the test folder, which is read-only by now and whose contents other
    // checks count.
    const fs::path log = fs::temp_directory_path() / ("qv_mcd_ro_log_" + std::to_string(getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Standard error is redirected onto the file while the child still has its original
        // rights; the open descriptor keeps working after the user changes.
        if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
        // The group has to be changed first, because after setuid the process no longer has the
        // right to change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        notices = 0;
        mcd_set_notice_sink(count_notice);
        uint8_t frame[128];
        std::memset(frame, 0x44, 128);
        for (uint32_t f = 202; f < 206; f++) {
            mcd_write_frame(0, f, frame);
            mcd_write_back(0);
        }
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the reason after it open.
        _exit(notices == 1 && last_notice.rfind("Memory card 1 could not be saved: ", 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the screen was not told exactly once";
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(log);
    // The line carries the system's own reason for the refused write.
    const std::string line =
        "quorvanix: memory card 1 could not be written: temporary write failed (create: Permission denied)\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// A card file that is a link to a card elsewhere: the write goes to the
// link's target, replaced in its own folder; the link stays a link.
TEST_F(CardFiles, CardThatIsASymlinkIsWrittenThroughToItsTarget) {
    fs::create_directories(dir / "real");
    std::vector<uint8_t> img(MCD_SIZE);
    mcd_format(img.data());
    put_file(dir / "real" / "mine.mcd", img);
    // A relative link target is resolved from the folder that holds the link, so this points to
    // dir/real/mine.mcd.
    fs::create_symlink("real/mine.mcd", dir / "card1.mcd");
    ASSERT_EQ(mcd_mount_cards(dir.string(), nullptr), "");
    uint8_t frame[128];
    std::memset(frame, 0x5C, 128);
    ASSERT_EQ(mcd_write_frame(0, 300, frame), 0);
    mcd_write_back(0);
    EXPECT_EQ(mcd_write_status(0), 0) << mcd_last_error(0);
    // Renaming a new file onto the link's own path would have put a regular file there and left
    // the target with its old content.
    EXPECT_TRUE(fs::is_symlink(dir / "card1.mcd"));
    EXPECT_EQ(file_bytes(dir / "real" / "mine.mcd")[300 * 128], 0x5C);
    EXPECT_EQ(temporaries_in(dir), 0u);
    // temporaries_in() does not look into subfolders, so the target's folder is checked
    // separately; the card must be the only entry left there.
    for (const auto &e : fs::directory_iterator(dir / "real")) EXPECT_EQ(e.path().filename(), "mine.mcd");
    // A link that loops is refused with a text, and nothing is written.
    fs::create_symlink("loop2.mcd", dir / "loop1.mcd");
    fs::create_symlink("loop1.mcd", dir / "loop2.mcd");
    McdOptions o;
    o.card2_path = (dir / "loop1.mcd").string();
    mcd_mount_cards(dir.string(), &o);
    EXPECT_EQ(mcd_present(1), 0);
}

// Temporaries of this program's own naming left by a run killed while it
// wrote a card are removed at mount; anything else stays.
TEST_F(CardFiles, StaleTemporariesOfTheCardsAreSweptAtMount) {
    const std::string dead = std::to_string(dead_pid());
    // The parent process is certainly still running, so its id stands for another live run whose
    // temporary may be in use.
    const std::string alive = std::to_string(long(getppid()));
    for (const std::string &name : std::vector<std::string>{"card1.mcd." + dead + ".tmp", "card2.mcd." + dead + ".3.tmp",
                                    "card1.mcd." + alive + ".tmp", "notes.txt." + dead + ".tmp", std::string("card1.mcd.tmp"),
                                    "card1.mcd.x" + dead + ".tmp"})
        put_file(dir / name, {1, 2, 3});
    mcd_mount_cards(dir.string(), nullptr);
    // Two of the six names qualify: a card file name, the id of a process that is gone, an
    // optional further number, then ".tmp". The others each break one part: a live id, another
    // file name, no id, or an "x" before the id.
    EXPECT_EQ(mcd_sweep_temporaries(), 2);
    EXPECT_FALSE(fs::exists(dir / ("card1.mcd." + dead + ".tmp")));
    EXPECT_FALSE(fs::exists(dir / ("card2.mcd." + dead + ".3.tmp")));
    EXPECT_TRUE(fs::exists(dir / ("card1.mcd." + alive + ".tmp"))) << "a running process's temporary was removed";
    EXPECT_TRUE(fs::exists(dir / ("notes.txt." + dead + ".tmp")));
    EXPECT_TRUE(fs::exists(dir / "card1.mcd.tmp"));
    EXPECT_TRUE(fs::exists(dir / ("card1.mcd.x" + dead + ".tmp")));
}
