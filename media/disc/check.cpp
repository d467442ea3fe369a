/*
 * Identifies a PlayStation disc image and judges whether it is usable. It looks for the ISO9660
 * volume descriptor, reads serials from SYSTEM.CNF and the early data, hashes the track layout,
 * and tests whether the boot executable's header would be accepted. disc_check_image drives the
 * full check: it resolves the path, has disc_inspect_toc fill the layout, boot serial and boot
 * verdict, then scans the payload for serial, region and CRC. All steps write into one shared
 * DiscCheckReport, so later steps rely on fields set by earlier ones. disc_check_header is a
 * lighter check with its own report, and disc_image_fingerprint separately hashes the image
 * content.
 */
#include "media/disc/check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/crc32.h"
#include "base/sha256.h"
#include "media/disc/cue.h"
#include "media/disc/iso9660.h"

namespace fs = std::filesystem;

namespace {

// Upper bound in bytes on how much of a plain image is held in memory for the serial search: 16 <<
// 20 is 16777216. Smaller images are read whole.
constexpr uint64_t kEarlyFileBytes = 16u << 20;
// The matching bound for a CHD, counted in sectors of user data instead of bytes.
constexpr uint32_t kEarlyChdSectors = 8192;
constexpr size_t kChunk = 1u << 20;

// Changes ASCII a to z only, so the result does not depend on the C locale as std::toupper would.
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Reads seven bytes, so d must hold at least that many: type 1, the "CD001" identifier, then
// version 1. Other descriptor types carry the same identifier, which is why the first byte is
// tested too.
bool is_pvd(const uint8_t *d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The identifier is a fixed 32-byte field at offset 40, padded at the end. Only trailing blanks
// go, so inner spaces survive and an all-blank field becomes an empty string. The caller must have
// verified the descriptor first.
std::string volume_id_of(const uint8_t *pvd) {
    std::string v(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// A serial already taken from SYSTEM.CNF by disc_inspect_toc wins; the raw scan is only a
// fallback. It has to run before the match, because the match also compares against boot_serial.
// With no expected serial, serial_matched keeps its initial value.
void apply_serial_steps(DiscCheckReport &r, const std::string &expected, const std::vector<uint8_t> &early) {
    if (r.boot_serial.empty()) r.boot_serial = disc_serial_from_boot_text(early.data(), early.size());
    if (!expected.empty()) r.serial_matched = disc_serial_matches(expected, early.data(), early.size(), r.boot_serial);
}

// The serial found on the disc outranks the expected one, so a wrong disc reports its own region.
// The expected serial decides only when nothing was found.
void region_from_found_or_expected(DiscCheckReport &r, const std::string &expected) {
    r.region = disc_region_from_serial(r.boot_serial.empty() ? expected : r.boot_serial);
}

}  // namespace

// Reduces any spelling to the form "SLUS-01234", or returns empty if the text is not four letters
// followed by five digits. For example "slus_012.34" becomes "SLUS01234" and then "SLUS-01234",
// while "PSX.EXE" leaves six characters and is rejected. Characters after the ninth are dropped.
std::string disc_serial_normalize(const std::string &text) {
    std::string k;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) k += char(std::toupper(static_cast<unsigned char>(c)));
    // Guarantees nine characters, which the two index loops and the substr calls below depend on.
    if (k.size() <= 8) return {};
    for (int i = 0; i < 4; i++)
        if (!std::isalpha(static_cast<unsigned char>(k[size_t(i)]))) return {};
    for (int i = 4; i < 9; i++)
        if (!std::isdigit(static_cast<unsigned char>(k[size_t(i)]))) return {};
    return k.substr(0, 4) + "-" + k.substr(4, 5);
}

// Searches raw bytes for a boot path and returns the first one whose file name normalizes to a
// serial. In "cdrom:\SLUS_012.34;1" the scan skips the backslash, stops at the semicolon and
// yields "SLUS-01234". It works on binary data as well as text, since nothing relies on a
// terminator.
std::string disc_serial_from_boot_text(const uint8_t *b, size_t n) {
    static const char kTag[] = "cdrom:";
    // Written as i + 6 <= n because n - 6 would wrap around for buffers shorter than the tag.
    for (size_t i = 0; i + 6 <= n; i++) {
        bool hit = true;
        for (size_t k = 0; k < 6 && hit; k++) hit = std::tolower(b[i + k]) == kTag[k];
        if (!hit) continue;
        size_t p = i + 6;
        while (p < n && (b[p] == '\\' || b[p] == '/')) p++;
        std::string name;
        // The length cap keeps a chance hit in binary data from collecting a long run of bytes as
        // a name.
        while (p < n && name.size() < 33) {
            uint8_t c = b[p];
            if (c == ';' || c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') break;
            name += char(c);
            p++;
        }
        // Folders in front of the file name are removed, otherwise their letters would shift the
        // four-letter, five-digit pattern.
        size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        std::string serial = disc_serial_normalize(name);
        // A path without a serial, such as PSX.EXE, does not end the search; a later tag may still
        // give one.
        if (!serial.empty()) return serial;
    }
    return {};
}

// Judges by the first four characters, in either case. An unknown prefix or a text shorter than
// four characters gives an empty region.
std::string disc_region_from_serial(const std::string &serial) {
    if (serial.size() <= 3) return {};
    std::string p = upper(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

bool disc_bytes_contain(const uint8_t *bytes, size_t size, const std::string &text) {
    // An empty text has to be refused here, since std::search finds an empty pattern at the start
    // of any range and would report a match.
    if (text.empty() || text.size() > size) return false;
    const uint8_t *end = bytes + size;
    // The cast makes both sides unsigned; where char is signed, bytes from 0x80 up would otherwise
    // never compare equal.
    return std::search(bytes, end, text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != end;
}

// Goes by the extension alone, in any letter case; the content is not looked at.
bool disc_path_is_chd(const fs::path &path) {
    std::string ext = path.extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".chd";
}

// Accepts the expected serial in three ways: as written, in its boot file spelling, or equal to
// the serial already extracted. The byte searches are case-sensitive and use the upper-cased text.
// boot_serial is in the dashed form, so that last comparison needs expected to be dashed too.
bool disc_serial_matches(const std::string &expected, const uint8_t *early, size_t size,
                         const std::string &boot_serial) {
    std::string s = upper(expected);
    std::string f = s;
    // Turns the dashed form into the file name form: "SLUS-01234" splits into "SLUS", "012" and
    // "34" and becomes "SLUS_012.34". Any other shape leaves f the same as s.
    if (s.size() == 10 && s[4] == '-') f = s.substr(0, 4) + "_" + s.substr(5, 3) + "." + s.substr(8, 2);
    return disc_bytes_contain(early, size, s) || disc_bytes_contain(early, size, f) ||
           (!s.empty() && boot_serial == s);
}

// Builds the exact text that gets hashed, so changing a label, separator, field order or the
// version line changes the fingerprint of every disc and breaks comparison with stored required
// values.
std::string disc_toc_fingerprint_text(const DiscImage &image) {
    int n = disc_image_track_count(&image);
    // A layout without a track count is described as one track, the same rule disc_inspect_toc
    // uses for r.tracks.
    if (n <= 0) n = 1;
    std::string text = "quorvanix-toc-v1\ntracks=" + std::to_string(n) + "\nleadout=" +
                       std::to_string(disc_image_leadout(&image)) + "\n";
    for (int i = 1; i <= n; i++)
        text += "t=" + std::to_string(i) + ",a=" + std::to_string(disc_image_track_attr(&image, i) ? 1 : 0) +
                ",start=" + std::to_string(disc_image_track_start(&image, i)) +
                ",pregap=" + std::to_string(disc_image_track_pregap(&image, i)) + "\n";
    return text;
}

std::string disc_toc_fingerprint(const DiscImage &image) {
    std::string text = disc_toc_fingerprint_text(image);
    uint8_t digest[32];
    host_sha256(text.data(), text.size(), digest);
    return host_sha256_digest_text(digest);
}

// Tests the requirements in order and reports only the first that fails. It reads the layout
// fields of the report, so disc_inspect_toc must have run. A required_tracks of 0, a cleared
// has_required_leadout or an empty required_disc_fp switches the corresponding test off.
void disc_check_netplay_toc(DiscCheckReport &r, const NetplayDiscRequirements &req) {
    r.netplay_ok = false;
    char msg[160];
    // Comes first because tracks, leadout and fingerprint are not filled in when the layout could
    // not be read.
    if (!r.toc_readable) {
        r.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (req.require_cue && !(r.is_cue && !r.fell_back)) {
        r.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (req.required_tracks > 0 && req.required_tracks != r.tracks) {
        std::snprintf(msg, sizeof(msg),
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(r.tracks), int(req.required_tracks));
        r.netplay_message = msg;
    } else if (req.has_required_leadout && r.leadout != req.required_leadout_lba) {
        std::snprintf(msg, sizeof(msg), "Disc lead-out LBA %u != required %u.", unsigned(r.leadout),
                      unsigned(req.required_leadout_lba));
        r.netplay_message = msg;
    } else if (!req.required_disc_fp.empty() && req.required_disc_fp != r.toc_fingerprint) {
        r.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        r.netplay_ok = true;
        r.netplay_message.clear();
    }
}

namespace {

// Assembles the value byte by byte, so host byte order and alignment do not matter. Each byte is
// widened to unsigned first, since shifting a promoted int by 24 could reach the sign bit.
uint32_t le32_at(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Compares a counted string with an upper-case, zero-terminated key, ignoring the case of s only.
// key must itself be upper case.
bool key_is(const char *s, size_t n, const char *key) {
    size_t i = 0;
    for (; i < n && key[i]; i++)
        if (std::toupper(static_cast<unsigned char>(s[i])) != key[i]) return false;
    // Both must end together: "BOOT2" stops at i = 4 with n = 5, and "BOO" stops with key
    // characters left, so neither equals "BOOT".
    return i == n && !key[i];
}

void boot_fails(DiscCheckReport &r, DiscBootVerdict verdict, const std::string &detail) {
    r.boot = verdict;
    r.boot_detail = detail;
}

}  // namespace

// The verdicts ok and unchecked have no complaint to show and give an empty string, never null.
const char *disc_boot_verdict_text(DiscBootVerdict verdict) {
    switch (verdict) {
    case DiscBootVerdict::no_data_disc: return "no PlayStation data disc";
    case DiscBootVerdict::no_boot_file: return "no boot file";
    case DiscBootVerdict::exe_does_not_run: return "the executable does not run";
    default: return "";
    }
}

// Reads "key = value" lines and returns the value of the BOOT key, up to its first blank. From
// "BOOT = cdrom:\SLUS_012.34;1 x" it returns "cdrom:\SLUS_012.34;1". If the key occurs more than
// once the last one wins, and no BOOT line gives an empty string.
std::string disc_boot_line(const uint8_t *bytes, size_t n) {
    const char *t = reinterpret_cast<const char *>(bytes);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string found;
    size_t i = 0;
    while (i < n) {
        while (i < n && (blank(t[i]) || t[i] == '\r' || t[i] == '\n')) i++;
        const size_t k = i;
        while (i < n && !blank(t[i]) && t[i] != '=' && t[i] != '\r' && t[i] != '\n') i++;
        const size_t klen = i - k;
        while (i < n && blank(t[i])) i++;
        // Text without an equals sign after its first word is not a setting; the rest of that line
        // is skipped so its later words are not taken for keys.
        if (i >= n || t[i] != '=') {
            while (i < n && t[i] != '\n') i++;
            continue;
        }
        i++;
        while (i < n && blank(t[i])) i++;
        // Only blanks were skipped after the equals sign, not line ends, so an empty value stays
        // empty instead of swallowing the next line.
        size_t v = i;
        while (i < n && t[i] != '\r' && t[i] != '\n') i++;
        if (key_is(t + k, klen, "BOOT")) {
            // Cuts the value at a blank or a zero byte, leaving out arguments that follow the
            // path.
            size_t e = v;
            while (e < i && !blank(t[e]) && t[e] != '\0') e++;
            found.assign(t + v, e - v);
        }
    }
    return found;
}

// Strips the device, leading slashes and version suffix: "cdrom:\SLUS_012.34;1" becomes
// "SLUS_012.34". Folders stay in the result. An empty result means the path is not on the CD
// device or names nothing.
std::string disc_boot_volume_path(const std::string &boot) {
    std::string p = boot;
    // Six characters are the least that can hold the device name and its colon, so the
    // five-character comparison stays in bounds.
    if (p.size() < 6 || !key_is(p.data(), 5, "CDROM")) return {};
    size_t at = 5;
    if (at < p.size() && p[at] >= '0' && p[at] <= '9') at++;  // "cdrom0:"
    if (at >= p.size() || p[at] != ':') return {};
    p = p.substr(at + 1);
    while (!p.empty() && (p[0] == '\\' || p[0] == '/')) p.erase(0, 1);
    size_t semi = p.find(';');
    if (semi != std::string::npos) p.resize(semi);
    return p;
}

std::string disc_boot_file_name(const std::string &boot) {
    const std::string path = disc_boot_volume_path(boot);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null image or an unreadable sector 16 counts as no volume, so callers need no test of their
// own.
bool disc_has_iso_volume(const DiscImage *image) {
    uint8_t sector[kDiscUserSectorSize];
    return image && disc_image_read_user(image, 16, sector) && is_pvd(sector);
}

// The return value says whether the file exists, not whether it was read in full; a short read
// still returns true with less text. At most limit bytes are kept, and text is cleared even on
// failure.
bool disc_read_system_cnf(const DiscImage *image, size_t limit, std::string *text) {
    text->clear();
    DiscIsoEntry entry;
    if (!image || !disc_iso_find(image, "SYSTEM.CNF", &entry)) return false;
    // The string is first sized as a read buffer and then cut to the bytes received; the min keeps
    // the second resize from growing it beyond limit.
    text->resize(limit);
    const uint64_t got = disc_iso_read_file(image, "SYSTEM.CNF", reinterpret_cast<uint8_t *>(text->data()), limit);
    text->resize(size_t(std::min<uint64_t>(got, limit)));
    return true;
}

// Explains a cue sheet whose tracks do not fit its files. An empty result means no such problem
// was found, which includes paths that are not cue sheets and sheets or files that cannot be
// opened.
std::string disc_cue_layout_problem(const fs::path &path) {
    std::string ext = path.extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".cue") return {};
    const DiscCueSheet sheet = disc_cue_parse(path);
    if (!sheet.opened || sheet.files.empty()) return {};  // the open itself says why
    const std::string name = "the cue sheet \"" + path.filename().string() + "\"";
    if (sheet.tracks.empty()) return name + " lists no track (no TRACK line with an INDEX 01)";
    for (const DiscCueTrack &t : sheet.tracks) {
        const std::string track = "track " + std::to_string(t.number);
        if (!t.audio && t.mode == 0)
            return name + ": " + track + " has a type that is neither AUDIO, MODE1 nor MODE2";
        // Guards the index into sheet.files on the next line; a track without a listed file cannot
        // be measured.
        if (t.file >= sheet.files.size()) continue;
        const DiscCueFile &f = sheet.files[t.file];
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(f.path, ec);
        if (ec) continue;  // a missing file is the open's to report
        const uint64_t sector = t.sector_size ? t.sector_size : kDiscRawSectorSize;
        // Division drops a partial last sector. With 2048-byte sectors a file of 20480 bytes has
        // 10, numbered 0 to 9, so a track starting at 10 is already past the end.
        const uint64_t sectors = bytes / sector;
        const uint64_t first = t.has_index0 && t.index0 < t.index1 ? t.index0 : t.index1;
        if (t.index1 >= sectors || first >= sectors)
            return name + ": " + track + " begins at sector " + std::to_string(t.index1) + ", past the end of \"" +
                   f.name + "\" (" + std::to_string(sectors) + " sectors)";
    }
    return {};
}

// Opens the image, confirms the volume, then looks for the expected serial in the descriptor and
// SYSTEM.CNF only. An image that opens without a volume comes back with opened set, iso_volume
// clear and no error text, so callers must look at both flags.
DiscHeaderReport disc_check_header(const fs::path &path, const std::string &expected) {
    DiscHeaderReport r;
    DiscImage image;
    if (path.empty() || !disc_image_open(&image, path)) {
        r.error = image.error;
        return r;
    }
    r.opened = true;
    r.iso_volume = disc_has_iso_volume(&image);
    if (!r.iso_volume) return r;
    // The early metadata: the volume descriptor and SYSTEM.CNF.
    std::string meta(kDiscUserSectorSize, '\0'), cnf;
    // On failure the buffer is emptied so that only SYSTEM.CNF text is searched.
    if (!disc_image_read_user(&image, 16, reinterpret_cast<uint8_t *>(meta.data()))) meta.clear();
    disc_image_probe_iso(&image);
    disc_read_system_cnf(&image, 4096, &cnf);
    meta += cnf;
    r.boot_name = disc_boot_file_name(disc_boot_line(reinterpret_cast<const uint8_t *>(cnf.data()), cnf.size()));
    if (!expected.empty()) {
        // Letters and digits only, upper-cased: "SLUS_012.34" and
        // "slus-01234" compare equal.
        auto key = [](const std::string &text) {
            std::string out;
            for (char c : text)
                if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
            return out;
        };
        const std::string want = key(expected);
        // An expected text of punctuation alone reduces to nothing, and find would locate an empty
        // string in any text, hence the empty test.
        r.expected_found = !want.empty() && key(meta).find(want) != std::string::npos;
    }
    return r;
}

// Follows the boot path step by step: volume, root folder, SYSTEM.CNF, executable, header. The
// first step that fails sets the verdict and its detail and returns. Later steps depend on earlier
// ones, so the order matters. A null image is allowed and yields no_data_disc.
void disc_check_boot(DiscCheckReport &r, const DiscImage *image) {
    r.boot = DiscBootVerdict::unchecked;
    r.boot_file.clear();
    r.boot_detail.clear();
    if (!image || !image->open) {
        boot_fails(r, DiscBootVerdict::no_data_disc, "the image cannot be read as a disc");
        return;
    }
    uint8_t sector[kDiscUserSectorSize];
    if (!disc_image_read_user(image, 16, sector)) {
        boot_fails(r, DiscBootVerdict::no_data_disc, "its sector 16 cannot be read");
        return;
    }
    if (!is_pvd(sector)) {
        boot_fails(r, DiscBootVerdict::no_data_disc, "no ISO9660 volume descriptor at sector 16");
        return;
    }
    if (image->root_dir_lba == 0 || disc_iso_read_dir(image, image->root_dir_lba, image->root_dir_size).empty()) {
        boot_fails(r, DiscBootVerdict::no_data_disc, "the volume's root folder cannot be read");
        return;
    }
    // SYSTEM.CNF names the program; without it (or without a BOOT line)
    // the shell tries PSX.EXE.
    std::string boot = "cdrom:\\PSX.EXE;1", text;
    const bool have_cnf = disc_read_system_cnf(image, 2047, &text);
    if (have_cnf) {
        std::string named = disc_boot_line(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        // A SYSTEM.CNF without a usable BOOT value leaves the PSX.EXE default in place.
        if (!named.empty()) boot = named;
    }
    // Stored before the file is looked up, so the report names the program even when it turns out
    // to be missing.
    r.boot_file = boot;
    const std::string path = disc_boot_volume_path(boot);
    // A path the host's small reader cannot follow (another device, more
    // than one folder deep) is left to the console: no verdict.
    if (path.empty() || std::count(path.begin(), path.end(), '\\') + std::count(path.begin(), path.end(), '/') > 1) {
        r.boot = DiscBootVerdict::unchecked;
        return;
    }
    DiscIsoEntry exe;
    if (!disc_iso_find(image, path, &exe) || exe.is_dir) {
        boot_fails(r, DiscBootVerdict::no_boot_file,
                   have_cnf ? "SYSTEM.CNF names " + boot + ", which is not on the disc"
                            : std::string("the disc has neither SYSTEM.CNF nor PSX.EXE"));
        return;
    }
    uint8_t header[2048];
    // The whole 2048-byte header must arrive, since the fields below are read from it. The size
    // test also keeps the later exe.size - sizeof header from wrapping.
    if (exe.size < sizeof header || disc_iso_read_file(image, path, header, sizeof header) != sizeof header) {
        boot_fails(r, DiscBootVerdict::exe_does_not_run, path + " is shorter than a PS-X EXE header");
        return;
    }
    if (std::memcmp(header, "PS-X EXE", 8) != 0) {
        boot_fails(r, DiscBootVerdict::exe_does_not_run, path + " is not a PS-X EXE (no magic)");
        return;
    }
    // The BIOS's acceptance rules for a header.
    const uint32_t pc0 = le32_at(header + 0x10), t_addr = le32_at(header + 0x18), t_size = le32_at(header + 0x1C);
    const uint32_t b_addr = le32_at(header + 0x28), b_size = le32_at(header + 0x2C);
    // Splits each address into its top three segment bits and its low 29 physical bits. For
    // 0x80010000, seg is 0x80000000 and t is 0x10000, which leaves room for up to 0x1F0000 bytes
    // below the 2 MiB limit.
    const uint32_t seg = t_addr & 0xE0000000u, t = t_addr & 0x1FFFFFFFu, b = b_addr & 0x1FFFFFFFu;
    char why[160];
    why[0] = '\0';
    // The chain reports the first broken rule. In the range tests the start address is checked
    // before the subtraction from 0x200000, so that subtraction cannot wrap. The zero-filled area
    // is examined only if its size is not 0, as its address has no effect otherwise.
    if (t_size == 0) std::snprintf(why, sizeof why, "its code size is 0");
    else if ((seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) || t < 0x10000u || t >= 0x200000u ||
             t_size > 0x200000u - t)
        std::snprintf(why, sizeof why, "its code (0x%08X, %u bytes) does not fit in user RAM", t_addr, t_size);
    else if ((pc0 & 0x1FFFFFFFu) >= 0x200000u || (pc0 & 3))
        std::snprintf(why, sizeof why, "its entry point 0x%08X is not an instruction in RAM", pc0);
    else if (b_size && (b < 0x10000u || b >= 0x200000u || b_size > 0x200000u - b))
        std::snprintf(why, sizeof why, "its zero-filled area (0x%08X, %u bytes) does not fit in user RAM", b_addr,
                      b_size);
    else if (uint64_t(exe.size) - sizeof header < t_size)
        std::snprintf(why, sizeof why, "the file holds %u bytes of code where its header says %u",
                      unsigned(exe.size - sizeof header), t_size);
    // An empty reason means no rule was broken.
    if (why[0]) {
        boot_fails(r, DiscBootVerdict::exe_does_not_run, path + ": " + why);
        return;
    }
    r.boot = DiscBootVerdict::ok;
}

// Copies what image resolution learned, then opens the mount to fill the boot serial, boot verdict
// and layout. If it cannot be opened, toc_readable is false, the boot verdict becomes
// no_data_disc, and an error already present is kept.
void disc_inspect_toc(DiscCheckReport &r, const DiscImageInfo &info) {
    r.is_cue = info.is_cue;
    r.fell_back = info.fell_back;
    r.cue_found = info.cue_found;
    DiscImage image;
    if (info.mount.empty() || !disc_image_open(&image, info.mount)) {
        disc_check_boot(r, nullptr);
        r.toc_readable = false;
        if (r.error.empty())
            r.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    r.toc_readable = true;
    std::string cnf;
    if (disc_has_iso_volume(&image)) {
        disc_read_system_cnf(&image, 4096, &cnf);
        // This serial takes precedence over the later raw scan, which runs only when the field is
        // still empty.
        r.boot_serial = disc_serial_from_boot_text(reinterpret_cast<const uint8_t *>(cnf.data()), cnf.size());
    }
    disc_check_boot(r, &image);
    int n = disc_image_track_count(&image);
    r.tracks = n <= 0 ? 1 : n;
    r.leadout = disc_image_leadout(&image);
    r.toc_fingerprint = disc_toc_fingerprint(image);
}

// Runs the complete check and returns the same report it was given. A CHD is read through the disc
// layer by sector, while other images are read as a plain file at byte offsets. A failure to open
// or to find the volume returns early, leaving the remaining fields at their initial values.
DiscCheckReport &disc_check_image(DiscCheckReport &r, const fs::path &path, const std::string &expected,
                                  uint32_t expected_crc, bool crc_compare, bool crc_compute,
                                  const NetplayDiscRequirements *req) {
    // Clears results of an earlier check, since the steps below treat empty fields as not yet
    // found.
    r = DiscCheckReport{};
    r.serial_expected = !expected.empty();
    r.crc_compare = crc_compare;
    DiscImageInfo info = disc_resolve_image(path);
    disc_inspect_toc(r, info);

    if (disc_path_is_chd(info.mount)) {
        // Opened again because the image used by disc_inspect_toc was local to that function.
        DiscImage image;
        if (!disc_image_open(&image, info.mount)) {
            r.error = "Could not open or decode the CHD disc image.";
            return r;
        }
        r.opened = true;
        uint8_t pvd[kDiscUserSectorSize];
        if (!disc_image_read_user(&image, 16, pvd) || !is_pvd(pvd)) {
            r.error = "No ISO9660 CD001 header was found in the CHD data track.";
            r.region = disc_region_from_serial(expected);
            return r;
        }
        r.iso_found = true;
        r.volume_id = volume_id_of(pvd);
        uint32_t leadout = disc_image_leadout(&image);
        // Short discs have fewer sectors than the bound, and reading past the lead-out would count
        // as a failed scan.
        uint32_t count = std::min(leadout, kEarlyChdSectors);
        std::vector<uint8_t> early(size_t(count) * kDiscUserSectorSize);
        bool ok = true;
        for (uint32_t lba = 0; lba < count && ok; lba++)
            ok = disc_image_read_user(&image, lba, early.data() + size_t(lba) * kDiscUserSectorSize);
        if (!ok) r.error = "The CHD header is present, but its data track could not be scanned.";
        else apply_serial_steps(r, expected, early);
        region_from_found_or_expected(r, expected);
        if (crc_compute) {
            // Runs over the decoded raw sectors up to the lead-out, not over the compressed file.
            // The all-ones start value and the final inversion are the usual CRC-32 convention,
            // and crc_done is set only if each sector was read.
            uint32_t crc = 0xFFFFFFFFu;
            uint8_t raw[kDiscRawSectorSize];
            bool good = true;
            for (uint32_t lba = 0; lba < leadout && good; lba++) {
                good = disc_image_read_raw(&image, lba, raw);
                if (good) crc = host_crc32_update(crc, raw, sizeof(raw));
            }
            if (!good) {
                r.crc_done = false;
                r.error = "The CHD opened, but a raw sector could not be decoded.";
            } else {
                r.crc32 = crc ^ 0xFFFFFFFFu;
                r.crc_done = true;
                if (crc_compare) r.crc_matched = r.crc32 == expected_crc;
            }
        }
        return r;
    }

    // Only a regular file is opened: a FIFO would block the open for ever.
    std::error_code ec;
    const bool regular = !info.data.empty() && fs::is_regular_file(info.data, ec);
    std::ifstream in;
    if (regular) in.open(info.data, std::ios::binary);
    if (!regular || !in) {
        r.error = !info.message.empty() ? info.message : "Could not open the disc image or its CUE-referenced BIN file.";
        if (req) disc_check_netplay_toc(r, *req);
        else if (!r.toc_readable) r.netplay_ok = false;
        return r;
    }
    r.opened = true;
    // An unknown size becomes 0, which skips both probes below and ends in the missing header
    // error.
    uint64_t size = fs::file_size(info.data, ec);
    if (ec) size = 0;
    uint8_t pvd[kDiscUserSectorSize];
    auto probe = [&](uint64_t at) {
        // An earlier short read leaves the stream in a failed state in which seeking and reading
        // do nothing, so the flags are cleared first.
        in.clear();
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char *>(pvd), sizeof(pvd));
        return in.gcount() == std::streamsize(sizeof(pvd)) && is_pvd(pvd);
    };
    bool found = false;
    // Sector 16 in a raw image: 16 * 2352 + 24 = 37656, and 2048 bytes from there end at 39704,
    // the smallest size worth probing.
    if (size >= 39704) found = probe(37656);
    // Sector 16 in an image of bare 2048-byte sectors: 16 * 2048 = 32768, ending at 34816.
    if (!found && size >= 34816) found = probe(32768);
    if (!found) {
        r.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        r.region = disc_region_from_serial(expected);
        if (req) disc_check_netplay_toc(r, *req);
        return r;
    }
    r.iso_found = true;
    r.volume_id = volume_id_of(pvd);
    std::vector<uint8_t> early(size_t(std::min(size, kEarlyFileBytes)));
    in.clear();
    in.seekg(0);
    in.read(reinterpret_cast<char *>(early.data()), std::streamsize(early.size()));
    if (in.gcount() != std::streamsize(early.size())) r.error = "The ISO header is present, but the image could not be scanned.";
    else apply_serial_steps(r, expected, early);
    region_from_found_or_expected(r, expected);
    if (crc_compute) {
        // The scan has moved the stream and may have failed, so the CRC pass rewinds to cover the
        // file from its first byte.
        in.clear();
        in.seekg(0);
        std::vector<char> chunk(kChunk);
        uint32_t crc = 0xFFFFFFFFu;
        while (in) {
            // The last read is usually short and sets the failure flags, yet its bytes count; got
            // is therefore used before the loop condition is tested again.
            in.read(chunk.data(), std::streamsize(chunk.size()));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = host_crc32_update(crc, chunk.data(), uint64_t(got));
        }
        r.crc32 = crc ^ 0xFFFFFFFFu;
        r.crc_done = true;
        if (crc_compare) r.crc_matched = r.crc32 == expected_crc;
    }
    if (req) disc_check_netplay_toc(r, *req);
    return r;
}

// Computes a SHA-256 identity of the image content. An empty path succeeds with empty text, so
// true alone does not mean there is a fingerprint. On failure text stays empty, and error, which
// may be null, receives the reason.
bool disc_image_fingerprint(const fs::path &path, std::string &text, std::string *error) {
    text.clear();
    if (path.empty()) return true;
    DiscImageInfo info = disc_resolve_image(path);
    uint8_t digest[32];
    if (disc_path_is_chd(info.mount)) {
        DiscImage image;
        if (!disc_image_open(&image, info.mount)) {
            // The image's own reason (a damaged header or map) after the file.
            if (error)
                *error = "cannot decode image fingerprint: " + info.mount.string() +
                         (image.error.empty() ? "" : ": " + image.error);
            return false;
        }
        host_sha256_ctx ctx;
        host_sha256_init(ctx);
        uint8_t raw[kDiscRawSectorSize];
        // Hashes decoded sectors in order up to the lead-out, so the identity does not depend on
        // how the container compressed them.
        for (uint32_t lba = 0; lba < disc_image_leadout(&image); lba++) {
            if (!disc_image_read_raw(&image, lba, raw)) {
                if (error) {
                    const std::string why = disc_image_read_error(&image);
                    *error = "cannot finish decoding image fingerprint: " + info.mount.string() + ": " +
                             (why.empty() ? "sector " + std::to_string(lba) + " cannot be read" : why);
                }
                return false;
            }
            host_sha256_update(ctx, raw, sizeof(raw));
        }
        host_sha256_final(ctx, digest);
    } else {
        // A cue sheet with no usable payload resolves to itself; its data
        // track's file (missing, or the sheet would have resolved) is what
        // the identity is made of, never the sheet's text.
        fs::path data = info.data;
        if (disc_path_has_extension(data, ".cue")) {
            DiscCueSheet sheet = disc_cue_parse(data);
            uint64_t i = disc_cue_data_file_index(sheet);
            // When the sheet lists no data file, data remains the sheet itself, which the test
            // after hashing rejects.
            if (i < sheet.files.size()) data = sheet.files[size_t(i)].path;
            int rc = host_sha256_file(data, digest);
            // Turns a successful hash of a cue sheet into a failure, because its text must not
            // become the identity. An error code from the hashing itself is left as it was.
            if (rc == 0 && disc_path_has_extension(data, ".cue")) rc = 1;
            if (rc != 0) {
                if (error) *error = "cannot fingerprint image: " + data.string();
                return false;
            }
            text = host_sha256_digest_text(digest);
            return true;
        }
        int rc = host_sha256_file(data, digest);
        // Code 1 and other non-zero codes both fail and differ only in the wording of the message.
        if (rc != 0) {
            if (error)
                *error = (rc == 1 ? "cannot fingerprint image: " : "cannot finish fingerprinting image: ") +
                         data.string();
            return false;
        }
    }
    text = host_sha256_digest_text(digest);
    return true;
}
