// Diagnostic lines: every line the runtime prints starts with "quorvanix: "
// (or "quorvanix runtime: "); fatal start-up errors print "FATAL: " and end
// the process with exit code 1.
#pragma once
#include <cstdarg>

// Makes stdout and stderr line-buffered; called first thing in main.
void log_init_streams();

// "quorvanix: <text>\n" on stdout / stderr.
void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "quorvanix runtime: <text>\n" on stdout.
void log_runtime(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints "FATAL: <text>" on stderr and exits with code 1.
[[noreturn]] void log_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines of one kind that a damaged file may repeat thousands of times (one
// per entry left out): the first `shown` go to stderr as they come, the rest
// are only counted, and `finish` prints one line with that count. Not
// thread-safe; one instance per load.
struct LogRepeats {
    const char *prefix;  // put before every line, e.g. "[xlate] "
    int shown = 5;
    int count = 0;

    explicit LogRepeats(const char *p, int first = 5) : prefix(p), shown(first) {}
    void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // "<prefix>... and <n> more <what> ignored" when more than `shown` were
    // noted; counting starts over.
    void finish(const char *what);
};
