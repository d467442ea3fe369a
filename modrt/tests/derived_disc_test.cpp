// Derived discs through the system's xdelta3: built once into the cache
// and checked, reused on their size, refused with their texts (patch or
// output digest, missing, failing or hanging decoder); cue sheets' source
// files; and disc-format donors verified by size and digest.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "modrt/derived_disc.h"
#include "modrt/tests/modrt_fixture.h"
#include "tools/discimage.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string sha(const std::string &bytes) { return modrt_sha256_hex(bytes); }

// A raw Mode 2 Form 1 image of `sectors` sectors with a primary volume
// descriptor at LBA 16 giving the volume size.
std::string raw_disc(uint32_t sectors, uint32_t volume) {
    // A raw sector has 2352 bytes: 12 of sync, 3 of address, the mode byte at 15, 8 of subheader
    // and the user data from 24. The address, subheader and error-correction bytes stay zero here.
    std::string img(size_t(sectors) * 2352, '\0');
    for (uint32_t l = 0; l < sectors; ++l) {
        char *s = &img[size_t(l) * 2352];
        for (int i = 1; i <= 10; ++i) s[i] = char(0xFF);
        s[15] = 2;
        // The pattern depends on the sector as well as on the offset, so neighbouring sectors
        // differ and a reader that returned the wrong one would change the digest.
        for (int i = 0; i < 2048; ++i) s[24 + i] = char((l * 31 + uint32_t(i)) & 0xFF);
        if (l == 16) {
            char *p = s + 24;
            std::memset(p, 0, 2048);
            p[0] = 1;
            std::memcpy(p + 1, "CD001", 5);
            p[6] = 1;
            for (int i = 0; i < 4; ++i) {
                // ISO 9660 stores the volume size twice, little-endian at 80 and big-endian at 84.
                // For a volume of 20 sectors, bytes 80 and 87 are both 20.
                p[80 + i] = char(volume >> (8 * i));
                p[87 - i] = char(volume >> (8 * i));
            }
            // The logical block size, 2048 or 0x0800, in both byte orders: 00 08 followed by 08
            // 00.
            p[128] = 0x00;
            p[129] = 0x08;
            p[130] = 0x08;
            p[131] = 0x00;
        }
    }
    return img;
}

// A raw disc image the boot check accepts: SYSTEM.CNF naming MAIN.EXE, a
// PS-X EXE whose code lies in user RAM, and a data file holding `text`.
std::string bootable_disc(const std::string &text) {
    // One 2048-byte header followed by 2048 bytes of code, which matches the size 0x800 written
    // into the header below.
    std::vector<uint8_t> exe(2048 + 2048, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) exe[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // In the PS-X EXE header 0x10 holds the start address, 0x18 the load address and 0x1C the size
    // of the code. Execution starts here at the first loaded byte.
    put(0x10, 0x80010000u);
    put(0x18, 0x80010000u);
    put(0x1C, 0x800);
    const std::string cnf = disc_system_cnf("MAIN.EXE");
    DiscLayout layout;
    layout.volume_id = "DERIVED";
    layout.files = {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                    {"MAIN.EXE", exe},
                    {"DATA.TXT", std::vector<uint8_t>(text.begin(), text.end())}};
    std::vector<uint8_t> bin;
    std::string cue, error;
    // A failure is returned as an empty string. SetUp asserts on the stock disc and then on equal
    // sizes, so a failure of either image stops there.
    if (!disc_build_image(layout, "disc.bin", bin, cue, error)) return {};
    return std::string(bin.begin(), bin.end());
}

// Makes a stock disc, a rebuilt disc and the real xdelta3 delta between them, and describes the
// result in a hand-written plan with one derived disc. The tests change single fields of that plan
// or swap the decoder through QUORVANIX_XDELTA3, so that one condition at a time is broken.
class DerivedDisc : public ModTestDir {
protected:
    ContentPlan plan;
    std::string target;
    void SetUp() override {
        if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "no xdelta3 (scripts/setup installs it)";
        ModTestDir::SetUp();
        fs::create_directories(dir / "mods");
        // A value inherited from the caller's environment would replace the system's decoder, so
        // it is removed before any test sets its own.
        unsetenv("QUORVANIX_XDELTA3");
        ModRuntime &rt = mod_state();
        pkg_manager_set_mods_dir(rt.package_manager, dir / "mods");
        // The player's disc and the rebuilt one the package's delta makes.
        // Both are discs the console boots, differing in one file.
        std::string stock = bootable_disc("STOCK DISC..");
        target = bootable_disc("REBUILT DISC");
        ASSERT_FALSE(stock.empty());
        // The two texts have the same length, and so have the images. Size alone cannot tell the
        // stock disc from the rebuilt one, and telling them apart is left to the digest.
        ASSERT_EQ(stock.size(), target.size());
        modrt_write(dir / "disc.bin", stock);
        modrt_write(dir / "target.bin", target);
        PlatformProcessResult res;
        ASSERT_TRUE(platform_process_run({"/usr/bin/xdelta3", "-e", "-f", "-s", (dir / "disc.bin").string(),
                                          (dir / "target.bin").string(), (dir / "delta.vcdiff").string()},
                                         res));
        ASSERT_EQ(res.exit_code, 0) << res.err;
        // The rebuilt image now exists only in memory, so a file with these bytes has to come from
        // decoding the delta.
        fs::remove(dir / "target.bin");
        rt.disc_path = dir / "disc.bin";
        // The identity becomes the name of the cached file, with .bin for the finished disc.
        // Copies of the plan made in the tests keep it and so share one cache entry.
        plan.identity = std::string(64, 'c');
        PlanDerivedDisc d;
        d.patch = dir / "delta.vcdiff";
        d.patch_sha256 = sha(modrt_slurp(d.patch));
        d.output_size = int64_t(target.size());
        d.output_sha256 = sha(target);
        d.package_id = "demo.rebuild";
        plan.derived_discs.push_back(d);
    }
    void TearDown() override {
        unsetenv("QUORVANIX_XDELTA3");
        ModTestDir::TearDown();
    }
    // Counts the entries of the cache folder, unfinished outputs included. A folder that does not
    // exist counts as 0, because the error code stops the loop at once.
    size_t cache_files() {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(dir / "mods/cache", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
    // Makes a stand-alone shell script that can take the decoder's place. It has to be executable,
    // since it is started as a program.
    fs::path script(const std::string &name, const std::string &body) {
        const fs::path p = dir / name;
        modrt_write(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
};

TEST_F(DerivedDisc, BuildsOnceIntoTheCacheAndReusesIt) {
    const std::string stock_before = modrt_slurp(dir / "disc.bin");
    fs::path out;
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_derived_disc_build(mod_state(), plan, &out, &error)) << error;
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, dir / "mods/cache" / (plan.identity + ".bin"));
    EXPECT_EQ(modrt_slurp(out), target);
    EXPECT_NE(said.find("quorvanix: building derived disc for demo.rebuild...\n"), std::string::npos) << said;
    EXPECT_NE(said.find("quorvanix: cached derived disc " + out.string() + "\n"), std::string::npos) << said;
    EXPECT_EQ(modrt_slurp(dir / "disc.bin"), stock_before) << "the player's disc is only read";
    // The finished disc is the one entry: the file the decoder was writing under another name has
    // been moved or removed.
    EXPECT_EQ(cache_files(), 1u) << "no temporary left";

    // Cached: reused on its size, with no decoder needed; the patch is still
    // checked every time.
    setenv("QUORVANIX_XDELTA3", (dir / "none").c_str(), 1);
    out.clear();
    ASSERT_TRUE(mod_derived_disc_build(mod_state(), plan, &out, &error)) << error;
    EXPECT_EQ(out, dir / "mods/cache" / (plan.identity + ".bin"));
    // The finished disc is still in the cache and intact, yet the build fails, so the patch digest
    // must be checked before a cached disc is accepted.
    plan.derived_discs[0].patch_sha256 = std::string(64, '0');
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
    EXPECT_EQ(error, "demo.rebuild: derived-disc patch checksum failed");
}

TEST_F(DerivedDisc, WrongOutputsAndDecodersAreRefused) {
    fs::path out;
    std::string error;
    ContentPlan wrong = plan;
    // The patch and the size are still right, so the decoder runs to its end and the failure is
    // found in the finished output, which is then removed.
    wrong.derived_discs[0].output_sha256 = std::string(64, 'a');
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), wrong, &out, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "demo.rebuild: derived disc checksum failed");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(cache_files(), 0u);

    wrong = plan;
    // One byte more than the patch produces. The digest is unchanged and would match, so the
    // message shows that the size is compared first.
    wrong.derived_discs[0].output_size += 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), wrong, &out, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "demo.rebuild: derived disc has the wrong output size");
    EXPECT_EQ(cache_files(), 0u);

    setenv("QUORVANIX_XDELTA3", (dir / "none").c_str(), 1);
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "none").string());

    // A decoder that starts and then fails must be reported with its exit code, unlike the missing
    // one above, which is reported with its path.
    setenv("QUORVANIX_XDELTA3", script("fails", "exit 2").c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "trusted xdelta3 decoder failed with exit code 2");
    EXPECT_EQ(cache_files(), 0u);

    // An empty variable falls back to the decoder beside the executable or
    // the system's.
    setenv("QUORVANIX_XDELTA3", "", 1);
    EXPECT_EQ(mod_xdelta3_path(dir / "nowhere"), fs::path("/usr/bin/xdelta3"));
    // A plan without derived discs is a success with an empty path. The path is empty after
    // failures too, so a caller has to look at the result to tell the two apart.
    ContentPlan none;
    EXPECT_TRUE(mod_derived_disc_build(mod_state(), none, &out, &error));
    EXPECT_TRUE(out.empty());
}

TEST_F(DerivedDisc, AHangingDecoderIsEndedAtItsTimeLimit) {
    const fs::path hang = script("hangs", "sleep 30");
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    // The last argument is the limit in milliseconds. The message gives whole seconds, so 300 ms
    // appears as 0 s.
    EXPECT_FALSE(mod_xdelta3_run(hang, dir / "disc.bin", dir / "delta.vcdiff", dir / "out.bin", &error, 300));
    // The script would sleep for 30 seconds, so a return within 10 shows that the decoder was
    // ended and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(error, "trusted xdelta3 decoder ran over its time limit of 0 s and was ended");
}

TEST_F(DerivedDisc, APatchThatIsNoRegularFileIsRefusedAtOnce) {
    // A FIFO with no writer and a link to an endless device: neither is
    // read, and no decoder runs.
    const fs::path marker = dir / "decoder-ran";
    setenv("QUORVANIX_XDELTA3", script("marks", "touch '" + marker.string() + "'").c_str(), 1);
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end. Hashing
    // either one as a patch would not return, so the kind of file has to be checked before the
    // content.
    ASSERT_EQ(::mkfifo((dir / "fifo.vcdiff").c_str(), 0600), 0);
    // A link, so the check has to judge what the link leads to: the link itself has an ordinary
    // name in an ordinary folder.
    fs::create_symlink("/dev/zero", dir / "zero.vcdiff");
    for (const char *name : {"fifo.vcdiff", "zero.vcdiff"}) {
        ContentPlan p = plan;
        p.derived_discs[0].patch = dir / name;
        fs::path out;
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(mod_derived_disc_build(mod_state(), p, &out, &error)) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << name;
        EXPECT_EQ(error.rfind("demo.rebuild: derived-disc patch is not a regular file: ", 0), 0u) << error;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(DerivedDisc, OutputsLargerThanADiscOrThanDeclaredAreNeverKept) {
    // Declared larger than any disc (1 GiB): refused before the decoder runs.
    const fs::path marker = dir / "decoder-ran";
    setenv("QUORVANIX_XDELTA3", script("marks", "touch '" + marker.string() + "'").c_str(), 1);
    ContentPlan huge = plan;
    // 1 << 30 is 1073741824 bytes. The limit of 1058400000 bytes equals 450000 raw sectors of 2352
    // bytes, so this declaration is too large before anything has been decoded.
    huge.derived_discs[0].output_size = int64_t(1) << 30;
    fs::path out;
    std::string error;
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), huge, &out, &error));
    EXPECT_EQ(error, "demo.rebuild: derived disc output size 1073741824 is not that of a disc (at most 1058400000 bytes)");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(cache_files(), 0u);

    // A decoder that writes on past the declared size is ended, and what
    // it wrote is removed. (Its own limit keeps a failing test small.)
    setenv("QUORVANIX_XDELTA3", script("floods", "exec head -c 300000000 /dev/zero > \"$7\"").c_str(), 1);
    // The script's seventh argument is the output file, and exec turns the shell into head, so the
    // process that is ended is the one writing. It would produce 300 million bytes, far more than
    // the small image the plan declares.
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(error, "trusted xdelta3 decoder wrote more than the declared " + std::to_string(target.size()) +
                         " bytes and was ended");
    EXPECT_EQ(cache_files(), 0u);
    EXPECT_TRUE(out.empty());
}

// A cached disc damaged in place (bytes flipped, or zeroed at its size) is
// not mounted: its digest is checked, and it is built again.
TEST_F(DerivedDisc, ACachedDiscDamagedInPlaceIsBuiltAgain) {
    fs::path out;
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_derived_disc_build(mod_state(), plan, &out, &error)) << error;
    testing::internal::GetCapturedStdout();
    for (const char *damage : {"flipped", "zeroed"}) {
        SCOPED_TRACE(damage);
        std::string bytes = modrt_slurp(out);
        if (std::string(damage) == "flipped") {
            // Flips 64 bytes at the start of sector 24 and leaves the length as it was. The zeroed
            // case keeps the length too, so a check of the size alone would accept both files.
            for (size_t i = 24 * 2352; i < 24 * 2352 + 64; i++) bytes[i] = char(bytes[i] ^ 0x5A);
        } else {
            bytes.assign(bytes.size(), '\0');
        }
        modrt_write(out, bytes);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mod_derived_disc_build(mod_state(), plan, &out, &error)) << error;
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("quorvanix: derived-disc cache " + out.string() +
                            " does not match its declared SHA-256; rebuilding\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("quorvanix: building derived disc for demo.rebuild...\n"), std::string::npos) << said;
        EXPECT_EQ(modrt_slurp(out), target);
        // The rebuilt disc replaced the damaged one under the same name. The next round therefore
        // starts from an intact file again.
        EXPECT_EQ(cache_files(), 1u);
    }
}

// A delta that decodes to exactly the bytes it declares, but those bytes
// are no disc the console boots: refused with the reason, nothing cached;
// such a file found in the cache is refused the same way and removed.
TEST_F(DerivedDisc, ADiscThatMatchesItsDigestButDoesNotBootIsRefused) {
    std::string broken = target;
    // Sector 16 begins at 16 * 2352 = 37632, its user data 24 bytes later, and the letters CD001
    // one byte after that, so the byte changed is 37657.
    broken[16 * 2352 + 24 + 1] = 'X';  // "CD001" no more
    modrt_write(dir / "broken.bin", broken);
    PlatformProcessResult res;
    ASSERT_TRUE(platform_process_run({"/usr/bin/xdelta3", "-e", "-f", "-s", (dir / "disc.bin").string(),
                                      (dir / "broken.bin").string(), (dir / "broken.vcdiff").string()},
                                     res));
    ASSERT_EQ(res.exit_code, 0) << res.err;
    ContentPlan p = plan;
    p.derived_discs[0].patch = dir / "broken.vcdiff";
    p.derived_discs[0].patch_sha256 = sha(modrt_slurp(dir / "broken.vcdiff"));
    // The plan declares the digests of the broken image and of its own patch, and the size is
    // unchanged. Those checks pass, and the look at the disc structure is the one left to refuse
    // it.
    p.derived_discs[0].output_sha256 = sha(broken);
    fs::path out;
    std::string error;
    const std::string reason =
        "demo.rebuild: derived disc is not a bootable PlayStation disc: no ISO9660 volume descriptor at sector 16";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), p, &out, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, reason);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(cache_files(), 0u);
    // The same bytes already in the cache (an older build put them there).
    const fs::path cached = dir / "mods/cache" / (plan.identity + ".bin");
    // The copied plan has the same identity, so this is the file the build looks for first. Its
    // digest matches, and it must still be refused and deleted.
    modrt_write(cached, broken);
    error.clear();
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), p, &out, &error));
    EXPECT_EQ(error, reason);
    EXPECT_FALSE(fs::exists(cached));
}

// A cache that cannot be written is named as such before any decoder runs.
TEST_F(DerivedDisc, ACacheThatCannotBeWrittenIsNotBlamedOnTheDecoder) {
    const fs::path marker = dir / "decoder-ran";
    setenv("QUORVANIX_XDELTA3", script("marks", "touch '" + marker.string() + "'").c_str(), 1);
    const fs::path cached = dir / "mods/cache" / (plan.identity + ".bin");
    // A file where the cache folder belongs.
    modrt_write(dir / "mods/cache", "not a folder");
    fs::path out;
    std::string error;
    EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
    EXPECT_EQ(error.rfind("cannot create derived-disc cache: ", 0), 0u) << error;
    // Only the beginning of the message is fixed, because the system's reason follows it. The size
    // comparison makes sure that this reason is not empty.
    EXPECT_GT(error.size(), std::string("cannot create derived-disc cache: ").size()) << "the system says why";
    fs::remove(dir / "mods/cache");
    // A read-only cache folder, where the user's rights apply.
    fs::create_directories(dir / "mods/cache");
    fs::permissions(dir / "mods/cache", fs::perms::owner_read | fs::perms::owner_exec);
    // For root the permission bits do not prevent writing, so this part runs only where the folder
    // really refuses it.
    if (::access((dir / "mods/cache").c_str(), W_OK) != 0) {
        EXPECT_FALSE(mod_derived_disc_build(mod_state(), plan, &out, &error));
        EXPECT_EQ(error, "cannot create derived-disc cache: Permission denied");
    }
    // The rights are given back so that the folder's content can be removed when the test
    // directory is cleaned up.
    fs::permissions(dir / "mods/cache", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(cached)) << "nothing published";
    EXPECT_FALSE(fs::exists(marker)) << "no decoder ran";
}

// The decoder's output while it is written, left by a run that was killed:
// removed when its writer is gone; one of a running writer stays.
TEST_F(DerivedDisc, UnfinishedOutputsOfEndedWritersAreRemoved) {
    pid_t gone = fork();
    // The child leaves through _exit, which skips the exit handlers and the buffered output it
    // inherited from the test process.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child remains as a zombie and its process id still exists.
    // After this call the id stands for a writer that is gone.
    waitpid(gone, nullptr, 0);
    const fs::path cache = dir / "mods/cache";
    modrt_write(cache / (plan.identity + ".tmp." + std::to_string(gone)), std::string(8192, 'x'));
    // The parent of the test process is running, so its id serves as that of a live writer, and
    // the file's name needs no relation to the plan's identity.
    modrt_write(cache / ("other.tmp." + std::to_string(getppid())), "a running writer's");
    modrt_write(cache / (plan.identity + ".bin"), "kept");
    modrt_write(cache / "notes.tmp.abc", "not a temporary of ours");
    // The result is the number of files removed. The finished .bin and the name whose ending is
    // not a process id are left alone, and a missing folder gives 0.
    EXPECT_EQ(mod_derived_disc_sweep(cache), 1);
    EXPECT_FALSE(fs::exists(cache / (plan.identity + ".tmp." + std::to_string(gone))));
    EXPECT_TRUE(fs::exists(cache / ("other.tmp." + std::to_string(getppid()))));
    EXPECT_TRUE(fs::exists(cache / (plan.identity + ".bin")));
    EXPECT_TRUE(fs::exists(cache / "notes.tmp.abc"));
    EXPECT_EQ(mod_derived_disc_sweep(dir / "nowhere"), 0);
}

// A process killed with SIGKILL while its decoder writes takes the decoder
// with it: nothing goes on writing the temporary.
TEST_F(DerivedDisc, AKilledBuildLeavesNoDecoderRunning) {
    const fs::path pid_file = dir / "decoder.pid";
    // The script writes its process id under a temporary name and renames it, so the test cannot
    // read a half-written file. The exec keeps that same id for the sleep, which is then the
    // process to watch.
    setenv("QUORVANIX_XDELTA3",
           script("slow", "echo $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() + ".new' '" +
                              pid_file.string() + "'; exec sleep 30")
               .c_str(),
           1);
    const pid_t builder = fork();
    ASSERT_GE(builder, 0);
    // The build runs in a forked child because it has to be killed from outside while its decoder
    // is at work. SIGKILL cannot be caught, so no cleanup code of the builder runs.
    if (builder == 0) {
        fs::path out;
        std::string error;
        mod_derived_disc_build(mod_state(), plan, &out, &error);
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t decoder = pid_t(std::stol(modrt_slurp(pid_file)));
    ASSERT_GT(decoder, 0);
    ::kill(builder, SIGKILL);
    // Reaps the builder, so that its process id no longer exists when the sweep below looks for
    // the writer of the unfinished file.
    waitpid(builder, nullptr, 0);
    // Gone, or a zombie waiting for its new parent to reap it.
    auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(decoder) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The state letter follows the command name in parentheses, and that name may itself
        // contain spaces or parentheses. Searching for the last one finds the end of the name, and
        // the state stands two characters further on.
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running()) << "decoder " << decoder << " outlived the killed build";
    // Ends a decoder that did survive, so that a failing test does not leave a process sleeping.
    if (running()) ::kill(decoder, SIGKILL);
    // The next start removes what the killed build left.
    EXPECT_EQ(mod_derived_disc_sweep(dir / "mods/cache"), 1);
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(DerivedDisc, CueSheetsNameTheirSourceFile) {
    // The sheet has a remark before the FILE line, leading spaces, CRLF line ends and a quoted
    // name with a space in it. The name is resolved against the folder of the sheet.
    modrt_write(dir / "game.cue", "REM a sheet\r\n  FILE \"my disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    modrt_write(dir / "my disc.bin", std::string(2352, '\0'));
    std::string error;
    EXPECT_EQ(mod_disc_source_file(dir / "game.cue", &error), dir / "my disc.bin");
    // A path that is not a cue sheet is its own source file and comes back unchanged.
    EXPECT_EQ(mod_disc_source_file(dir / "disc.bin", &error), dir / "disc.bin");
    modrt_write(dir / "empty.cue", "REM nothing here\n");
    EXPECT_TRUE(mod_disc_source_file(dir / "empty.cue", &error).empty());
    EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "empty.cue").string());
}

TEST_F(DerivedDisc, DiscDonorsAreVerifiedBySizeAndDigest) {
    // Twenty sectors are enough to hold the volume descriptor at sector 16 and some data after it.
    const uint32_t n = 20;
    const std::string img = raw_disc(n, n);
    modrt_write(dir / "donor.bin", img);
    std::string user, payloads;
    for (uint32_t l = 0; l < n; ++l) {
        // Builds by hand what the two formats should deliver: 2048 bytes of user data per sector,
        // and 2336 bytes from the subheader to the sector's end. For 20 sectors that is 40960 and
        // 46720 bytes.
        user += img.substr(size_t(l) * 2352 + 24, 2048);
        payloads += img.substr(size_t(l) * 2352 + 16, 2336);
    }
    std::shared_ptr<const PkgBytes> out;
    std::string error;
    ASSERT_TRUE(mod_verify_disc_donor(dir / "donor.bin", "psx-disc", user.size(), sha(user), &out, &error)) << error;
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out->begin(), out->end()), user);
    ASSERT_TRUE(mod_verify_disc_donor(dir / "donor.bin", "psx-mode2", payloads.size(), sha(payloads), &out, &error))
        << error;
    EXPECT_EQ(out->size(), payloads.size());

    // Each case changes one argument of the call that succeeded with psx-disc and names the
    // message expected for it. The digest in capitals is refused as malformed and not as a
    // mismatch, and the format name must match in case too.
    struct Case {
        const char *what;
        fs::path path;
        std::string format;
        uint64_t size;
        std::string digest;
        std::string message;
    } cases[] = {
        {"digest differs", dir / "donor.bin", "psx-disc", user.size(), std::string(64, 'a'), "donor SHA-256 does not match"},
        {"upper-case digest", dir / "donor.bin", "psx-disc", user.size(), std::string(64, 'A'),
         "invalid donor size or SHA-256"},
        {"size zero", dir / "donor.bin", "psx-disc", 0, sha(user), "invalid donor size or SHA-256"},
        {"size differs", dir / "donor.bin", "psx-disc", user.size() - 2048, sha(user),
         "donor data-track size does not match"},
        {"format spelled in capitals", dir / "donor.bin", "PSX-DISC", user.size(), sha(user),
         "unsupported donor media format"},
        {"no image", dir / "none.bin", "psx-disc", user.size(), sha(user), "cannot open donor disc"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(mod_verify_disc_donor(c.path, c.format, c.size, c.digest, &out, &error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        // The pointer still holds the payloads of the last success when the first case starts, so
        // an empty one shows that a failure clears it.
        EXPECT_FALSE(out) << c.what;
    }

    // A cooked 2048-byte image loses the Mode 2 payloads.
    modrt_write(dir / "cooked.iso", user);
    // The cooked file has 2048 bytes per sector and so lacks the subheaders and the rest of the
    // 2336-byte payload. The request is refused for that reason, although the digest itself is
    // correct for the raw image.
    EXPECT_FALSE(mod_verify_disc_donor(dir / "cooked.iso", "psx-mode2", payloads.size(), sha(payloads), &out, &error));
    EXPECT_EQ(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    // A volume shorter than 17 sectors.
    const std::string small = raw_disc(16, 16);
    modrt_write(dir / "small.bin", small);
    EXPECT_FALSE(mod_verify_disc_donor(dir / "small.bin", "psx-disc", 16 * 2048, sha(user), &out, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
