// Child runs of the executable for the whole-program tests.
#include "tests/program_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "content/runtime/result.h"
#include "platform/process.h"

namespace fs = std::filesystem;

// Gives the whole-program tests a private folder to run the executable from, starts it there as a
// child, and reads what it leaves behind. A test builds a ProgramInstall, may write option files
// or link demo files, calls program_run, then passes the bytes of the RAM dump to
// program_expect_passing_block. Requested variables travel through the test process's own
// environment, so child runs must not overlap on several threads. The dump must be read before the
// ProgramInstall is destroyed if it lies in that folder.
extern char **environ;

namespace {
// Together with the process id this keeps folders apart, both between installs of one process and
// between test processes running in parallel.
std::atomic<int> install_counter{0};
}

ProgramInstall::ProgramInstall(bool with_bios) {
    dir = fs::temp_directory_path() /
          ("qv_program_" + std::to_string(getpid()) + "_" + std::to_string(install_counter++));
    // Process ids are reused, so a folder left by a killed run may already have this name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = dir / "quorvanix";
    fs::copy_file(QV_EXECUTABLE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    if (with_bios) {
        fs::create_directories(dir / "bios");
        fs::copy_file(fs::path(QV_BIN_DIR) / "bios" / "quorvanix.bin", dir / "bios" / "quorvanix.bin");
    }
}

ProgramInstall::ProgramInstall(MirrorBuild) {
    dir = fs::temp_directory_path() /
          ("qv_program_" + std::to_string(getpid()) + "_" + std::to_string(install_counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path bin = QV_BIN_DIR;
    exe = dir / "quorvanix";
    std::error_code ec;
    // The error_code overload turns a failed link, such as one across file systems, into the copy
    // below instead of an exception.
    fs::create_hard_link(QV_EXECUTABLE, exe, ec);
    if (ec) {
        fs::copy_file(QV_EXECUTABLE, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    }
    for (const fs::directory_entry &e : fs::directory_iterator(bin)) {
        const fs::path name = e.path().filename();
        // Already placed above; create_symlink throws when the name exists.
        if (name == "quorvanix") continue;
        if (name == "mods")
            fs::copy(e.path(), dir / name, fs::copy_options::recursive);
        else
            fs::create_symlink(e.path(), dir / name);
    }
}

void program_demo_single_pass(const fs::path &state_dir, const fs::path &game_dir, const std::string &id) {
    // The option is declared in the game_options.toml the build places
    // beside the demo's game.toml; its file is named after the [game] id.
    if (!game_dir.empty())
        fs::copy_file(fs::path(QV_BIN_DIR) / "game_options.toml", game_dir / "game_options.toml",
                      fs::copy_options::overwrite_existing);
    fs::create_directories(state_dir);
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // child can start. An empty id gives "game.options".
    std::ofstream(state_dir / ((id.empty() ? std::string("game") : id) + ".options"))
        << "format_version=1\nattract_runs=1\ntitle_wait=" << kDemoTestTitleWait << "\n";
}

void program_demo_short_title(const fs::path &state_dir, const std::string &id, int tenths) {
    fs::create_directories(state_dir);
    // Opening truncates: for the same folder and id this replaces what program_demo_single_pass
    // wrote, attract_runs included.
    std::ofstream(state_dir / (id + ".options")) << "format_version=1\ntitle_wait=" << tenths << "\n";
}

ProgramInstall::~ProgramInstall() {
    std::error_code ec;
    // An exception leaving a destructor would end the test process, hence the error_code. Symlinks
    // are removed themselves and not followed, so the build's files stay.
    fs::remove_all(dir, ec);
}

ProgramRun program_run(const fs::path &exe, const std::vector<std::string> &args, const fs::path &cwd,
                       const std::vector<std::string> &env, int timeout_ms) {
    // The child inherits the environment: drop every PSX_ switch of ours,
    // then set the requested ones.
    std::vector<std::string> names;
    // Names are collected first because unsetenv changes the array being walked.
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "PSX_", 4) == 0) names.emplace_back(*e, std::strcspn(*e, "="));
    for (const std::string &n : names) unsetenv(n.c_str());
    for (const std::string &kv : env) {
        size_t eq = kv.find('=');
        // Splits at the first '=', so a value may itself contain '='.
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    // The launcher window stays shut unless a test asks for it.
    bool with_launcher = false;
    for (const std::string &kv : env) with_launcher |= kv == "QV_WITH_LAUNCHER=1";
    // Set after the requested entries, so it overrides a PSX_NO_LAUNCHER among them.
    if (!with_launcher) setenv("PSX_NO_LAUNCHER", "1", 1);
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatformProcessOptions opt;
    opt.cwd = cwd;
    opt.timeout_ms = timeout_ms;
    PlatformProcessResult res;
    platform_process_run(argv, res, opt);
    // Names without the PSX_ prefix, such as __EGL_VENDOR_LIBRARY_FILENAMES, are not caught by the
    // clearing above and would otherwise reach the next run.
    for (const std::string &kv : env) unsetenv(kv.substr(0, kv.find('=')).c_str());
    unsetenv("PSX_NO_LAUNCHER");
    ProgramRun r;
    r.started = res.started;
    r.timed_out = res.timed_out;
    r.exit_code = res.exit_code;
    r.out = res.out;
    r.err = res.err;
    return r;
}

std::vector<fs::path> program_discs() {
    std::vector<fs::path> out;
    // The list is separated by '|' and empty items are dropped: "a.cue||b.cue" gives two paths.
    std::stringstream ss(QV_PROGRAM_DISCS);
    std::string item;
    while (std::getline(ss, item, '|'))
        if (!item.empty()) out.emplace_back(item);
    return out;
}

void program_link_demo(const fs::path &bin, const fs::path &dir) {
    for (const char *name : {"demo.exe", "demo.cue", "demo.bin", "demo2.cue", "demo2.bin"}) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as present;
        // create_symlink would throw on it.
        if (fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found) continue;
        if (fs::exists(bin / name)) fs::create_symlink(bin / name, dir / name);
    }
}

std::string program_read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t program_word_at(const std::string &ram, uint32_t offset) {
    uint32_t v = 0;
    // The sum is widened to 64 bits: offset 0xFFFFFFFE plus 4 would wrap to 2 and pass the check.
    // memcpy allows unaligned offsets.
    if (uint64_t(offset) + 4 <= ram.size()) std::memcpy(&v, ram.data() + offset, 4);
    return v;
}

void program_expect_passing_block(const std::string &ram, const std::string &name) {
    // An unreadable dump arrives as an empty string and stops here. ASSERT leaves only this
    // function; the calling test continues.
    ASSERT_GE(ram.size(), size_t(0x200000)) << name << ": RAM dump missing or short";
    const uint32_t b = QV_RESULT_PHYS;
    auto at = [&](uint32_t off) { return program_word_at(ram, b + off); };
    EXPECT_EQ(at(QV_RESULT_OFF_MAGIC), QV_RESULT_MAGIC) << name;
    EXPECT_EQ(at(QV_RESULT_OFF_VERSION), QV_RESULT_VERSION) << name;
    EXPECT_EQ(at(QV_RESULT_OFF_STATE), QV_RESULT_STATE_DONE) << name << ": the program did not finish";
    const uint32_t tests = at(QV_RESULT_OFF_TESTS);
    // Without this, a block with zero checks made and zero expected would pass the comparison
    // below.
    EXPECT_GT(tests, 0u) << name;
    EXPECT_EQ(tests, at(QV_RESULT_OFF_EXPECTED_TESTS)) << name << ": checks skipped";
    EXPECT_EQ(at(QV_RESULT_OFF_FAILURES), 0u)
        << name << ": first failing check " << at(QV_RESULT_OFF_FIRST_FAILURE) << " observed 0x" << std::hex
        << at(QV_RESULT_OFF_FAILED_OBSERVED) << " expected 0x" << at(QV_RESULT_OFF_FAILED_EXPECTED);
    EXPECT_EQ(at(QV_RESULT_OFF_EXIT_CODE), 0u) << name;
}
