// Starting external programs: always with an argument vector (never through
// a shell), each in its own process group so that the whole tree it starts
// can be ended together, with stdout and stderr captured through pipes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PlatformProcessOptions {
    // Working folder of the child; empty keeps the caller's.
    std::filesystem::path cwd;
    // Capture the child's stdout / stderr; when off the stream goes to
    // /dev/null. The child's stdin is always /dev/null.
    bool capture_stdout = true;
    bool capture_stderr = true;
    // For platform_process_run: the whole group is killed after this many
    // milliseconds; 0 waits for ever.
    int64_t timeout_ms = 0;
    // "NAME=VALUE" entries the child gets on top of the caller's
    // environment (replacing a variable of the same name). They reach the
    // child only: the caller's own environment is never changed, so no
    // setenv runs in a process whose other threads may read it.
    std::vector<std::string> env;
    // The child is killed by the kernel when this process ends, also by a
    // signal that leaves no handler a chance (kill -9), so a long writer
    // cannot outlive the program. The thread that starts it must outlive
    // the child (it is the one that waits for it).
    bool die_with_parent = false;
};

// A started child. Callers that stream its output (live compile readers)
// may read out_fd / err_fd themselves; a stream they close must be set to
// -1 before platform_process_finish, which then only reaps the child.
struct PlatformProcess {
    pid_t pid = -1; // also the process group id
    int out_fd = -1;
    int err_fd = -1;
};

struct PlatformProcessResult {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // the child's exit status, -1 when it did not exit normally
    int term_signal = 0; // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
    std::string error; // why it could not be started
};

// Starts argv[0] with the arguments exactly as given. A program name
// without a '/' is looked up in PATH (execvp rules, no shell). Signals the
// caller ignores or blocks are reset to default in the child. False with a
// reason in `error` when the program could not be started.
bool platform_process_start(const std::vector<std::string> &argv, PlatformProcess &proc,
                            std::string *error, const PlatformProcessOptions &opt = {});

// Reads the child's captured streams until both close (or the timeout, in
// ms, 0 = none, runs out: then the group is killed), reaps it and fills
// `res`. `proc` is spent afterwards.
void platform_process_finish(PlatformProcess &proc, PlatformProcessResult &res,
                             int64_t timeout_ms = 0);

// Start, then finish: one call for short-lived tools.
bool platform_process_run(const std::vector<std::string> &argv, PlatformProcessResult &res,
                          const PlatformProcessOptions &opt = {});

// Sends SIGKILL to the child's process group.
void platform_process_kill(const PlatformProcess &proc);

// Kills the process group of every child started here that has not been
// reaped yet (orderly shutdown).
void platform_process_kill_all();

// Replaces the running process with `exe` and `argv` (relaunch). Returns
// only on failure, with the reason in `error`.
bool platform_exec(const std::filesystem::path &exe, const std::vector<std::string> &argv,
                   std::string *error);
