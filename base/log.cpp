#include "base/log.h"

#include <cstdio>
#include <cstdlib>

void log_init_streams() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

static void log_line(FILE *out, const char *prefix, const char *fmt, va_list ap) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::fprintf(out, "%s%s\n", prefix, buf);
}

#define LOG_FORWARD(out, prefix)                                                                   \
    va_list ap;                                                                                    \
    va_start(ap, fmt);                                                                             \
    log_line(out, prefix, fmt, ap);                                                                \
    va_end(ap)

void log_info(const char *fmt, ...) { LOG_FORWARD(stdout, "quorvanix: "); }
void log_error(const char *fmt, ...) { LOG_FORWARD(stderr, "quorvanix: "); }
void log_runtime(const char *fmt, ...) { LOG_FORWARD(stdout, "quorvanix runtime: "); }

void log_fatal(const char *fmt, ...) {
    LOG_FORWARD(stderr, "FATAL: ");
    std::fflush(stdout);
    std::exit(1);
}

void LogRepeats::note(const char *fmt, ...) {
    if (count++ >= shown) return;
    va_list ap;
    va_start(ap, fmt);
    log_line(stderr, prefix, fmt, ap);
    va_end(ap);
}

void LogRepeats::finish(const char *what) {
    if (count > shown) std::fprintf(stderr, "%s... and %d more %s ignored\n", prefix, count - shown, what);
    count = 0;
}
