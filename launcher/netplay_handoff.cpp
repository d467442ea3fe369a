/*
 * Runs once before the launcher window opens and turns a launch record named in the environment
 * into a session for main. The record file is read in full, offered to the host's service, and the
 * session is then fetched back and checked against the host's mods. A failure at any of these
 * steps ends in one reason text, which goes to stderr and to the status file. Settings and disc
 * path are written only after the last check has passed, so a refusal leaves them as they were.
 */
#include "launcher/netplay_handoff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/file_read.h"
#include "base/json_text.h"
#include "base/text.h"
#include "platform/file_replace.h"
#include "base/env_switch.h"

namespace {

const char *const kNoService =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

// "<head><path><tail>" into the reason; a path too long for it keeps its
// file name, the part a player recognises, behind "...".
void say_record(char *reason, size_t size, const char *head, const char *path, const char *tail) {
    // With "cannot read the launch record " and a path too long for the buffer, /a/b/match.json is
    // reported as ".../match.json" behind the same head.
    const std::string whole = std::string(head) + path + tail;
    if (host_copy_text(reason, size, whole)) return;
    const std::string name = std::filesystem::path(path).filename().string();
    host_copy_text(reason, size, std::string(head) + ".../" + name + tail);
}

// Reads the whole record as text; false with the reason.
bool read_record(const char *path, std::unique_ptr<char[]> *text, char *reason, size_t size) {
    HostFileProblem problem = HostFileProblem::none;
    int fd = host_open_regular_file(path, &problem);
    if (fd < 0) {
        say_record(reason, size, "cannot read the launch record ", path, "");
        return false;
    }
    struct stat st {};
    // The size is taken from the open descriptor, so it belongs to the file that is read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        say_record(reason, size, "cannot read the launch record ", path, "");
        return false;
    }
    // Sizes 1 to 4194304 pass. A negative size fails the first test, before the cast could turn it
    // into a huge number.
    if (st.st_size < 1 || uint64_t(st.st_size) > NETPLAY_LAUNCH_RECORD_MAX) {
        close(fd);
        say_record(reason, size, "the launch record ", path, " is empty or too large");
        return false;
    }
    size_t n = size_t(st.st_size);
    // The extra byte holds the terminator the service needs. A failed allocation gives null and
    // ends in the same refusal as a failed read.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[n + 1]);
    bool ok = buf && host_read_at(fd, buf.get(), n, 0);
    close(fd);
    if (!ok) {
        say_record(reason, size, "cannot read the launch record ", path, "");
        return false;
    }
    buf[n] = 0;
    *text = std::move(buf);
    return true;
}

void write_status(const char *record_path, bool ok, const char *reason) {
    // The caller's path has at most 1023 bytes; with ".status" and the terminator that makes 1031,
    // so nothing is cut.
    char path[1100];
    std::snprintf(path, sizeof path, "%s.status", record_path);
    std::string line = netplay_handoff_status_text(ok, reason);
    platform_replace_file(path, line.data(), line.size());  // an answer that cannot be written is skipped
}

}  // namespace

std::string netplay_handoff_status_text(bool ok, const char *reason) {
    if (ok) return "{\"ok\":true}\n";
    std::string s = "{\"ok\":false,\"why\":\"";
    json_append_escaped(&s, reason ? reason : "", JsonControlBytes::space);
    s += "\"}\n";
    return s;
}

bool ui_netplay_handoff(LauncherSettings *settings, const LauncherHostConfig *host, const char *disc_path,
                        char *disc_out, size_t disc_out_size, int *result_code) {
    const char *v = env_raw("KAVREL_NETPLAY_LAUNCH");
    if (!v || !v[0]) return false;
    char record_path[1024];
    // Copied before unsetenv, because the value may point into the environment's own storage.
    launcher_copy_text(record_path, sizeof record_path, v);
    unsetenv("KAVREL_NETPLAY_LAUNCH");  // a relaunched or child process must not repeat it
    char reason[512] = {};
    int code = 1;
    std::unique_ptr<char[]> text;
    NetplayServiceTable *t = host ? host->netplay_service : nullptr;
    NetplaySessionRecord record;
    std::memset(&record, 0, sizeof record);
    bool ok = false;
    if (!t || !t->launch_record_accept || !t->session_get) {
        launcher_copy_text(reason, sizeof reason, kNoService);
    } else if (read_record(record_path, &text, reason, sizeof reason)) {
        // Zero means accepted. The service fills `reason` itself on a refusal, so the buffer is
        // terminated here and an empty one gets a general text.
        if (t->launch_record_accept(t->user, text.get(), reason, int(sizeof reason)) != 0) {
            reason[sizeof reason - 1] = 0;
            if (!reason[0]) launcher_copy_text(reason, sizeof reason, "the game refused the launch record");
        } else if (!t->session_get(t->user, &record) || !record.active) {
            // Asked for straight after the failed session_get and copied at once, since the next
            // call into the table may end the text's life.
            const char *e = t->last_error ? t->last_error(t->user) : nullptr;
            bool has = e && e[0];
            std::snprintf(reason, sizeof reason, "the game could not settle the match%s%s", has ? ": " : "",
                          has ? e : "");
        } else if (host->mod_service && host->mod_service->netplay_check &&
                   !host->mod_service->netplay_check(host->mod_service->user, disc_path ? disc_path : "")) {
            // A host without a mod service or without this check gets past it; only a check that
            // answers false refuses the match.
            launcher_copy_text(reason, sizeof reason, "the game's mods could not be cleared for the match");
        } else {
            ok = true;
        }
    }
    text.reset();
    if (ok) {
        if (t->session_release) t->session_release(t->user);
        if (settings) settings->netplay_launch = record;
        if (disc_out && disc_out_size) launcher_copy_text(disc_out, disc_out_size, disc_path ? disc_path : "");
        std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, record.session_id,
                     record.slot);
        write_status(record_path, true, nullptr);
        code = 0;
    } else {
        std::fprintf(stderr, "netplay handoff: %s\n", reason);
        write_status(record_path, false, reason);
    }
    // The answer is true for a refusal too, so the caller has to look at the code to know whether
    // to play.
    if (result_code) *result_code = code;
    return true;
}
