// Runs the executable as a child from a private installation folder (a
// copy of the executable, optionally with the bundled BIOS beside it), so
// a test controls every file start-up finds.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Time limits of child runs are multiplied by this: a sanitized build runs
// the program several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlow = 4;
#else
constexpr int kSlow = 1;
#endif

struct ProgramInstall {
    std::filesystem::path dir;  // the installation folder (removed at destruction)
    std::filesystem::path exe;
    explicit ProgramInstall(bool with_bios);
    // A private folder that stands for the build's own installation: the
    // executable (linked, or copied where it cannot be) and its mods folder
    // copied, every other entry beside the executable linked to the build's.
    // A run finds the bundled BIOS, game and packages as from the build, but
    // what start-up keeps beside the executable (the mods folder's
    // state.toml) stays in this folder.
    struct MirrorBuild {};
    explicit ProgramInstall(MirrorBuild);
    ~ProgramInstall();
    ProgramInstall(const ProgramInstall &) = delete;
    ProgramInstall &operator=(const ProgramInstall &) = delete;
};

struct ProgramRun {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs exe with `args`, the working folder `cwd` and the extra environment
// entries "NAME=value" (PSX_ variables of the test process are cleared).
ProgramRun program_run(const std::filesystem::path &exe, const std::vector<std::string> &args,
                       const std::filesystem::path &cwd, const std::vector<std::string> &env = {},
                       int timeout_ms = 120000);

// Asks the bundled demo run with `state_dir` as its writable-state folder
// (--memcard-dir, else the executable's folder) to end after one attract
// run, as the tests that run it to its end need: its attract_runs game
// option, in the options file the runtime reads at start-up. Without it the
// attract mode loops. A test with a game.toml of its own names its folder
// as `game_dir` (the demo's game_options.toml is put beside it) and its
// [game] id.
// It also gives the title the tests' short wait before the attract mode
// (kDemoTestTitleWait), so the runs keep the timing their frame numbers
// and time limits were chosen for.
void program_demo_single_pass(const std::filesystem::path &state_dir, const std::filesystem::path &game_dir = {},
                              const std::string &id = "SLUS-99001");

// The demo's title_wait game option the tests ask for, in tenths of a
// second (a player's title waits fifteen seconds).
constexpr int kDemoTestTitleWait = 25;

// The shortest title wait (a tenth of a second), for a test that only
// wants the first attract level soon: its frames come kDemoTitleFramesSaved
// frames earlier than with kDemoTestTitleWait (60 frames a second).
constexpr int kDemoShortestTitleWait = 1;
constexpr int kDemoTitleFramesSaved = (kDemoTestTitleWait - kDemoShortestTitleWait) * 6;

// Only the short title wait (`tenths`), for a test that lets the attract
// mode loop: the options file in the writable-state folder `state_dir`.
void program_demo_short_title(const std::filesystem::path &state_dir, const std::string &id = "SLUS-99001",
                              int tenths = kDemoTestTitleWait);

// Links the bundled demo's files of the build's program folder `bin` (its
// executable and both discs) into `dir` where `dir` has no entry of that
// name yet, so a game.toml copied there, which names them relative to its
// folder, finds them.
void program_link_demo(const std::filesystem::path &bin, const std::filesystem::path &dir);

// The guest test program discs of this build.
std::vector<std::filesystem::path> program_discs();

// A whole file as bytes (empty when it cannot be read).
std::string program_read_file(const std::filesystem::path &p);
// The little-endian word at `offset` of a RAM dump, 0 past its end.
uint32_t program_word_at(const std::string &ram, uint32_t offset);
// Checks a finished run's RAM dump (PSX_RESULT_DUMP) for a passing result
// block: every stated check made, none failed, main returned 0.
void program_expect_passing_block(const std::string &ram, const std::string &name);
