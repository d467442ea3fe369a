// The demo with an example mod package installed into its own mods folder:
// the guarded patch of demo.turn-labels changes the title screen's control
// line from "L1/R1" to "L2/R2" in guest memory and in the picture, and is
// written again after a state load; with a guard that does not match the
// executable the plan is refused, the refusal names the address, and the
// demo draws its own text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "base/sha256.h"
#include "modpkg/manager.h"
#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"

#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

const std::string kOriginal = "STICK/ARROWS MOVE  L1/R1 TURN";
const std::string kPatched = "STICK/ARROWS MOVE  L2/R2 TURN";

std::string hex_of(const std::string &s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The SHA-256 of some bytes as 64 lowercase hex digits.
std::string hex_of_sha256(const std::string &bytes) {
    return host_sha256_text(bytes.data(), bytes.size());
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2];
    }
};

bool load_png(const fs::path &p, Picture *out) {
    int w = 0, h = 0, n = 0;
    unsigned char *data = stbi_load(p.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    out->width = w;
    out->height = h;
    out->px.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return true;
}

class ModProgram : public ::testing::Test {
protected:
    int port = 0;
    unsigned runs = 0;
    std::string request(const std::string &line, int timeout_ms = 20000) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, timeout_ms, &reply, &error)) << line << ": " << error;
        return reply;
    }
    long frame() { return std::stol("0" + dbg_json_member(request("frame"), "frame")); }
    void wait_frame(long until) {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (frame() < until && std::chrono::steady_clock::now() < by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string read_text(uint32_t address, size_t length = kOriginal.size()) {
        char line[160];
        std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%zu}", address,
                      length);
        return dbg_json_member(request(line), "hex");
    }
    // The demo's stage word in its status block.
    uint32_t stage() {
        const std::string hex = read_text(0x801F0030u, 4);
        if (hex.size() != 8) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16));
        return v;
    }

    // Waits until the first attract level has read its map into the level
    // buffer, then a few frames for the HUD; returns what the buffer holds
    // (as hex), or what it held last when the level never came.
    std::string read_level_one(uint32_t level_buffer, size_t size) {
        std::string level_read;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
        while (std::chrono::steady_clock::now() < by) {
            if (stage() == 20) {
                level_read = read_text(level_buffer, size);
                if (level_read.rfind(hex_of("; Level 1"), 0) == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        wait_frame(frame() + 20);
        return level_read;
    }

    // Installs the example archive into the installation's own mods folder
    // the way the launcher does, and returns the guarded text's address.
    uint32_t install_example(const ProgramInstall &install, const std::string &package = "demo.turn-labels") {
        PackageManager manager;
        pkg_manager_init(&manager, install.dir / "mods");
        std::string id, version, error;
        EXPECT_TRUE(pkg_install(manager, fs::path(QV_BIN_DIR) / "mods/examples" / (package + ".zip"), &id, &version,
                                &error))
            << error;
        if (package != "demo.turn-labels") return 0;
        EXPECT_TRUE(pkg_manager_scan(manager, &error)) << error;
        const PackageManifest *m = pkg_manager_selected_manifest(manager, "demo.turn-labels");
        if (!m || m->patches.empty()) return 0;
        return uint32_t(m->patches[0].address);
    }

    // Runs the demo headless until its title screen shows, takes a picture
    // of the display and calls `inspect` while it runs; then ends it.
    // `extra` goes on the command line after the game and port.
    ProgramRun run_demo(const ProgramInstall &install, const fs::path &shot, const std::function<void()> &inspect,
                        const std::function<void()> &until = {}, const std::vector<std::string> &extra = {}) {
        port = dbg_client_unused_port(41u + 5u * runs++);
        // The tests' short title wait: the runs that wait for the attract
        // mode's first level keep their timing.
        program_demo_short_title(install.dir);
        auto child = std::async(std::launch::async, [&] {
            std::vector<std::string> args{"--headless", "--game", (fs::path(QV_BIN_DIR) / "game.toml").string(),
                                          "--debug-port", std::to_string(port)};
            args.insert(args.end(), extra.begin(), extra.end());
            return program_run(install.exe, args, install.dir, {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"},
                               120000 * kSlow);
        });
        std::string reply, error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
               std::chrono::steady_clock::now() < deadline &&
               child.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        }
        // The title screen with its control line, half a second on: CROSS
        // skips the intro movie as a player skips it (the title starts the
        // game only on START).
        if (until) {
            until();
        } else {
            DemoDriver demo(port, kSlow);
            EXPECT_TRUE(demo.reach(kDemoStageTitle, kDemoPadCross, 60)) << "no title screen";
            demo.wait_frames(30);
        }
        // The picture lands in the program's diagnostics folder.
        std::string sr = request("{\"cmd\":\"screenshot_file\",\"path\":\"" + shot.filename().string() + "\"}");
        const bool shot_taken = dbg_json_member(sr, "ok") == "true";
        inspect();
        request("{\"cmd\":\"quit\"}");
        ProgramRun r = child.get();
        EXPECT_TRUE(shot_taken) << sr << "\n" << r.out << r.err;
        EXPECT_FALSE(r.timed_out) << r.out << r.err;
        return r;
    }
};

// The control line's band of the title picture: the columns where the two
// pictures differ.
std::vector<int> differing_columns(const Picture &a, const Picture &b, int y0, int y1) {
    std::vector<int> cols;
    for (int x = 0; x < std::min(a.width, b.width); ++x) {
        bool differs = false;
        for (int y = y0; y < y1 && !differs; ++y) differs = a.at(x, y) != b.at(x, y);
        if (differs) cols.push_back(x);
    }
    return cols;
}

TEST_F(ModProgram, TurnLabelsPatchChangesTheTitleAndSurvivesAStateLoad) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.turn-labels.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const uint32_t address = install_example(install);
    ASSERT_NE(address, 0u);

    const fs::path patched_shot = install.dir / "diagnostics" / "patched.png";
    std::string after_load;
    const ProgramRun patched = run_demo(install, patched_shot, [&] {
        EXPECT_EQ(read_text(address), hex_of(kPatched));
        // The content check fingerprinted the disc: its counter says so.
        const std::string counters = request("{\"cmd\":\"mod_counters\"}");
        EXPECT_NE(counters.find("\"counters\":[{\"name\":\"startup.disc_hash\",\"count\":"), std::string::npos)
            << counters;
        // A state saved with the patch in memory, loaded again: the plan is
        // checked and written again.
        EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":1}"), "ok"), "true");
        wait_frame(frame() + 10);
        EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":1}"), "ok"), "true");
        wait_frame(frame() + 10);
        after_load = read_text(address);
    });
    EXPECT_NE(patched.out.find("quorvanix: applied mod plan "), std::string::npos) << patched.out << patched.err;
    EXPECT_NE(patched.out.find("quorvanix: reapplied mod plan "), std::string::npos) << patched.out << patched.err;
    EXPECT_EQ(after_load, hex_of(kPatched));

    // The same package with a guard byte the executable does not hold.
    const fs::path manifest = install.dir / "mods/installed/demo.turn-labels/1.0.0/manifest.toml";
    ASSERT_TRUE(fs::exists(manifest));
    std::string text = program_read_file(manifest);
    const size_t at = text.find(hex_of(kOriginal));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 2, "54");  // 'T' where the executable has 'S'
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
    const fs::path plain_shot = install.dir / "diagnostics" / "plain.png";
    const ProgramRun refused = run_demo(install, plain_shot, [&] { EXPECT_EQ(read_text(address), hex_of(kOriginal)); });
    char line[200];
    std::snprintf(line, sizeof line, " rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n", address);
    EXPECT_NE(refused.err.find("quorvanix: mod plan "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(line), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("quorvanix: applied mod plan "), std::string::npos) << refused.out;

    // QV_KEEP_SHOT=<folder> keeps both pictures for a look at them.
    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(patched_shot, fs::path(keep) / "mod_patched.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(plain_shot, fs::path(keep) / "mod_plain.png", fs::copy_options::overwrite_existing, ec);
    }
    Picture a, b;
    ASSERT_TRUE(load_png(patched_shot, &a));
    ASSERT_TRUE(load_png(plain_shot, &b));
    ASSERT_EQ(a.width, 320);
    ASSERT_EQ(a.height, 240);
    ASSERT_EQ(b.width, a.width);
    // The control line (rows 210..222): the pictures differ only under the
    // two digits, the "L" and "/R" and the rest of the line are the same.
    const std::vector<int> cols = differing_columns(a, b, 210, 222);
    ASSERT_FALSE(cols.empty()) << "the patched digits are not drawn";
    EXPECT_GE(cols.front(), 190);
    EXPECT_LE(cols.back(), 250);
    EXPECT_LT(cols.size(), 20u) << "only two glyphs differ";
}

// The example names the buttons that turn, and those are the ones that do:
// with the package (its default 2) holding L2 turns the level's camera and
// L1 does nothing; without it, L1 turns and L2 does nothing. The camera's
// heading is the demo's status word 4.
TEST_F(ModProgram, TurnLabelsMovesTurningToTheButtonsTheTitleNames) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.turn-labels.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    constexpr uint32_t kL2 = 0x0100, kL1 = 0x0400;
    struct Case {
        bool installed;
        uint32_t turns, idle;
    };
    for (const Case c : {Case{true, kL2, kL1}, Case{false, kL1, kL2}}) {
        SCOPED_TRACE(c.installed ? "with demo.turn-labels" : "without it");
        ProgramInstall install(true);
        if (c.installed) {
            ASSERT_NE(install_example(install), 0u);
        }
        long moved_idle = -1, moved_turning = -1;
        auto heading = [&] {
            const std::string hex = read_text(0x801F0040u, 4);
            return hex.size() == 8 ? long(std::stoul(hex.substr(2, 2) + hex.substr(0, 2), nullptr, 16)) : -1L;
        };
        // Holds `buttons` for 20 frames: how far the camera turned (0..2048).
        auto turn_by = [&](uint32_t buttons) {
            const long before = heading();
            request("{\"cmd\":\"press\",\"buttons\":" + std::to_string(0xFFFFu & ~buttons) + ",\"frames\":20}");
            wait_frame(frame() + 30);
            const long after = heading();
            if (before < 0 || after < 0) return -1L;
            const long d = (after - before + 4096) % 4096;
            return std::min(d, 4096 - d);
        };
        const fs::path shot = install.dir / "diagnostics" / "level.png";
        const ProgramRun r = run_demo(
            install, shot,
            [&] {
                moved_idle = turn_by(c.idle);
                moved_turning = turn_by(c.turns);
            },
            [&] {
                DemoDriver demo(port, kSlow);
                ASSERT_TRUE(demo.reach(kDemoStageLevel1, kDemoPadStart, 60)) << "no level";
                demo.wait_frames(30);
            });
        EXPECT_EQ(moved_idle, 0) << r.out << r.err;
        // 20 frames at 40 steps a frame.
        EXPECT_GE(moved_turning, 400) << r.out << r.err;
    }
}

// The player switches the package off after a patched run and starts the
// game again: the executable runs as shipped, its control line reads
// "L1/R1" in memory and on screen exactly as in an installation that never
// had the package, and no plan is applied.
TEST_F(ModProgram, TurnLabelsSwitchedOffAndRestartedShowsTheOriginal) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.turn-labels.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true), plain(true);
    const uint32_t address = install_example(install);
    ASSERT_NE(address, 0u);

    std::string text;
    const fs::path on_shot = install.dir / "diagnostics" / "on.png";
    const ProgramRun on = run_demo(install, on_shot, [&] { text = read_text(address); });
    EXPECT_EQ(text, hex_of(kPatched));
    EXPECT_NE(on.out.find("quorvanix: applied mod plan "), std::string::npos) << on.out << on.err;

    {
        // Its one feature off in the player's selection, as the Mods view's
        // switch leaves it.
        PackageManager manager;
        pkg_manager_init(&manager, install.dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_manager_set_feature_enabled(manager, "demo.turn-labels", "labels", false, &error)) << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    const fs::path off_shot = install.dir / "diagnostics" / "off.png";
    const ProgramRun off = run_demo(install, off_shot, [&] { text = read_text(address); });
    EXPECT_EQ(text, hex_of(kOriginal));
    EXPECT_EQ(off.out.find("quorvanix: applied mod plan "), std::string::npos) << off.out;
    EXPECT_EQ(off.err.find("quorvanix: mod plan "), std::string::npos) << "no plan is checked: " << off.err;

    const fs::path plain_shot = plain.dir / "diagnostics" / "plain.png";
    run_demo(plain, plain_shot, [&] { text = read_text(address); });
    EXPECT_EQ(text, hex_of(kOriginal));

    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(on_shot, fs::path(keep) / "mod_switched_on.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(off_shot, fs::path(keep) / "mod_switched_off.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(plain_shot, fs::path(keep) / "mod_never_installed.png", fs::copy_options::overwrite_existing,
                      ec);
    }
    Picture a, b, c;
    ASSERT_TRUE(load_png(on_shot, &a));
    ASSERT_TRUE(load_png(off_shot, &b));
    ASSERT_TRUE(load_png(plain_shot, &c));
    ASSERT_EQ(a.width, 320);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(c.width, a.width);
    // The control line (rows 210..222): switched off it is the line of the
    // installation without the package, and differs from the patched run
    // under the two digits only.
    EXPECT_TRUE(differing_columns(b, c, 210, 222).empty()) << "the switched-off line is not the shipped one";
    const std::vector<int> cols = differing_columns(a, b, 210, 222);
    ASSERT_FALSE(cols.empty()) << "the switched-off run still draws the patched digits";
    EXPECT_GE(cols.front(), 190);
    EXPECT_LE(cols.back(), 250);
    EXPECT_LT(cols.size(), 20u);
}

// The turn-labels package declared isolated: states taken with it carry
// the content's scope in their file names. Saved over the debug server with
// the package on, the state is not there for the session without it, whose
// load of that slot is refused (the game goes on as it was); a state that
// session saves loads in the next session without mods.
TEST_F(ModProgram, AStateSavedWithAnIsolatedModIsRefusedWithoutIt) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.turn-labels.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const uint32_t address = install_example(install);
    ASSERT_NE(address, 0u);
    const fs::path manifest = install.dir / "mods/installed/demo.turn-labels/1.0.0/manifest.toml";
    std::string text = program_read_file(manifest);
    const size_t at = text.find("\n[[target]]");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "\nsave_compatibility = \"isolated\"\n");
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;

    // A save or load staged over the debug server, served at the guest's
    // next safe point: the status's generation moves on when it is done.
    auto state_op = [this](const char *op, int slot) {
        const std::string before = dbg_json_member(request("{\"cmd\":\"savestate_status\"}"), "generation");
        char line[96];
        std::snprintf(line, sizeof line, "{\"cmd\":\"savestate\",\"op\":\"%s\",\"slot\":%d}", op, slot);
        EXPECT_EQ(dbg_json_member(request(line), "ok"), "true") << line;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20 * kSlow);
        std::string status;
        while (std::chrono::steady_clock::now() < by) {
            status = request("{\"cmd\":\"savestate_status\"}");
            if (dbg_json_member(status, "generation") != before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return dbg_json_member(status, "last_ok");
    };
    auto state_files = [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(install.dir))
            if (e.path().extension() == ".pst") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto set_labels = [&](bool on) {
        PackageManager manager;
        pkg_manager_init(&manager, install.dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_manager_set_feature_enabled(manager, "demo.turn-labels", "labels", on, &error)) << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    };

    std::string saved_ok, read_back;
    const ProgramRun with = run_demo(install, install.dir / "diagnostics" / "with.png", [&] {
        read_back = read_text(address);
        saved_ok = state_op("save", 1);
    });
    EXPECT_EQ(read_back, hex_of(kPatched));
    EXPECT_EQ(saved_ok, "1") << with.err;
    const std::vector<std::string> after_save = state_files();
    ASSERT_EQ(after_save.size(), 1u) << with.err;
    const std::regex scoped("state_[0-9A-F]{8}.*_mods_[0-9a-f]{64}_slot01\\.pst");
    EXPECT_TRUE(std::regex_match(after_save[0], scoped)) << after_save[0];

    set_labels(false);
    std::string refused_ok, saved2_ok;
    const ProgramRun without = run_demo(install, install.dir / "diagnostics" / "without.png", [&] {
        refused_ok = state_op("load", 1);
        wait_frame(frame() + 10);
        read_back = read_text(address);
        saved2_ok = state_op("save", 2);
    });
    EXPECT_EQ(refused_ok, "0") << without.err;
    EXPECT_EQ(read_back, hex_of(kOriginal)) << "the refused load left the game as it was";
    // The slot's name in this session has no scope, and no file is there.
    const std::regex missing("boot_state: reject — missing [^\n]*/state_[0-9A-F]{8}[^\n/]*_slot01\\.pst\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(without.err, m, missing)) << without.err;
    EXPECT_EQ(m.str().find("_mods_"), std::string::npos) << m.str();
    EXPECT_NE(without.err.find("savestate: LOAD FAILED slot 1 "), std::string::npos) << without.err;
    EXPECT_EQ(saved2_ok, "1") << without.err;

    std::string loaded_ok;
    const ProgramRun again = run_demo(install, install.dir / "diagnostics" / "again.png", [&] {
        loaded_ok = state_op("load", 2);
        wait_frame(frame() + 10);
        read_back = read_text(address);
    });
    EXPECT_EQ(loaded_ok, "1") << again.err;
    EXPECT_NE(again.err.find("savestate: LOADED slot 2 "), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("LOAD FAILED"), std::string::npos) << again.err;
    EXPECT_EQ(read_back, hex_of(kOriginal));
    // Both sessions' states side by side: the isolated one and the plain one.
    const std::vector<std::string> files = state_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].find("_mods_"), std::string::npos) << files[1];
    EXPECT_NE(files[1].find("_slot02.pst"), std::string::npos) << files[1];
}

// The address of one of the demo's variables, from its link map.
uint32_t demo_symbol(const std::string &section) {
    std::ifstream in(QV_DEMO_MAP);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(section);
        if (at == std::string::npos || line.find_first_not_of(' ', at + section.size()) == std::string::npos) continue;
        if (line.compare(at, section.size() + 1, section + " ") != 0) continue;
        const size_t x = line.find("0x", at);
        if (x != std::string::npos) return uint32_t(std::stoul(line.substr(x + 2, 8), nullptr, 16));
    }
    return 0;
}

// The leftmost column of the HUD's gem-count text in the band's rows, or
// -1: the text is near white, the scene under the band is darkened.
int hud_count_left(const Picture &p) {
    for (int x = 160; x < p.width; ++x)
        for (int y = 4; y < 16; ++y) {
            const uint32_t c = p.at(x, y);
            const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            if (r >= 0xE0 && g >= 0xE0 && b >= 0x80) return x;
        }
    return -1;
}

// The level-remix package replaces LEVEL1.DAT in place on the disc: the
// demo reads the remixed text through the CD-ROM into its level buffer and
// counts 12 gems on the HUD where the stock level has 8.
TEST_F(ModProgram, LevelRemixReplacesTheLevelFileAsTheDriveReadsIt) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.level-remix.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    const uint32_t level_buffer = demo_symbol(".bss.data_buf");
    ASSERT_NE(level_buffer, 0u) << "no level buffer in " << QV_DEMO_MAP;
    ProgramInstall remixed(true), plain(true);
    install_example(remixed, "demo.level-remix");
    const std::string payload = program_read_file(remixed.dir / "mods/installed/demo.level-remix/1.0.0/LEVEL1.DAT");
    ASSERT_GT(payload.size(), 100u);

    // Until the first attract level has read its map; then a few frames for
    // the HUD.
    std::string level_read;
    auto until_level = [&] { level_read = read_level_one(level_buffer, payload.size()); };
    const fs::path remixed_shot = remixed.dir / "diagnostics" / "remixed.png";
    const ProgramRun r = run_demo(remixed, remixed_shot, [] {}, until_level);
    EXPECT_EQ(level_read, hex_of(payload)) << r.out << r.err;
    const std::string remixed_read = level_read;

    const fs::path plain_shot = plain.dir / "diagnostics" / "plain.png";
    run_demo(plain, plain_shot, [] {}, until_level);
    ASSERT_EQ(level_read.size(), remixed_read.size());
    EXPECT_NE(level_read, remixed_read) << "the stock level is read without the package";

    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(remixed_shot, fs::path(keep) / "mod_remixed.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(plain_shot, fs::path(keep) / "mod_level_plain.png", fs::copy_options::overwrite_existing, ec);
    }
    Picture a, b;
    ASSERT_TRUE(load_png(remixed_shot, &a));
    ASSERT_TRUE(load_png(plain_shot, &b));
    ASSERT_EQ(a.width, b.width);
    // The gem count is drawn right-aligned in its own colour at the top
    // right: "GEMS n/12" is one 8-pixel glyph wider than "GEMS n/8".
    const int left_remixed = hud_count_left(a), left_plain = hud_count_left(b);
    ASSERT_GT(left_plain, 160) << "no gem count on the plain HUD";
    EXPECT_EQ(left_remixed, left_plain - 8);
}

// A level-remix payload longer than the level file it stands in for: the
// overlay's stock range then runs past the file's bytes on the disc, whose
// digest the package names, so the content check refuses the plan with the
// overlay's name before the game starts, and the player's disc is not
// touched.
TEST_F(ModProgram, AnOverlayPayloadLongerThanTheFileItReplacesIsRefused) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.level-remix.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    const fs::path stock = fs::path(QV_BIN_DIR) / "demo.bin";
    const std::string stock_before = program_read_file(stock);
    ASSERT_FALSE(stock_before.empty());
    // One byte more (into the rest of the file's last sector) and a whole
    // sector more (into the next file's sectors).
    for (size_t extra : {size_t(1), size_t(2048)}) {
        SCOPED_TRACE(extra);
        ProgramInstall install(true);
        install_example(install, "demo.level-remix");
        const fs::path folder = install.dir / "mods/installed/demo.level-remix/1.0.0";
        std::string payload = program_read_file(folder / "LEVEL1.DAT");
        ASSERT_GT(payload.size(), 100u);
        const std::string old_digest = hex_of_sha256(payload);
        payload.append(extra, ';');
        std::ofstream(folder / "LEVEL1.DAT", std::ios::binary | std::ios::trunc) << payload;
        // The manifest names the longer payload's own digest, so the
        // package reads as a consistent one; the stock digest stays that of
        // the level file.
        std::string manifest = program_read_file(folder / "manifest.toml");
        const size_t at = manifest.find("sha256 = \"" + old_digest + "\"");
        ASSERT_NE(at, std::string::npos) << manifest;
        manifest.replace(at + 10, 64, hex_of_sha256(payload));
        std::ofstream(folder / "manifest.toml", std::ios::binary | std::ios::trunc) << manifest;

        // The game starts without the package, which is named with its
        // reason, and plays on.
        long played = 0;
        // It plays on to frame 200 (no button pressed, the intro movie whole).
        const ProgramRun r = run_demo(install, install.dir / "diagnostics" / "refused.png", [&] { played = frame(); },
                                      [&] { wait_frame(200); });
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_GE(played, 200) << r.out << r.err;
        EXPECT_NE(r.err.find("quorvanix: mod package demo.level-remix refused for this run: demo.level-remix/remix: "
                             "stock overlay range checksum failed\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("quorvanix: applied mod plan "), std::string::npos) << r.out;
    }
    EXPECT_TRUE(program_read_file(stock) == stock_before) << "the player's disc is never written";
}

// A bad selection costs only the bad package: the gem hunt installed
// without the level remix it needs, and a state.toml whose value has the
// wrong type. The demo starts, plays, names the refused package and its
// reason, and still applies the turn-labels patch; the player's file is
// left as it was.
TEST_F(ModProgram, ABadSelectionStartsTheGameWithoutTheRefusedPackage) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.gem-hunt.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const uint32_t address = install_example(install);
    ASSERT_NE(address, 0u);
    install_example(install, "demo.gem-hunt");
    const fs::path state = install.dir / "mods/state.toml";
    const std::string broken =
        "format_version = 2\n[[feature]]\npackage_id = \"demo.turn-labels\"\nid = \"labels\"\nenabled = \"yes\"\n";
    std::ofstream(state, std::ios::binary | std::ios::trunc) << broken;
    std::string text;
    long played = 0;
    // It plays on to frame 200 (no button pressed, the intro movie whole).
    const ProgramRun r = run_demo(
        install, install.dir / "diagnostics" / "bad-selection.png",
        [&] {
            text = read_text(address);
            played = frame();
        },
        [&] { wait_frame(200); });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_GE(played, 200);
    EXPECT_EQ(text, hex_of(kPatched)) << "the package that is fine still applies";
    EXPECT_NE(r.err.find("quorvanix: mod selection cannot be read; this run uses the default selection: " +
                         state.string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quorvanix: mod package demo.gem-hunt refused for this run: demo.gem-hunt/hunt requires "
                         "demo.level-remix/remix, but package demo.level-remix is not in this build's mod catalog; "
                         "demo.gem-hunt requires enabled package demo.level-remix\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quorvanix: starting without 1 refused mod package(s)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("quorvanix: applied mod plan "), std::string::npos) << r.out;
    EXPECT_EQ(program_read_file(state), broken);
    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(install.dir / "diagnostics" / "bad-selection.png", fs::path(keep) / "mod_bad_selection.png",
                      fs::copy_options::overwrite_existing, ec);
    }
}

// The level-remix package on the demo's disc made into a compressed (CHD)
// image: the content check hashes the overlay's stock range from the
// image's sectors, and the demo reads the remixed level through the
// CD-ROM from it; the same image without the package gives the stock level.
TEST_F(ModProgram, LevelRemixReachesTheGameThroughACompressedDiscImage) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.level-remix.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    if (!fs::exists("/usr/bin/chdman")) GTEST_SKIP() << "chdman (mame-tools) is not installed";
    const uint32_t level_buffer = demo_symbol(".bss.data_buf");
    ASSERT_NE(level_buffer, 0u) << "no level buffer in " << QV_DEMO_MAP;
    ProgramInstall remixed(true), plain(true);
    install_example(remixed, "demo.level-remix");
    const std::string payload = program_read_file(remixed.dir / "mods/installed/demo.level-remix/1.0.0/LEVEL1.DAT");
    ASSERT_GT(payload.size(), 100u);
    const fs::path chd = remixed.dir / "demo.chd";
    const ProgramRun made = program_run("/usr/bin/chdman",
                                        {"createcd", "-i", (fs::path(QV_BIN_DIR) / "demo.cue").string(), "-o",
                                         chd.string()},
                                        remixed.dir, {}, 60000);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    std::string level_read;
    auto until_level = [&] { level_read = read_level_one(level_buffer, payload.size()); };
    // The drive's disc: the image from the command line, a copy of the
    // game's first disc (it boots that disc's serial), mounted as disc 1 in
    // that disc's slot.
    std::string disc_state;
    auto disc_of_run = [&] { disc_state = request("{\"cmd\":\"disc_select\"}"); };
    const std::string chd_mounted = "\"selected\":1,\"discs\":[\"" + chd.string() + "\"";
    const fs::path remixed_shot = remixed.dir / "diagnostics" / "remixed.png";
    const ProgramRun r = run_demo(remixed, remixed_shot, disc_of_run, until_level, {"--disc", chd.string()});
    EXPECT_EQ(level_read, hex_of(payload)) << r.out << r.err;
    EXPECT_NE(disc_state.find(chd_mounted), std::string::npos) << disc_state;
    EXPECT_NE(disc_state.find("\"has_disc\":true"), std::string::npos) << disc_state;
    EXPECT_NE(r.out.find("quorvanix: multi-disc roster: 2 discs, disc 1 mounted\n"), std::string::npos) << r.out;
    const std::string remixed_read = level_read;

    const fs::path plain_shot = plain.dir / "diagnostics" / "plain.png";
    const ProgramRun p = run_demo(plain, plain_shot, disc_of_run, until_level, {"--disc", chd.string()});
    EXPECT_NE(disc_state.find(chd_mounted), std::string::npos) << disc_state;
    ASSERT_EQ(level_read.size(), remixed_read.size()) << p.out << p.err;
    EXPECT_NE(level_read, remixed_read) << "the stock level is read without the package";

    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(remixed_shot, fs::path(keep) / "mod_chd_remixed.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(plain_shot, fs::path(keep) / "mod_chd_plain.png", fs::copy_options::overwrite_existing, ec);
    }
    Picture a, b;
    ASSERT_TRUE(load_png(remixed_shot, &a));
    ASSERT_TRUE(load_png(plain_shot, &b));
    const int left_remixed = hud_count_left(a), left_plain = hud_count_left(b);
    ASSERT_GT(left_plain, 160) << "no gem count on the plain HUD";
    EXPECT_EQ(left_remixed, left_plain - 8) << "GEMS n/12 is one glyph wider than GEMS n/8";
}

// The derived-disc package rebuilds the whole disc from its delta through
// xdelta3: the rebuilt image is made once in the mods folder's cache and
// mounted in place of the player's disc, which stays as it was, and the
// demo reads the rebuilt first level from it.
TEST_F(ModProgram, DiscRebuildBootsTheRebuiltImage) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.disc-rebuild.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    const uint32_t level_buffer = demo_symbol(".bss.data_buf");
    ASSERT_NE(level_buffer, 0u);
    ProgramInstall install(true);
    install_example(install, "demo.disc-rebuild");
    {
        // A package without features is switched on as a whole.
        PackageManager manager;
        pkg_manager_init(&manager, install.dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_manager_set_package_enabled(manager, "demo.disc-rebuild", true, &error)) << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    const std::string level = program_read_file(install.dir / "mods/installed/demo.disc-rebuild/1.0.0/LEVEL1.DAT");
    ASSERT_GT(level.size(), 100u);
    const fs::path stock = fs::path(QV_BIN_DIR) / "demo.bin";
    const std::string stock_before = program_read_file(stock);

    std::string level_read;
    auto until_level = [&] {
        level_read.clear();
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
        while (std::chrono::steady_clock::now() < by) {
            if (stage() == 20) {
                level_read = read_text(level_buffer, level.size());
                if (level_read.rfind(hex_of("; Level 1"), 0) == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const fs::path shot = install.dir / "diagnostics" / "rebuilt.png";
    const ProgramRun r = run_demo(install, shot, [] {}, until_level);
    EXPECT_EQ(level_read, hex_of(level)) << r.out << r.err;
    EXPECT_NE(r.out.find("quorvanix: building derived disc for demo.disc-rebuild...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quorvanix: stock disc remains "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; mounting private mod cache " + (install.dir / "mods/cache").string()), std::string::npos)
        << r.out;
    size_t cached = 0;
    for (const auto &e : fs::directory_iterator(install.dir / "mods/cache")) cached += e.path().extension() == ".bin";
    EXPECT_EQ(cached, 1u) << "one rebuilt image and no temporary";
    EXPECT_TRUE(program_read_file(stock) == stock_before) << "the player's disc is never written";

    // The cached image damaged in place (its size kept): the next start
    // finds it does not hold the declared bytes, builds it again, and the
    // game reads the rebuilt level as before.
    fs::path image;
    for (const auto &e : fs::directory_iterator(install.dir / "mods/cache"))
        if (e.path().extension() == ".bin") image = e.path();
    ASSERT_FALSE(image.empty());
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24 * 2352);
        f.write(std::string(4096, '\x5A').data(), 4096);
    }
    const ProgramRun again = run_demo(install, shot, [] {}, until_level);
    EXPECT_EQ(level_read, hex_of(level)) << again.out << again.err;
    EXPECT_NE(again.out.find("quorvanix: derived-disc cache " + image.string() +
                             " does not match its declared SHA-256; rebuilding\n"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("quorvanix: building derived disc for demo.disc-rebuild...\n"), std::string::npos)
        << again.out;
}

// The program killed with SIGKILL while the derived disc is being written:
// the decoder goes with it (a stand-in that writes part of the image, then
// waits as a long decode would), and the next start removes the unfinished
// image and builds the disc with the real decoder.
TEST_F(ModProgram, AKillDuringTheDiscBuildLeavesNoDecoderAndNoDebris) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "mods/examples/demo.disc-rebuild.zip") ||
        !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin") || !fs::exists("/usr/bin/xdelta3"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    install_example(install, "demo.disc-rebuild");
    {
        PackageManager manager;
        pkg_manager_init(&manager, install.dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_manager_set_package_enabled(manager, "demo.disc-rebuild", true, &error)) << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    const fs::path pid_file = install.dir / "decoder.pid";
    const fs::path slow = install.dir / "slow-decoder";
    std::ofstream(slow) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".new'\nmv '" << pid_file.string()
                        << ".new' '" << pid_file.string() << "'\nhead -c 100000 /dev/zero > \"$7\"\nexec sleep 60\n";
    fs::permissions(slow, fs::perms::owner_all);
    program_demo_short_title(install.dir);
    std::vector<std::string> words{install.exe.string(), "--headless", "--game",
                                   (fs::path(QV_BIN_DIR) / "game.toml").string()};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"QUORVANIX_XDELTA3=" + slow.string(), "SDL_AUDIODRIVER=dummy",
                                      "HOME=" + install.dir.string(), "PATH=/usr/bin:/bin"};
    std::vector<char *> envp;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, install.dir.c_str());
    const fs::path said = install.dir / "killed-run.txt";
    posix_spawn_file_actions_addopen(&fa, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t program = -1;
    ASSERT_EQ(posix_spawn(&program, install.exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The decoder has started and written part of the image: kill the program.
    fs::path unfinished;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kSlow);
    while (std::chrono::steady_clock::now() < deadline && unfinished.empty()) {
        std::error_code ec;
        if (fs::exists(pid_file, ec))
            for (const auto &e : fs::directory_iterator(install.dir / "mods/cache", ec))
                if (e.path().filename().string().find(".tmp." + std::to_string(program)) != std::string::npos &&
                    fs::file_size(e.path(), ec) >= 100000)
                    unfinished = e.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    ASSERT_FALSE(unfinished.empty()) << "the decoder never started: " << program_read_file(said);
    const pid_t decoder = pid_t(std::stol(program_read_file(pid_file)));
    auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(decoder) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running()) << "the decoder outlived the killed program";
    if (running()) ::kill(decoder, SIGKILL);
    EXPECT_TRUE(fs::exists(unfinished));

    // The next start: the unfinished image is removed, the disc built with
    // the system's decoder, and the game runs from it.
    const ProgramRun r = run_demo(install, install.dir / "diagnostics" / "after-kill.png", [] {});
    EXPECT_NE(r.err.find("quorvanix: removed 1 unfinished derived-disc file(s) in " +
                         (install.dir / "mods/cache").string() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_NE(r.out.find("; mounting private mod cache " + (install.dir / "mods/cache").string()), std::string::npos)
        << r.out;
}

// The built-in widescreen package, switched on in the player's selection:
// its plugin sets a 16:9 display aspect, and the widescreen layer squashes
// the 4:3 geometry to fill it; without the package nothing is squashed.
TEST_F(ModProgram, WidescreenPackageWidensTheDisplay) {
    if (!fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin")) GTEST_SKIP() << "no guest content in this build";
    ASSERT_TRUE(fs::exists(fs::path(QV_BIN_DIR) / "mods/bundled/psx.enhancement.widescreen/1.0.0/manifest.toml"));
    ProgramInstall wide(true), plain(true);
    {
        // The built-in package as the installation ships it, switched on.
        const fs::path bundled = fs::path("mods/bundled/psx.enhancement.widescreen/1.0.0");
        fs::create_directories(wide.dir / bundled);
        fs::copy_file(fs::path(QV_BIN_DIR) / bundled / "manifest.toml", wide.dir / bundled / "manifest.toml");
        PackageManager manager;
        pkg_manager_init(&manager, wide.dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_manager_set_feature_enabled(manager, "psx.enhancement.widescreen", "widescreen", true, &error))
            << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    const fs::path wide_shot = wide.dir / "diagnostics" / "wide.png";
    const fs::path plain_shot = plain.dir / "diagnostics" / "plain.png";
    // The widescreen layer's own account of the projection: its squash
    // ratio and mode, as the GPU state reports them.
    std::string wide_squash, plain_squash;
    auto squash = [&](std::string *out) {
        return [this, out] {
            const std::string r = request("{\"cmd\":\"gpu_state\"}");
            const size_t at = r.find("\"squash\":");
            *out = at == std::string::npos ? r : r.substr(at, r.find(",\"nw_extra\"", at) - at);
        };
    };
    const ProgramRun w = run_demo(wide, wide_shot, squash(&wide_squash));
    EXPECT_NE(w.out.find("quorvanix: mod selected fixed display aspect 16:9\n"), std::string::npos) << w.out << w.err;
    const size_t wide_line = w.out.find("quorvanix: widescreen 16:9 (");
    ASSERT_NE(wide_line, std::string::npos) << w.out;
    EXPECT_NE(w.out.find("; engages at game entry)\n", wide_line), std::string::npos) << w.out;
    const ProgramRun p = run_demo(plain, plain_shot, squash(&plain_squash));
    EXPECT_EQ(p.out.find("quorvanix: widescreen "), std::string::npos) << p.out;
    // 4:3 geometry drawn three quarters as wide to fill 16:9.
    EXPECT_EQ(wide_squash, "\"squash\":[3,4],\"mode\":1");
    EXPECT_EQ(plain_squash, "\"squash\":[1,1],\"mode\":0");
    EXPECT_EQ(p.out.find("mod selected fixed display aspect"), std::string::npos) << p.out;
    // QV_KEEP_SHOT=<folder> keeps both title pictures for a look at them
    // (the squashed gems); whether a given frame of the title is squashed
    // is the widescreen layer's own choice, so they are not compared here.
    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(wide_shot, fs::path(keep) / "mod_wide.png", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(plain_shot, fs::path(keep) / "mod_narrow.png", fs::copy_options::overwrite_existing, ec);
    }
}

}  // namespace
