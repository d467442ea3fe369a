/*
 * Keeps one table of account ids marked ignored or blocked and mirrors it in a text file.
 * moderation_load fixes the path and has moderation_parse fill the table; until a load succeeds,
 * moderation_save refuses to write. moderation_set changes the table and saves at once, while the
 * lookups search it in memory. moderation_push_blocked joins the blocked ids into one text and
 * hands it to the lobby service when it differs from the last one sent.
 */
#include "launcher/moderation.h"

#include <cstdio>
#include <cstring>

#include "launcher/lobby.h"
#include "launcher/text_file.h"
#include "platform/file_replace.h"

namespace {

struct ModerationList {
    ModerationEntry entries[MODERATION_MAX];
    int count;
    char path[1024];
    // Set by moderation_load when the file was read or does not exist. While it is false, changes
    // stay in memory and moderation_save returns -1.
    bool loaded;
};
ModerationList list;

// Every line starts with '#', so moderation_parse skips the whole header when the file is read
// back.
const char *const kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Bytes of one line that are looked at. A longer line loses its tail, which is not read as another
// line.
constexpr size_t kLineMax = 511;

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
    return s.substr(a, b - a);
}

// An id that would not read back as itself (a line end or '=' in it, a
// comment or section mark in front, spaces around it) is not stored: it
// comes from the lobby server and must not add lines of its own to the file.
bool id_storable(const char *id) {
    // These first characters have a meaning to moderation_parse: an id such as "#12" would be
    // written as an entry and read back as a comment.
    if (!id[0] || id[0] == '#' || id[0] == ';' || id[0] == '[') return false;
    for (const char *c = id; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == '=') return false;
    return trim(id) == id;
}

// Labels are only shown: control bytes become spaces so a label stays on
// its line.
void clean_label(char *label) {
    // The unsigned cast matters: where char is signed, the bytes of UTF-8 letters are negative and
    // would be blanked as control bytes.
    for (char *c = label; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
}

int find(const char *id) {
    if (!id || !id[0]) return -1;
    for (int i = 0; i < list.count; i++)
        if (std::strcmp(list.entries[i].account_id, id) == 0) return i;
    return -1;
}

}  // namespace

void moderation_reset() { std::memset(&list, 0, sizeof list); }
bool moderation_loaded() { return list.loaded; }
const char *moderation_path() { return list.path; }

// Appends to the table without clearing it, so moderation_load zeroes the count first. Lines
// before the first known section are skipped.
void moderation_parse(const std::string &text) {
    int kind = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line end still counts; the next start then lies past the end of
        // the text and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(at, std::min(end - at, kLineMax)));
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // An unknown section gives kind 0, which makes the check below skip its entries until
            // a known section starts.
            kind = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
            continue;
        }
        if (!kind) continue;
        if (list.count >= MODERATION_MAX) break;
        size_t eq = line.find('=');
        std::string key = trim(eq == std::string::npos ? line : line.substr(0, eq));
        std::string label = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        // 39 bytes and the terminator fill account_id. A longer key is dropped, not cut, since a
        // cut key would name another account.
        if (key.empty() || key.size() > 39) continue;
        ModerationEntry &e = list.entries[list.count++];
        // The slot may still hold an entry from before a removal or a reload, so it is cleared
        // before use.
        std::memset(&e, 0, sizeof e);
        launcher_copy_text(e.account_id, sizeof e.account_id, key.c_str());
        launcher_copy_text(e.label, sizeof e.label, label.c_str());
        e.kind = kind;
    }
}

bool moderation_load(const char *directory, std::string *error) {
    list.count = 0;
    list.loaded = false;
    std::snprintf(list.path, sizeof list.path, "%s/moderation.ini", directory && directory[0] ? directory : ".");
    std::string data, why;
    if (launcher_read_text_file(list.path, &data, &why)) {
        list.loaded = true;
        moderation_parse(data);
        return true;
    }
    // An empty reason is how a missing file is told from a refused one; with a reason, loaded
    // stays false and the file is not overwritten.
    if (why.empty()) {  // no file yet: an empty list that can be saved
        list.loaded = true;
        return true;
    }
    why = std::string(list.path) + ": " + why;
    if (error) *error = why;
    std::fprintf(stderr, "[moderation] %s; the list stays empty and the file is left alone\n", why.c_str());
    return false;
}

std::string moderation_text() {
    std::string s = kHeader;
    for (int kind = 1; kind <= 2; kind++) {
        // A section without entries gets no heading. An entry without a label is written as "id =
        // ", which reads back as an empty label.
        bool any = false;
        for (int i = 0; i < list.count; i++) any |= list.entries[i].kind == kind;
        if (!any) continue;
        s += std::string("\n[") + (kind == 1 ? "ignored" : "blocked") + "]\n";
        for (int i = 0; i < list.count; i++)
            if (list.entries[i].kind == kind)
                s += std::string(list.entries[i].account_id) + " = " + list.entries[i].label + "\n";
    }
    return s;
}

int moderation_save() {
    if (!list.loaded) return -1;
    std::string text = moderation_text();
    return platform_replace_file(list.path, text.data(), text.size()) == PlatformReplaceStatus::ok ? 0 : -1;
}

// Kind 1 or 2 adds or changes an entry; any other kind removes it. A full table or an id that
// cannot be stored returns early, with nothing changed or saved.
void moderation_set(const char *id, const char *label, int kind) {
    if (!id || !id[0]) return;
    char key[40];
    launcher_copy_text(key, sizeof key, id);
    if (!id_storable(key)) return;
    int i = find(key);
    if (kind == 1 || kind == 2) {
        if (i < 0) {
            if (list.count >= MODERATION_MAX) return;
            i = list.count++;
            std::memset(&list.entries[i], 0, sizeof list.entries[i]);
            launcher_copy_text(list.entries[i].account_id, sizeof list.entries[i].account_id, key);
        }
        // An empty or null label keeps the one already stored, so a caller that knows just the id
        // does not erase the name.
        if (label && label[0]) {
            launcher_copy_text(list.entries[i].label, sizeof list.entries[i].label, label);
            clean_label(list.entries[i].label);
        }
        list.entries[i].kind = kind;
    } else {
        if (i < 0) return;
        // The last entry fills the gap, so removal changes the order and an index from before it
        // may now name another entry.
        list.entries[i] = list.entries[list.count - 1];
        list.count--;
    }
    moderation_save();
}

int moderation_kind(const char *id) {
    int i = find(id);
    return i < 0 ? 0 : list.entries[i].kind;
}
bool moderation_is_blocked(const char *id) { return moderation_kind(id) == 2; }
bool moderation_is_listed(const char *id) { return moderation_kind(id) != 0; }
int moderation_count() { return list.count; }

// Any output pointer may be null when the caller does not need that value. False means the index
// is out of range and nothing was written.
bool moderation_entry(int index, char *id, size_t id_size, char *label, size_t label_size, int *kind) {
    if (index < 0 || index >= list.count) return false;
    if (id) launcher_copy_text(id, id_size, list.entries[index].account_id);
    if (label) launcher_copy_text(label, label_size, list.entries[index].label);
    if (kind) *kind = list.entries[index].kind;
    return true;
}

// Joins the blocked ids with ';' and returns the full length, even when the buffer is too small or
// null. Ids "aa" and "bbb" give "aa;bbb" and 6, which needs 7 bytes; with 5 bytes the text is "aa"
// and the result is still 6.
size_t moderation_blocked_text(char *out, size_t size) {
    size_t full = 0, used = 0;
    if (out && size) out[0] = 0;
    for (int i = 0; i < list.count; i++) {
        if (list.entries[i].kind != 2) continue;
        size_t n = std::strlen(list.entries[i].account_id) + (full ? 1 : 0);
        // used equals full just while every id so far has fitted. After the first that does not,
        // later ones are left out too, even short ones, and no id is cut in half.
        if (out && used == full && used + n + 1 <= size) {
            std::snprintf(out + used, size - used, "%s%s", full ? ";" : "", list.entries[i].account_id);
            used += n;
        }
        full += n;
    }
    return full;
}

void moderation_push_blocked(LauncherModel *m) {
    NetplayServiceTable *t = lobby_service(m);
    if (!t || !t->blocked_set) return;
    LobbyProcessState &p = g_lobby_process;
    if (!t->server_connected || !t->server_connected(t->user)) {
        // Forgetting what was sent makes the next connected call send again, even if the list has
        // not changed.
        p.blocked_sent_valid = false;
        return;
    }
    // The same size as the stored copy, so both are limited alike and an unchanged list compares
    // equal instead of being sent on each call.
    char text[sizeof p.blocked_sent];
    moderation_blocked_text(text, sizeof text);
    if (p.blocked_sent_valid && std::strcmp(text, p.blocked_sent) == 0) return;
    launcher_copy_text(p.blocked_sent, sizeof p.blocked_sent, text);
    p.blocked_sent_valid = true;
    t->blocked_set(t->user, text);
}
