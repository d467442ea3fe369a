/*
 * Turns the text of a cue sheet into lists of files and tracks, and answers simple questions about
 * the result. The parser goes line by line: a FILE line is split, located and appended, while
 * TRACK, PREGAP and INDEX 00 only collect pending values that INDEX 01 turns into a finished
 * track. Tracks refer to their file by its position in the list. Lines that are malformed or
 * unknown are skipped, not reported. The questions at the end use the finished sheet alone and do
 * not touch the file system.
 */
#include "media/disc/cue.h"

#include "base/file_read.h"

#include <cctype>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

// Changes ASCII letters only and keeps the length, so a position found in the result is also valid
// in the original text; disc_cue_parse depends on that for FILE lines.
std::string disc_to_upper(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool disc_text_equal_nocase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Knows nothing of quotes: a quoted name with spaces falls into several words, so FILE names are
// taken from the line itself instead.
std::vector<std::string> split_words(const std::string &s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) i++;
        size_t start = i;
        while (i < s.size() && !is_blank(s[i])) i++;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// A whole-token decimal number with an optional sign, bounded so that no
// arithmetic on it can overflow.
bool parse_number(const std::string &t, int64_t max_abs, int64_t &out) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size()) return false;
    int64_t v = 0;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        // Checked after every digit, so v is at most max_abs before the next multiplication; with
        // a bound of 1000000000 it peaks at 10000000009, far inside 64 bits.
        if (v > max_abs) return false;
    }
    out = neg ? -v : v;
    return true;
}

// mm:ss:ff to sectors. Fields out of range (negative, seconds above 59,
// frames above 74, minutes above 999) make the line malformed.
bool parse_time(const std::string &t, uint32_t &sectors) {
    size_t a = t.find(':');
    if (a == std::string::npos) return false;
    size_t b = t.find(':', a + 1);
    if (b == std::string::npos) return false;
    int64_t mm, ss, ff;
    if (!parse_number(t.substr(0, a), 1000000, mm) || !parse_number(t.substr(a + 1, b - a - 1), 1000000, ss) ||
        !parse_number(t.substr(b + 1), 1000000, ff))
        return false;
    if (mm < 0 || ss < 0 || ff < 0 || mm > 999 || ss > 59 || ff > 74) return false;
    // For example 00:02:16 gives 2 * 75 + 16 = 166 sectors; the largest accepted time, 999:59:74,
    // gives 4499999.
    sectors = uint32_t(mm * 4500 + ss * 75 + ff);
    return true;
}

// Track files must be regular files: a FIFO or device would block or never end.
bool path_is_file(const fs::path &p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::is_regular_file(st);
}

}  // namespace

// A quote anywhere after pos selects the quoted form, which may hold blanks: "My Game.bin" BINARY
// gives the name My Game.bin and the type BINARY. A missing type still succeeds with `type` empty,
// which the parser then treats as not BINARY.
bool disc_cue_parse_file_line(const std::string &line, size_t pos, std::string &name, std::string &type) {
    name.clear();
    type.clear();
    if (pos > line.size()) return false;
    size_t rest;
    size_t q = line.find('"', pos);
    if (q != std::string::npos) {
        size_t e = line.find('"', q + 1);
        if (e == std::string::npos || e == q + 1) return false;
        name = line.substr(q + 1, e - q - 1);
        rest = e + 1;
    } else {
        size_t i = pos;
        while (i < line.size() && is_blank(line[i])) i++;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) i++;
        if (i == start) return false;
        name = line.substr(start, i - start);
        rest = i;
    }
    size_t i = rest;
    while (i < line.size() && is_blank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i])) i++;
    type = line.substr(start, i - start);
    return true;
}

// A result does not prove that the file exists: when nothing matches, the joined path comes back
// all the same, so that an error can name it.
fs::path disc_cue_locate_file(const fs::path &cue_folder, const std::string &name, bool *outside) {
    if (outside) *outside = false;
    std::string n = name;
    // Done before the checks, so that ..\x.bin is caught by the same tests as ../x.bin.
    for (char &c : n)
        if (c == '\\') c = '/';
    bool refused = n.empty() || n[0] == '/' ||
                   (n.size() >= 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':');
    fs::path rel;
    if (!refused) {
        // Normalising folds inner steps: a/../b.bin becomes b.bin and is allowed, a/../../b.bin
        // becomes ../b.bin and is refused. A climb out of the folder ends up at the front, so
        // testing the first component is enough.
        rel = fs::path(n).lexically_normal();
        if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) refused = true;
        else if (*rel.begin() == "..") refused = true;
    }
    if (refused) {
        if (outside) *outside = true;
        return {};
    }
    fs::path joined = cue_folder / rel;
    std::error_code ec;
    // An exact name wins over the case-blind search below. The link itself is looked at too, so a
    // dangling link is returned as it stands.
    if (fs::exists(fs::symlink_status(joined, ec)) || fs::exists(joined, ec)) return joined;
    fs::path parent = joined.parent_path();
    if (fs::is_directory(parent, ec)) {
        std::string want = joined.filename().string();
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (disc_text_equal_nocase(it->path().filename().string(), want)) return it->path();
        }
    }
    return joined;
}

DiscCueSheet disc_cue_parse(const fs::path &cue_path) {
    DiscCueSheet sheet;
    // Opened without blocking; a folder, FIFO or device is not a cue sheet.
    std::string text;
    std::string why;
    if (!host_read_regular_file(cue_path, kDiscCueMaxBytes, &text, nullptr, &why)) {
        // The reason without the path in front (the caller names the file).
        const std::string head = cue_path.string() + ": ";
        sheet.error = why.compare(0, head.size(), head) == 0 ? why.substr(head.size()) : why;
        return sheet;
    }
    sheet.opened = true;
    // Windows tools often start the text with a UTF-8 byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    fs::path folder = cue_path.parent_path();
    // -1 means that no track waits for its INDEX 01. The variables from here to pregap describe
    // that pending track; last_done is the number of the track just stored, kept so that POSTGAP
    // can find it.
    int32_t cur_track = -1;
    bool cur_audio = false;
    uint8_t cur_mode = 0;
    uint32_t cur_size = 0;
    bool have_index0 = false;
    uint32_t index0 = 0;
    uint32_t pregap = 0;
    int32_t last_done = -1;

    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string up = disc_to_upper(line);
        std::vector<std::string> w = split_words(up);
        if (w.empty()) continue;
        const std::string &cmd = w[0];

        if (cmd == "FILE") {
            // The command word itself, not the letters FILE inside another
            // command's text, starts a file entry.
            size_t at = up.find("FILE");
            std::string name, type;
            if (disc_cue_parse_file_line(line, at + 4, name, type)) {
                DiscCueFile f;
                f.name = name;
                f.binary = disc_text_equal_nocase(type, "BINARY");
                f.path = disc_cue_locate_file(folder, name, &f.outside);
                f.exists = !f.outside && path_is_file(f.path);
                sheet.files.push_back(std::move(f));
            }
            // A new FILE drops a track that never reached INDEX 01 and ends the time in which
            // POSTGAP can reach the previous one.
            cur_track = -1;
            have_index0 = false;
            pregap = 0;
            last_done = -1;
        } else if (cmd == "TRACK") {
            int64_t num;
            if (w.size() < 3 || !parse_number(w[1], 1000000000, num)) continue;
            std::string type = w[2].substr(0, 31);
            cur_track = int32_t(num);
            cur_audio = type.size() >= 5 && type.find("AUDIO") != std::string::npos;
            cur_mode = type.rfind("MODE1", 0) == 0 ? 1 : type.rfind("MODE2", 0) == 0 ? 2 : 0;
            cur_size = 0;
            if (cur_audio) {
                cur_size = 2352;
            } else {
                size_t slash = type.find('/');
                if (slash != std::string::npos) {
                    std::string n = type.substr(slash + 1);
                    // Only these three sizes reach stoul, so it cannot throw; anything else leaves
                    // 0, unknown. MODE2/2352 gives mode 2 and size 2352.
                    if (n == "2048" || n == "2336" || n == "2352") cur_size = uint32_t(std::stoul(n));
                }
            }
            have_index0 = false;
            pregap = 0;
            last_done = -1;
        } else if (cmd == "PREGAP") {
            uint32_t t;
            if (w.size() < 2 || !parse_time(w[1], t)) continue;
            // Counts only between TRACK and its INDEX 01, which sets cur_track back to -1.
            if (cur_track > 0) pregap = t;
        } else if (cmd == "POSTGAP") {
            uint32_t t;
            if (w.size() < 2 || !parse_time(w[1], t)) continue;
            // The postgap goes to the track stored last, and only until the next TRACK or FILE
            // clears last_done.
            if (last_done >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last_done)
                sheet.tracks.back().postgap_len = t;
        } else if (cmd == "INDEX") {
            int64_t idx;
            uint32_t t;
            if (w.size() < 3 || !parse_number(w[1], 1000000000, idx) || !parse_time(w[2], t)) continue;
            // Tracks numbered 0 or below are never stored, and without a FILE there is no position
            // for tr.file to hold.
            if (cur_track <= 0 || sheet.files.empty()) continue;
            if (idx == 0) {
                have_index0 = true;
                index0 = t;
            } else if (idx == 1) {
                DiscCueTrack tr;
                tr.number = cur_track;
                tr.audio = cur_audio;
                tr.mode = cur_audio ? 0 : cur_mode;
                tr.file = sheet.files.size() - 1;
                tr.index1 = t;
                tr.index0 = have_index0 ? index0 : 0;
                tr.has_index0 = have_index0;
                tr.pregap_len = pregap;
                tr.sector_size = cur_size;
                sheet.tracks.push_back(tr);
                last_done = cur_track;
                // Makes a second INDEX 01 for the same track be ignored; INDEX 02 and up have no
                // branch at all.
                cur_track = -1;
            }
        }
    }
    return sheet;
}

// Judges the files only: a sheet whose files are all in place passes even when it lists no track.
bool disc_cue_is_complete(const DiscCueSheet &sheet) {
    if (!sheet.opened || sheet.files.empty()) return false;
    for (const auto &f : sheet.files)
        if (!f.binary || !f.exists || f.outside) return false;
    return true;
}

bool disc_cue_has_non_binary(const DiscCueSheet &sheet) {
    for (const auto &f : sheet.files)
        if (!f.binary) return true;
    return false;
}

bool disc_cue_has_outside(const DiscCueSheet &sheet) {
    for (const auto &f : sheet.files)
        if (f.outside) return true;
    return false;
}

// The 0 for "no data track" looks the same as a real first file, and with an empty file list it is
// not a valid index, so check `files` before using it.
uint64_t disc_cue_data_file_index(const DiscCueSheet &sheet) {
    for (const auto &t : sheet.tracks)
        if (!t.audio && t.file < sheet.files.size()) return t.file;
    return 0;
}
