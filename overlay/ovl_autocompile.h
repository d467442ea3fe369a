// Live autocompile: runs the overlay compile command as a child process
// while the game plays, reads its announcements and registers each library
// it publishes (at most one per frame), with back-off after failed runs.
// The command is an argument vector, never shell text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OvlCompileProvider {
    const char *name;
    bool (*configured)();
    bool (*request)();
    bool (*busy)();
    void (*poll)();
};
// Null until the toolchain worker installs the provider.
const OvlCompileProvider *ovl_active_provider();
void ovl_provider_install(int install);

// Splits configured command text into an argument vector: words separated
// by blanks, "double" and 'single' quotes group, a backslash outside single
// quotes takes the next character literally. No variable, glob or command
// expansion ever happens. False (with a reason) on an unterminated quote
// or an empty result.
bool ovl_split_command(const std::string &text, std::vector<std::string> *argv, std::string *why);

void ovl_autocompile_set_child_paths(const std::string &cache_root, const std::string &store_path);
// Stores the command (after the length and program checks); an empty
// vector unconfigures.
void ovl_autocompile_configure(const std::vector<std::string> &argv, const std::string &cwd);
bool ovl_autocompile_configured();
bool ovl_autocompile_request();
bool ovl_autocompile_busy();
// 1 while the installed compile provider runs a compile (dynamic
// resolution holds meanwhile); 0 without a provider.
int overlay_compile_busy();
void ovl_autocompile_drain_published();
// Ends a running child (its whole process group) and the threads, dropping
// prepared libraries that were not registered yet.
void ovl_autocompile_stop();

void ovl_autocompile_degrade(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *ovl_autocompile_degraded_reason();  // null when not degraded
size_t ovl_autocompile_status_json(char *buffer, size_t size);
size_t ovl_json_escape(char *out, size_t capacity, const char *text, size_t length);

// A run longer than this is killed and counted as failed (0 = no limit).
void ovl_autocompile_set_timeout_ms(int64_t ms);
// With it on, the frame poll waits for a running compile to finish and its
// libraries to be prepared (deterministic whole-program tests).
void ovl_autocompile_set_wait(int on);

struct OvlAutocompileStats {
    uint32_t runs, fails, rescans, consecutive_fails, shard_ok, shard_fail, shard_skipped, protocol_errors,
        load_failures, published, timeouts;
    int last_exit;
    int state;  // 0 idle, 1 running, 2 done
    bool result_seen;
};
OvlAutocompileStats ovl_autocompile_stats();
std::string ovl_autocompile_output_tail();
void ovl_autocompile_reset();  // tests
// Clock of the retry time (tests inject their own), in milliseconds.
extern uint64_t (*ovl_autocompile_now_ms)();
