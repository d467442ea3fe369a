// Live autocompile: the compile child, its protocol and the hand-over of
// published libraries to the emulation thread.
#include "overlay/ovl_autocompile.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_span.h"
#include "platform/process.h"
#include "base/env_switch.h"
#include "base/json_text.h"

namespace fs = std::filesystem;

namespace {

// Reads the monotonic clock, so a change of the system's date can't stretch or cut a time limit.
// The reader thread calls it directly; the retry delay goes through the replaceable pointer
// ovl_autocompile_now_ms.
uint64_t steady_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One published library on its way from the child to the emulation thread. `prepared` is null
// while the entry waits in published_q; the worker fills it before the entry moves to ready_q.
struct Entry {
    std::string path;
    OvlPublished *prepared = nullptr;
};

// Everything one compile run shares. request_run() starts the child and two threads: the reader
// turns output lines into published_q entries, the worker opens those and moves them to ready_q,
// and ovl_autocompile_drain_published() registers them and closes the run. Counters such as runs,
// fails, timeouts and fail_total go on across runs, while request_run() clears ok, failed, skipped
// and the error counts.
struct OvlAutocompileState {
    std::vector<std::string> argv;
    std::string cwd, cache_root, store_path;
    // Empty means not degraded. The first reason written stays until ovl_autocompile_reset().
    char degraded[600] = {};
    // Guards what the reader and worker threads share with the emulation
    // thread: the queues, the preparing/activating counts, the stop and
    // child-ended flags, the protocol counters and results, the output tail
    // and line, and the failure counters (fails, consecutive, retry_at,
    // warned, timeouts). feed(), parse_line() and clear_queues() are called
    // with it held; backoff(), activate_one() and the public functions take
    // it themselves and are never called with it held (it is not recursive).
    std::mutex lock;
    std::condition_variable cv;
    // 0 idle, 1 running, 2 child ended and its libraries handled by the worker. The worker sets 2;
    // the return to 0 happens in the drain, in stop or after a failed thread start. Atomic because
    // it is also read without the lock.
    std::atomic<int> state{0};
    uint32_t runs = 0, fails = 0, rescans = 0, consecutive = 0, timeouts = 0;
    // -1 stands for a run that was killed, could not start or has not ended yet.
    std::atomic<int> last_exit{-1};
    // Time in ovl_autocompile_now_ms() units before which no new run starts; 0 means no wait.
    uint64_t retry_at = 0;
    bool warned = false;
    uint32_t ok = 0, failed = 0, skipped = 0, fail_total = 0;
    bool result_seen = false;
    uint32_t alloc_failures = 0, load_failures = 0, protocol_errors = 0, published = 0;
    PlatformProcess proc;
    std::thread worker, reader;
    // child_ended is set by the reader as its last step, after all output was fed, so no further
    // entry can reach published_q once it is true.
    bool stop = false, child_ended = false;
    std::deque<Entry> published_q, ready_q;
    // Count the entries that are in neither queue because a thread is working on them. Without
    // them two empty queues would look like a finished run.
    int preparing = 0, activating = 0;
    // Preparation statistics of the published libraries (under the lock).
    uint32_t ready_highwater = 0, prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    uint64_t prepare_total_us = 0, prepare_max_us = 0, prepare_last_us = 0;
    std::string tail;  // last 8192 bytes of output
    std::string line;
    bool line_overflow = false;
    // Ten minutes; zero or a negative value turns the limit off.
    int64_t timeout_ms = 600000;
    bool wait_mode = false;
    bool installed = false;
};

OvlAutocompileState ovl_auto;

const OvlCompileProvider provider = {"gcc", ovl_autocompile_configured, ovl_autocompile_request,
                                     ovl_autocompile_busy, ovl_autocompile_drain_published};

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" then key=number pairs only.
bool parse_result(const std::string &line, uint32_t *ok, uint32_t *failed, uint32_t *skipped) {
    unsigned a = 0, b = 0, c = 0;
    int used = 0;
    // %n stores how many characters were read and does not count in sscanf's return value, so a
    // full match is 3. For "PSX_SHARD_RESULT ok=3 failed=1 skipped=2 ms=40", `used` is 40 and the
    // loop below checks " ms=40". The outputs are written only when the whole line passes.
    if (std::sscanf(line.c_str(), "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3) return false;
    size_t i = static_cast<size_t>(used);
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        size_t k = i;
        while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_')) ++k;
        // A key needs at least one character and an '=' right after it, so trailing prose such as
        // " in total" rejects the line.
        if (k == i || k >= line.size() || line[k] != '=') return false;
        size_t d = ++k;
        while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
        // The value needs at least one digit: "ms=" and "ms=fast" are both refused.
        if (k == d) return false;
        i = k;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// Under the lock.
void parse_line(const std::string &line) {
    uint32_t a, b, c;
    // A later valid result line replaces the numbers of an earlier one. A malformed one changes
    // nothing here and stays only in the output tail.
    if (parse_result(line, &a, &b, &c)) {
        ovl_auto.ok = a;
        ovl_auto.failed = b;
        ovl_auto.skipped = c;
        ovl_auto.result_seen = true;
        return;
    }
    static const char kPub[] = "PSX_SHARD_PUBLISHED ";
    // The size without the terminating zero. A line shorter than the prefix compares unequal, and
    // lines that match neither form are plain compiler output.
    if (line.compare(0, sizeof kPub - 1, kPub) == 0) {
        std::string path = line.substr(sizeof kPub - 1);
        if (path.empty()) return;
        // A path of 768 characters or more is dropped, not cut, and the protocol error makes the
        // whole run count as failed in the drain.
        if (path.size() >= 768) {
            ++ovl_auto.protocol_errors;
            return;
        }
        ovl_auto.published_q.push_back(Entry{path, nullptr});
        ++ovl_auto.published;
        ovl_auto.cv.notify_all();
    }
}

// Under the lock.
void feed(const char *data, size_t n) {
    // Chunks may end anywhere: the unfinished line stays in ovl_auto.line until a later call
    // brings its newline. A '\r' is left out of the line, so CRLF endings parse too, but it is
    // kept in the tail.
    for (size_t i = 0; i < n; ++i) {
        char ch = data[i];
        if (ch == '\n') {
            // An overlong line is dropped whole and counted once, since its cut-off start could
            // otherwise pass for a valid path or result.
            if (ovl_auto.line_overflow) ++ovl_auto.protocol_errors;
            else parse_line(ovl_auto.line);
            ovl_auto.line.clear();
            ovl_auto.line_overflow = false;
        } else if (ch != '\r') {
            // 1023 characters fit; the next one marks the line as overflowed and the rest is
            // ignored up to the newline.
            if (ovl_auto.line.size() >= 1023) ovl_auto.line_overflow = true;
            else ovl_auto.line.push_back(ch);
        }
    }
    ovl_auto.tail.append(data, n);
    // Drops the oldest bytes. With 8000 bytes held and 1024 new ones, 832 go from the front.
    if (ovl_auto.tail.size() > 8192) ovl_auto.tail.erase(0, ovl_auto.tail.size() - 8192);
}

// Runs from the start of the child to its reaping. This thread owns both descriptors and closes
// them, enforces the time limit, and reports the exit code and child_ended together under the
// lock.
void reader_body(int out_fd, int err_fd, pid_t pid) {
    OvlSpan child_span(OVL_SPAN_AC_CHILD);  // the child's life; its value is the exit code
    uint64_t start = steady_ms();
    // poll() ignores an entry whose descriptor is negative. Setting a closed stream to -1
    // therefore lets the other one go on alone.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buf[1024];
    bool killed = false;
    while (open_count > 0) {
        // A silent child gives no events, so the 200 ms limit on the wait is what lets a stop
        // request or the time limit be noticed.
        int wait = 200;
        int r = ::poll(fds, 2, wait);
        if (r < 0 && errno != EINTR) break;
        for (auto &p : fds) {
            // A hang-up also leads to read(): bytes still in the pipe are fetched first, and only
            // a read of 0 ends the stream.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n > 0) {
                // The lock covers just the parsing, not the poll or the read, so the emulation
                // thread never waits here for child output.
                std::lock_guard<std::mutex> g(ovl_auto.lock);
                feed(buf, static_cast<size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(p.fd);
                p.fd = -1;
                --open_count;
            }
        }
        bool stop;
        {
            std::lock_guard<std::mutex> g(ovl_auto.lock);
            stop = ovl_auto.stop;
        }
        if (!killed &&
            (stop || (ovl_auto.timeout_ms > 0 && static_cast<int64_t>(steady_ms() - start) > ovl_auto.timeout_ms))) {
            // Makes the kill and the timeout count happen once. The loop then keeps reading until
            // the streams close, so the last output still reaches the tail.
            killed = true;
            // A requested stop kills the child too but is not counted as a timeout.
            if (!stop) {
                std::lock_guard<std::mutex> g(ovl_auto.lock);
                ++ovl_auto.timeouts;
                // The leading newline ends whatever line the child had begun, so the message
                // stands on a line of its own in the tail.
                const char *msg = "\nquorvanix: overlay compile command ran over its time limit and was killed\n";
                feed(msg, std::strlen(msg));
            }
            ::kill(-pid, SIGKILL);
        }
    }
    // Only needed when poll() failed and the loop ended early; otherwise both are already -1.
    for (auto &p : fds)
        if (p.fd >= 0) ::close(p.fd);
    // The streams are closed: give the child a moment to exit, then end
    // whatever is left of its process group (the child itself stays a
    // zombie until reaped, so the group id cannot be reused meanwhile).
    for (int i = 0; i < 200; ++i) {
        // WNOWAIT looks at the exit without reaping. With WNOHANG the call also succeeds when
        // nothing has exited, so the zeroed si_pid is what tells the two apart. 200 rounds of 10
        // ms give the child about two seconds.
        siginfo_t si{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    PlatformProcess reaped;
    // Only the pid is handed over, as the streams have been read and closed above.
    reaped.pid = pid;
    PlatformProcessResult res;
    platform_process_finish(reaped, res, 0);
    int code = res.exit_code;
    child_span.set_value(static_cast<uint32_t>(killed ? -1 : code));
    std::lock_guard<std::mutex> g(ovl_auto.lock);
    // Text without a final newline is not parsed as a line and counts as a protocol error. It
    // remains in the tail, where the drain can still find a result in it.
    if (!ovl_auto.line.empty() || ovl_auto.line_overflow) {
        ++ovl_auto.protocol_errors;
        ovl_auto.line.clear();
    }
    ovl_auto.last_exit = killed ? -1 : code;
    ovl_auto.child_ended = true;
    ovl_auto.cv.notify_all();
}

// Prepares one library at a time and holds the lock except while opening the file. It ends with
// state 2 when the child is gone and nothing is left, or returns early on a stop without touching
// the state.
void worker_body() {
    std::unique_lock<std::mutex> g(ovl_auto.lock);
    for (;;) {
        ovl_auto.cv.wait(g, [] { return ovl_auto.stop || !ovl_auto.published_q.empty() || ovl_auto.child_ended; });
        if (ovl_auto.stop) return;
        if (ovl_auto.published_q.empty()) break;  // the child ended and everything is prepared
        // Waits until the emulation thread has taken and registered the previous library. So
        // ready_q holds at most one entry, and further paths wait unopened in published_q.
        ovl_auto.cv.wait(g, [] { return ovl_auto.stop || (ovl_auto.ready_q.empty() && ovl_auto.activating == 0); });
        if (ovl_auto.stop) return;
        Entry e = ovl_auto.published_q.front();
        ovl_auto.published_q.pop_front();
        // Raised under the same lock as the pop, so the entry is visible to the drain and to
        // request_run() at every moment.
        ++ovl_auto.preparing;
        g.unlock();
        OvlPublished *rec = nullptr;
        uint64_t attempt_us = 0;
        bool stopped = false;
        {
            OvlSpan span(OVL_SPAN_AC_PREPARE_IMAGE);
            // Up to three tries with 100 ms between them; a stop seen after a failed try ends the
            // loop early.
            for (int attempt = 0; attempt < 3 && !rec && !stopped; ++attempt) {
                const auto t0 = std::chrono::steady_clock::now();
                rec = ovl_publish_open(e.path);
                attempt_us = static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                        .count());
                // Counts only failures that another try can follow. A library that fails all three
                // times adds 2 to prepare_retry and 1 each to prepare_count, prepare_fail and
                // prepare_giveup.
                if (!rec && attempt < 2) {
                    std::lock_guard<std::mutex> r(ovl_auto.lock);
                    ++ovl_auto.prepare_retry;
                    stopped = ovl_auto.stop;
                }
                if (!rec && attempt < 2 && !stopped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            span.set_value(rec ? 1 : 0);
        }
        g.lock();
        --ovl_auto.preparing;
        // The time of the last attempt.
        ++ovl_auto.prepare_count;
        ovl_auto.prepare_total_us += attempt_us;
        ovl_auto.prepare_last_us = attempt_us;
        if (attempt_us > ovl_auto.prepare_max_us) ovl_auto.prepare_max_us = attempt_us;
        // The library is given up and the worker goes on with the next one. The load failure still
        // makes the run count as failed at the end.
        if (!rec) {
            ++ovl_auto.prepare_fail;
            ++ovl_auto.prepare_giveup;
            ++ovl_auto.load_failures;
            if (ovl_auto.stop) return;
            continue;
        }
        // The record is in no queue at this point, so clear_queues() would miss it and it has to
        // be discarded here.
        if (ovl_auto.stop) {
            ovl_publish_discard(rec);
            return;
        }
        e.prepared = rec;
        ovl_auto.ready_q.push_back(e);
        if (ovl_auto.ready_q.size() > ovl_auto.ready_highwater)
            ovl_auto.ready_highwater = uint32_t(ovl_auto.ready_q.size());
        ovl_auto.cv.notify_all();
    }
    // Set under the lock and followed by a wake-up because a drain in wait mode tests the state in
    // its wait condition.
    ovl_auto.state = 2;
    ovl_auto.cv.notify_all();
}

// Counts a failed run and sets the time of the next try; warns once at
// the third failure in a row. Called on the emulation thread WITHOUT
// ovl_auto.lock held: it takes the lock itself for the counters and the output
// tail the reader thread and the status share, and prints outside it.
void backoff() {
    uint32_t consecutive = 0;
    int last = -1;
    bool warn = false;
    std::string tail;
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        ++ovl_auto.fails;
        // The cap keeps the shift below inside 64 bits: at most 1000 << 30.
        if (ovl_auto.consecutive < 31) ++ovl_auto.consecutive;
        // The delay doubles with each failure in a row: 1 s, 2 s, 4 s and so on to 256 s at the
        // ninth. The tenth would give 512 s and is cut to 300 s.
        uint64_t delay = ovl_auto.consecutive <= 1 ? 1000 : 1000ull << (ovl_auto.consecutive - 1);
        if (delay > 300000) delay = 300000;
        ovl_auto.retry_at = ovl_autocompile_now_ms() + delay;
        consecutive = ovl_auto.consecutive;
        last = ovl_auto.last_exit;
        // `warned` is not cleared by a good run, so the warning is printed once until
        // ovl_autocompile_reset().
        if (!ovl_auto.warned && ovl_auto.consecutive >= 3) {
            ovl_auto.warned = true;
            warn = true;
            // The newest 8191 bytes of the output.
            tail = ovl_auto.tail.size() > 8191 ? ovl_auto.tail.substr(ovl_auto.tail.size() - 8191) : ovl_auto.tail;
        }
    }
    if (!warn) return;
    ovl_autocompile_degrade("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled "
                            "to native code, so overlay execution stays in the interpreter. Check [runtime] "
                            "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                            "working directory.",
                            consecutive, last);
    std::printf("quorvanix: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n%s%s",
                consecutive, last, tail.empty() ? "    (no output captured)\n" : tail.c_str(),
                !tail.empty() && tail.back() != '\n' ? "\n" : "");
    std::fflush(stdout);
}

// Must be called without the lock, which both threads need in order to finish. The joinable tests
// cover a reader that was never started.
void join_threads() {
    if (ovl_auto.worker.joinable()) ovl_auto.worker.join();
    if (ovl_auto.reader.joinable()) ovl_auto.reader.join();
}

// The compile child's temporary folder, "tmp" under the cache root: its
// compilers' scratch files stay on the cache's file system and go with the
// run. Empty without a cache root.
fs::path child_tmp_dir() { return ovl_auto.cache_root.empty() ? fs::path() : fs::path(ovl_auto.cache_root) / "tmp"; }

// Removes the folder with whatever a run left in it (a killed child leaves
// its files). Emulation thread, no lock held.
void clean_child_tmp() {
    const fs::path dir = child_tmp_dir();
    if (dir.empty()) return;
    // Only a folder of its own: a file or a link at the name is not ours.
    std::error_code ec;
    // symlink_status() does not follow a link, so a link at this name is left alone together with
    // its target. A missing folder also ends here.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    fs::remove_all(dir, ec);
}

// Makes the folder fresh for a run; false with the reason when something
// that is not a folder stands at its name or it cannot be made.
bool make_child_tmp(const fs::path &dir, std::string *why) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir, ec);
    // Nothing at the name is fine; only an existing thing of another kind is refused.
    if (fs::exists(st) && !fs::is_directory(st)) {
        *why = dir.string() + " is not a folder";
        return false;
    }
    clean_child_tmp();
    // create_directories() also returns false when the folder is already there, so the error code
    // decides.
    if (!fs::create_directories(dir, ec) && ec) {
        *why = dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// With ovl_auto.lock held.
void clear_queues() {
    // The records are passed on before the queues forget the pointers. Callers that end a run join
    // the threads first, so nothing is added afterwards.
    for (Entry &e : ovl_auto.published_q) ovl_publish_discard(e.prepared);
    for (Entry &e : ovl_auto.ready_q) ovl_publish_discard(e.prepared);
    ovl_auto.published_q.clear();
    ovl_auto.ready_q.clear();
}

// One ready library registered; true when there was one.
bool activate_one() {
    Entry e;
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        if (ovl_auto.ready_q.empty()) return false;
        e = ovl_auto.ready_q.front();
        ovl_auto.ready_q.pop_front();
        // Raised together with the pop: the worker must not prepare another library, nor the drain
        // close the run, while this one is being registered.
        ++ovl_auto.activating;
    }
    // Runs without the lock, so the reader can keep emptying the pipes meanwhile. A result of zero
    // or less is a load failure.
    int r = ovl_publish_load(e.prepared);
    std::lock_guard<std::mutex> g(ovl_auto.lock);
    if (r <= 0) ++ovl_auto.load_failures;
    --ovl_auto.activating;
    ++ovl_auto.rescans;
    // Wakes the worker, which waits for an empty ready_q and no activation.
    ovl_auto.cv.notify_all();
    return true;
}

}  // namespace

// Clock of the retry delay and the status. It can be replaced to move that delay without waiting;
// the reader's time limit does not use it.
uint64_t (*ovl_autocompile_now_ms)() = steady_ms;

const OvlCompileProvider *ovl_active_provider() { return ovl_auto.installed ? &provider : nullptr; }
void ovl_provider_install(int install) { ovl_auto.installed = install != 0; }

bool ovl_split_command(const std::string &text, std::vector<std::string> *argv, std::string *why) {
    argv->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside double quotes a backslash escapes only a quote or another backslash and is
        // otherwise kept; inside single quotes it is an ordinary character.
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                word.push_back(text[++i]);
            else word.push_back(c);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Tests in_word, not the length of the word, so that '' yields an empty argument while
            // a run of blanks yields none.
            if (in_word) argv->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '"' || c == '\'') quote = c;
        else if (c == '\\' && i + 1 < text.size()) word.push_back(text[++i]);
        else word.push_back(c);
    }
    if (quote) {
        if (why) *why = "unterminated quote";
        argv->clear();
        return false;
    }
    if (in_word) argv->push_back(word);
    if (argv->empty()) {
        if (why) *why = "empty command";
        return false;
    }
    return true;
}

// Takes effect at the next run. An empty path leaves its variable unset for the child, and an
// empty cache root also means no temporary folder.
void ovl_autocompile_set_child_paths(const std::string &cache_root, const std::string &store_path) {
    ovl_auto.cache_root = cache_root;
    ovl_auto.store_path = store_path;
}

// The checks after the length test only report: a missing interpreter or path leaves the command
// configured, and its runs then fail and back off.
void ovl_autocompile_configure(const std::vector<std::string> &argv, const std::string &cwd) {
    size_t total = 0;
    // One more per word for its separator: "python3" and "x.py" make 8 + 5 = 13.
    for (const std::string &a : argv) total += a.size() + 1;
    ovl_auto.cwd = cwd;
    if (total > 8191) {
        std::fprintf(stderr,
                     "quorvanix: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     total, static_cast<size_t>(8191));
        // An empty argv is the off switch that configured, request and drain test.
        ovl_auto.argv.clear();
        return;
    }
    ovl_auto.argv = argv;
    if (argv.empty()) return;
    // The interpreter must exist (a name without a slash is looked up in PATH).
    const std::string &prog = argv[0];
    std::string found;
    if (prog.find('/') != std::string::npos) {
        fs::path p = prog;
        // A relative program path is resolved from the child's working directory, not from that of
        // this process.
        if (p.is_relative() && !cwd.empty()) p = fs::path(cwd) / p;
        if (::access(p.c_str(), X_OK) == 0) found = p.string();
    } else if (const char *path = env_raw("PATH")) {
        std::string list = path;
        size_t at = 0;
        while (at <= list.size() && found.empty()) {
            size_t c = list.find(':', at);
            std::string dir = list.substr(at, c == std::string::npos ? std::string::npos : c - at);
            // After the last entry `at` moves past the end of the list, which ends the loop.
            at = c == std::string::npos ? list.size() + 1 : c + 1;
            if (dir.empty()) continue;
            std::string cand = dir + "/" + prog;
            if (::access(cand.c_str(), X_OK) == 0) found = cand;
        }
    }
    if (found.empty()) {
        ovl_autocompile_degrade("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                "will fail and overlay execution will stay in the interpreter.",
                                prog.c_str());
        std::printf("quorvanix: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run will "
                    "fail.\n",
                    prog.c_str());
    } else {
        std::printf("quorvanix: overlay autocompile interpreter: %s\n", found.c_str());
    }
    // The first "--recompiler" and the first "--runtime-include", each given
    // as the next word or after "=" in the same word.
    for (const char *option : {"--recompiler", "--runtime-include"}) {
        std::string value;
        bool seen = false;
        const std::string with_equals = std::string(option) + "=";
        // Starts at 1 because word 0 is the program. `seen` stops the search at the first use of
        // the option, even when it has no value.
        for (size_t i = 1; i < argv.size() && !seen; ++i) {
            if (argv[i] == option) {
                seen = true;
                if (i + 1 < argv.size()) value = argv[i + 1];
            } else if (argv[i].compare(0, with_equals.size(), with_equals) == 0) {
                seen = true;
                value = argv[i].substr(with_equals.size());
            }
        }
        // The option is absent or has no value, so there is no path to check.
        if (value.empty()) continue;
        fs::path v = value;
        if (v.is_relative() && !cwd.empty()) v = fs::path(cwd) / v;
        std::error_code ec;
        if (!fs::exists(v, ec)) {
            ovl_autocompile_degrade("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                    "Every compile will fail and overlay execution will stay in the interpreter. Fix "
                                    "the path in [runtime] overlay_autocompile_cmd, or build the recompiler where it "
                                    "points.",
                                    option, value.c_str(), v.string().c_str());
            std::printf("quorvanix: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                        "console.\n",
                        option, value.c_str(), v.string().c_str());
        }
    }
}

bool ovl_autocompile_configured() { return !ovl_auto.argv.empty(); }

namespace {
bool request_run();
}

bool ovl_autocompile_request() {
    OvlSpan span(OVL_SPAN_AC_REQUEST);
    // The work sits in request_run() so that the span records the outcome of each of its early
    // returns.
    const bool started = request_run();
    span.set_value(started ? 1 : 0);
    return started;
}

namespace {
// Returns true only when the child and both threads are running. A command that is not configured,
// an unfinished run or a pending retry delay refuses without counting as a failure; a failed start
// goes through backoff().
bool request_run() {
    if (ovl_auto.argv.empty() || ovl_auto.state != 0) return false;
    if (ovl_auto.retry_at && ovl_autocompile_now_ms() < ovl_auto.retry_at) return false;
    {
        // Clears the last run's results and flags before any new thread exists. A leftover `stop`
        // or `child_ended` would end the new worker at once.
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        clear_queues();
        if (ovl_auto.preparing || ovl_auto.activating) return false;
        ovl_auto.ok = ovl_auto.failed = ovl_auto.skipped = 0;
        ovl_auto.result_seen = false;
        ovl_auto.alloc_failures = ovl_auto.load_failures = ovl_auto.protocol_errors = 0;
        ovl_auto.line.clear();
        ovl_auto.line_overflow = false;
        ovl_auto.tail.clear();
        ovl_auto.child_ended = ovl_auto.stop = false;
        ovl_auto.last_exit = -1;
    }
    // The child's own variables go into its environment block: the game's
    // process, whose other threads read the environment, is left alone.
    PlatformProcessOptions opt;
    opt.cwd = ovl_auto.cwd;
    if (!ovl_auto.cache_root.empty()) opt.env.push_back("PSX_OVERLAY_CACHE_DIR=" + ovl_auto.cache_root);
    if (!ovl_auto.store_path.empty()) opt.env.push_back("PSX_OVERLAY_CAPTURES=" + ovl_auto.store_path);
    opt.env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    opt.env.push_back("PSX_OVERLAY_FLAVOR=0");
    opt.env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + ovl_arch_abi_name());
    if (const fs::path tmp = child_tmp_dir(); !tmp.empty()) {
        std::string why;
        if (make_child_tmp(tmp, &why)) {
            for (const char *name : {"TMPDIR=", "TMP=", "TEMP="}) opt.env.push_back(name + tmp.string());
        } else {
            // The child still runs, with the system's temporary folder.
            std::printf("quorvanix: overlay compile child keeps the system's temporary folder: %s\n", why.c_str());
        }
    }
    std::string err;
    PlatformProcess proc;
    if (!platform_process_start(ovl_auto.argv, proc, &err, opt)) {
        {
            std::lock_guard<std::mutex> g(ovl_auto.lock);
            std::string msg = "quorvanix: cannot start the overlay compile command: " + err + "\n";
            // Goes through the output tail, so the status and the warning show the reason like any
            // compiler message.
            feed(msg.data(), msg.size());
            ovl_auto.last_exit = -1;
        }
        backoff();  // takes ovl_auto.lock itself
        return false;
    }
    // The child runs below the game's priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(proc.pid), 10);
    ovl_auto.proc = proc;
    // Set before the threads start: the worker of a very short run could already have stored 2,
    // and a later 1 would overwrite it.
    ovl_auto.state = 1;
    ++ovl_auto.runs;
    // The std::thread constructor throws when the system can't give a thread. The child is already
    // running by then and must be ended here.
    try {
        ovl_auto.worker = std::thread(worker_body);
        ovl_auto.reader = std::thread(reader_body, proc.out_fd, proc.err_fd, proc.pid);
    } catch (...) {
        ::kill(-proc.pid, SIGKILL);
        {
            std::lock_guard<std::mutex> g(ovl_auto.lock);
            // The worker may already be waiting on the condition variable; it has to be woken
            // before it can be joined.
            ovl_auto.stop = true;
            ovl_auto.cv.notify_all();
        }
        join_threads();
        // The reader never ran, so closing the streams and reaping the child fall to this path.
        if (proc.out_fd >= 0) ::close(proc.out_fd);
        if (proc.err_fd >= 0) ::close(proc.err_fd);
        int st;
        ::waitpid(proc.pid, &st, 0);
        ovl_auto.state = 0;
        backoff();
        return false;
    }
    return true;
}
}  // namespace

// State 2 still counts as busy: the run ends only when the drain has registered its libraries and
// joined the threads.
bool ovl_autocompile_busy() { return ovl_auto.state != 0; }

int overlay_compile_busy() {
    const OvlCompileProvider *p = ovl_active_provider();
    return p && p->busy && p->busy() ? 1 : 0;
}

// Called again and again on the emulation thread. Each call registers at most one library, which
// spreads the cost, and the call that finds state 2 with nothing pending closes the run.
void ovl_autocompile_drain_published() {
    if (ovl_auto.argv.empty()) return;
    if (ovl_auto.wait_mode && ovl_auto.state != 0) {
        // Tests: wait until a library is ready or the run has finished.
        std::unique_lock<std::mutex> g(ovl_auto.lock);
        // State 2 is part of the condition because a run may end without publishing a library.
        ovl_auto.cv.wait(g, [] { return !ovl_auto.ready_q.empty() || ovl_auto.state == 2 || ovl_auto.stop; });
    }
    activate_one();
    if (ovl_auto.state != 2) return;
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        // The worker can add its last library and set state 2 just after activate_one() found the
        // queue empty. A later call then takes that library before the run is closed.
        if (!ovl_auto.published_q.empty() || !ovl_auto.ready_q.empty() || ovl_auto.preparing || ovl_auto.activating)
            return;
    }
    {
        OvlSpan span(OVL_SPAN_AC_DONE_JOIN);
        // Outside the lock, which the threads may still need. After the join the results below
        // can't change any more.
        join_threads();
    }
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        if (!ovl_auto.result_seen) {
            // Second chance for a result that did not begin a line or lacked its newline, such as
            // "done. PSX_SHARD_RESULT ok=2 failed=0 skipped=0". The last occurrence is taken, up
            // to 255 characters or the end of its line.
            size_t at = ovl_auto.tail.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string l = ovl_auto.tail.substr(at, 255);
                size_t nl = l.find('\n');
                if (nl != std::string::npos) l.resize(nl);
                uint32_t a, b, c;
                if (parse_result(l, &a, &b, &c)) {
                    ovl_auto.ok = a;
                    ovl_auto.failed = b;
                    ovl_auto.skipped = c;
                    ovl_auto.result_seen = true;
                }
            }
        }
        if (ovl_auto.result_seen) ovl_auto.fail_total += ovl_auto.failed;
    }
    ovl_auto.state = 0;
    clean_child_tmp();
    ovl_rescan();
    ++ovl_auto.rescans;
    // Exit code 0 is not enough: a missing result, one failed shard, or one load or protocol error
    // also makes the run a failure and delays the next.
    bool good = ovl_auto.last_exit == 0 && ovl_auto.result_seen && ovl_auto.failed == 0 &&
                ovl_auto.alloc_failures == 0 && ovl_auto.load_failures == 0 && ovl_auto.protocol_errors == 0;
    if (good) {
        ovl_auto.consecutive = 0;
        ovl_auto.retry_at = 0;
    } else {
        backoff();
    }
}

// Ends a run early: the reader kills the child, the worker returns, and libraries not yet
// registered are discarded. It does not call backoff(), so a stop is not counted as a failed run.
void ovl_autocompile_stop() {
    if (ovl_auto.state == 0 && !ovl_auto.worker.joinable() && !ovl_auto.reader.joinable()) return;
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        ovl_auto.stop = true;
        ovl_auto.cv.notify_all();
    }
    join_threads();
    clean_child_tmp();
    // Taken again only after the join; holding it during the join would block the threads.
    std::lock_guard<std::mutex> g(ovl_auto.lock);
    clear_queues();
    ovl_auto.proc = PlatformProcess{};
    ovl_auto.state = 0;
}

void ovl_autocompile_degrade(const char *format, ...) {
    // The first reason wins, so later messages can't hide it. Text beyond 599 characters is cut.
    if (ovl_auto.degraded[0]) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(ovl_auto.degraded, sizeof ovl_auto.degraded, format, ap);
    va_end(ap);
}

const char *ovl_autocompile_degraded_reason() { return ovl_auto.degraded[0] ? ovl_auto.degraded : nullptr; }

// The compiler's output and the degraded reason may hold bytes that are
// not UTF-8: the status carries them as plain ASCII.
size_t ovl_json_escape(char *out, size_t cap, const char *text, size_t length) {
    return json_escape_into(out, cap, std::string_view(text, length), JsonControlBytes::ascii);
}

size_t ovl_autocompile_status_json(char *buffer, size_t size) {
    static const char *states[] = {"idle", "running", "done"};
    char reason[1300], tail[2000];
    const char *r = ovl_auto.degraded;
    ovl_json_escape(reason, sizeof reason, r, std::strlen(r));
    uint64_t now = ovl_autocompile_now_ms();
    uint32_t ready = 0, highwater = 0, preparing = 0, count = 0, fail = 0, retry = 0, giveup = 0;
    uint64_t total_us = 0, max_us = 0, last_us = 0;
    {
        std::lock_guard<std::mutex> g(ovl_auto.lock);
        // Only the newest 900 bytes of the tail go into the status.
        size_t from = ovl_auto.tail.size() > 900 ? ovl_auto.tail.size() - 900 : 0;
        ovl_json_escape(tail, sizeof tail, ovl_auto.tail.data() + from, ovl_auto.tail.size() - from);
        ready = uint32_t(ovl_auto.ready_q.size());
        highwater = ovl_auto.ready_highwater;
        preparing = uint32_t(ovl_auto.preparing);
        count = ovl_auto.prepare_count;
        fail = ovl_auto.prepare_fail;
        retry = ovl_auto.prepare_retry;
        giveup = ovl_auto.prepare_giveup;
        total_us = ovl_auto.prepare_total_us;
        max_us = ovl_auto.prepare_max_us;
        last_us = ovl_auto.prepare_last_us;
    }
    // Read once, so that the range check and the table lookup below use the same value.
    int st = ovl_auto.state;
    int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,"
        "\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,"
        "\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,"
        "\"shard_result_seen\":%d,\"timeouts\":%u,\"publish_ready\":%u,\"publish_ready_highwater\":%u,"
        "\"publish_preparing\":%u,\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,"
        "\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,"
        "\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
        ovl_auto.degraded[0] ? 1 : 0, reason, ovl_auto.argv.empty() ? 0 : 1, states[st < 0 || st > 2 ? 0 : st],
        ovl_auto.runs, ovl_auto.fails, ovl_auto.rescans, ovl_auto.last_exit.load(), ovl_auto.consecutive,
        static_cast<unsigned long long>(ovl_auto.retry_at > now ? ovl_auto.retry_at - now : 0), ovl_auto.ok,
        ovl_auto.failed, ovl_auto.skipped, ovl_auto.fail_total, ovl_auto.result_seen ? 1 : 0, ovl_auto.timeouts, ready,
        highwater, preparing, count, fail, retry, giveup, static_cast<unsigned long long>(total_us),
        static_cast<unsigned long long>(max_us), static_cast<unsigned long long>(last_us), tail);
    // snprintf returns the length the full text needs. With size 100 and 700 needed, the result is
    // 99, the characters really stored; with size 0 it is 0.
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), size ? size - 1 : 0);
}

void ovl_autocompile_set_timeout_ms(int64_t ms) { ovl_auto.timeout_ms = ms; }
void ovl_autocompile_set_wait(int on) { ovl_auto.wait_mode = on != 0; }

// A copy taken under the lock, so the counters belong to one moment.
OvlAutocompileStats ovl_autocompile_stats() {
    std::lock_guard<std::mutex> g(ovl_auto.lock);
    OvlAutocompileStats s{};
    s.runs = ovl_auto.runs;
    s.fails = ovl_auto.fails;
    s.rescans = ovl_auto.rescans;
    s.consecutive_fails = ovl_auto.consecutive;
    s.shard_ok = ovl_auto.ok;
    s.shard_fail = ovl_auto.failed;
    s.shard_skipped = ovl_auto.skipped;
    s.protocol_errors = ovl_auto.protocol_errors;
    s.load_failures = ovl_auto.load_failures;
    s.published = ovl_auto.published;
    s.timeouts = ovl_auto.timeouts;
    s.last_exit = ovl_auto.last_exit;
    s.state = ovl_auto.state;
    s.result_seen = ovl_auto.result_seen;
    return s;
}

std::string ovl_autocompile_output_tail() {
    std::lock_guard<std::mutex> g(ovl_auto.lock);
    return ovl_auto.tail;
}

void ovl_autocompile_reset() {
    // Has to come first: destroying a std::thread that is still joinable terminates the program.
    ovl_autocompile_stop();
    ovl_auto.~OvlAutocompileState();
    // Builds a new state in the same storage. This also clears the command, the paths, the
    // installed flag, the degraded reason and the retry delay; the clock is a separate variable
    // and is restored below.
    new (&ovl_auto) OvlAutocompileState();
    ovl_autocompile_now_ms = steady_ms;
}
