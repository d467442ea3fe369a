// The overlay capture history log: one JSON line per new snapshot content
// in "overlay_captures.addendum.jsonl" beside the store file, carrying the
// compacted content, or with a persist folder the name of a read-only copy
// kept there.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/file_read.h"
#include "base/json_text.h"
#include "overlay/ovl_capture.h"
#include "overlay/capture/capture_internal.h"

namespace fs = std::filesystem;

namespace {

// The store content with every blank outside strings removed.
bool compact_json(const std::string &path, std::string *out) {
    std::string text;
    if (!host_read_regular_file(path, 1ull << 30, &text)) return false;
    bool in_string = false, escape = false;
    for (char c : text) {
        if (in_string) {
            out->push_back(c);
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out->push_back(c);
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            out->push_back(c);
        }
    }
    return !in_string;
}

// Whether the log ends in the middle of a line (an append that failed
// part-way): only its last byte is read, since the log grows across runs.
bool ends_mid_line(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool mid = false;
    if (std::fseek(f, -1, SEEK_END) == 0) {
        const int c = std::fgetc(f);
        mid = c != EOF && c != '\n';
    }
    std::fclose(f);
    return mid;
}

bool append_line(const std::string &line) {
    const bool needs_newline = ends_mid_line(ovl_store.addendum);
    FILE *f = std::fopen(ovl_store.addendum.c_str(), "ab");
    if (!f) return false;
    if (needs_newline) std::fputc('\n', f);
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return ovl_capture_sync_close(f) && ok;
}

// A path as a JSON string: control characters as \u00XX, quote and
// backslash escaped, every other byte as it is.
std::string addendum_path_text(const std::string &path) {
    std::string text = "\"";
    json_append_escaped(&text, path, JsonControlBytes::unicode);
    text += '"';
    return text;
}

}  // namespace

void ovl_capture_history_append(const std::string &name, uint64_t h, const char *reason) {
    if (!ovl_store.history || (ovl_store.last_appended_valid && ovl_store.last_appended == h)) return;
    ++ovl_store.addendum_seq;
    // With a persist folder the snapshot is also kept there under a name
    // of its own (never replaced, read-only), and the log line names
    // that copy instead of carrying the content.
    std::string persisted;
    bool persist_failed = false;
    if (!ovl_store.persist.empty()) {
        char file[256];
        std::snprintf(file, sizeof file, "/%s_%s_%04u_%016llX.json", ovl_store.game.c_str(),
                      ovl_store.run_tag.c_str(), ovl_store.addendum_seq, static_cast<unsigned long long>(h));
        persisted = ovl_store.persist + file;
        const std::string tmp = persisted + ".tmp-p" + std::to_string(getpid());
        if (ovl_capture_copy_durable(name, persisted, tmp)) {
            chmod(persisted.c_str(), 0444);
        } else {
            std::fprintf(stderr, "quorvanix: failed to persist overlay capture snapshot %s\n", persisted.c_str());
            persist_failed = true;
        }
    }
    const bool v2 = !ovl_store.persist.empty() && !persist_failed;
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"quorvanix overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"%s\":",
                  v2 ? "v2" : "v1", ovl_store.game.c_str(), ovl_store.run_tag.c_str(), ovl_store.addendum_seq,
                  reason ? reason : "snapshot", static_cast<unsigned long long>(h), v2 ? "snapshot" : "captures");
    bool ok;
    if (v2) {
        ok = append_line(std::string(head) + addendum_path_text(persisted) + "}\n");
    } else {
        std::string compact;
        ok = compact_json(name, &compact) && append_line(std::string(head) + compact + "}\n");
    }
    if (!ok)
        std::fprintf(stderr, "quorvanix: failed to append overlay capture history %s\n",
                     ovl_store.addendum.c_str());
    else if (!persist_failed) {
        ovl_store.last_appended = h;
        ovl_store.last_appended_valid = true;
    }
}

void ovl_capture_init(int history_on, const char *persist_dir, const char *game_id) {
    ovl_store.addendum_seq = 0;
    ovl_store.last_appended_valid = false;
    ovl_store.history = history_on != 0;
    ovl_store.persist = persist_dir ? persist_dir : "";
    ovl_store.game.clear();
    for (const char *p = game_id ? game_id : ""; *p && ovl_store.game.size() < 63; ++p)
        ovl_store.game.push_back(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' ? *p : '_');
    if (ovl_store.game.empty()) ovl_store.game = "UNKNOWN";
    fs::path dir = fs::path(ovl_store.path).parent_path();
    ovl_store.addendum = ((dir.empty() ? fs::path(".") : dir) / "overlay_captures.addendum.jsonl").string();
    char tag[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(tag, sizeof tag, "%Y%m%dT%H%M%SZ", &tm);
    ovl_store.run_tag = std::string(tag) + "-p" + std::to_string(getpid());
    if (ovl_store.history)
        std::printf("quorvanix: durable overlay capture history enabled (%s%s%s)\n", ovl_store.addendum.c_str(),
                    ovl_store.persist.empty() ? "" : "; immutable dir=", ovl_store.persist.c_str());
}

