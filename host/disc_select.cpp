// Disc selection, the disc check and layout verification.
#include "host/disc_select.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/bios_select.h"
#include "host/osd.h"
#include "host/regional.h"
#include "core/machine/cpu_context.h"
#include "config/user_settings.h"
#include "core/machine/clock.h"
#include "media/cdrom/cdrom.h"
#include "state/menu.h"
#include "state/state.h"
#include "modrt/runtime.h"
#include "base/paths.h"
#include "base/report.h"
#include "base/sha256.h"
#include "media/disc/check.h"
#include "media/disc/image.h"
#include "media/disc/facade.h"
#include "debug/host_rings.h"
#include "media/disc/iso9660.h"
#include "media/disc/resolve.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A path from a file (settings.toml, game.toml, disc.cfg) that the system
// cannot even look up (a name too long, no permission) is reported like an
// image that cannot be opened, and the next source is tried; nothing is
// thrown out of start-up.
bool exists_path(const fs::path &p) {
    std::error_code ec;
    bool e = fs::exists(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::string text = "The disc image could not be opened: " + p.string() + ": " + ec.message() +
                           "\n\nSelected path:\n" + p.string();
        host_report_error("Disc Image Not Found", text.c_str());
        return false;
    }
    return e;
}

}  // namespace

// SHA-256 texts of the accepted images. The list is filled through the returned reference, and an
// empty one turns the check off. A static inside the function exists at its first use, whatever
// order the globals of other files start in.
std::vector<std::string> &host_required_disc_digests() {
    static std::vector<std::string> list;
    return list;
}

// The same pattern for track layouts; when both lists hold entries, a disc has to pass both.
std::vector<std::string> &host_required_toc_fingerprints() {
    static std::vector<std::string> list;
    return list;
}

// Looked up with the upper-cased file stem, so a key stored with lower-case letters is not found.
std::map<std::string, std::string> &host_disc_serial_map() {
    static std::map<std::string, std::string> map;
    return map;
}

// A disc serial as the discs of one game are told apart by: its letters
// and digits, upper case ("SLUS_990.01" and "slus-99001" are the same).
static std::string serial_key(const std::string &serial) {
    std::string out;
    for (char c : serial)
        if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Fills message for an image that cannot be opened or has no ISO9660 volume, and layout_problem
// for a readable one whose cue layout has a fault. The tests run in that order because each needs
// what the one before it established.
HostDiscReport host_disc_check_image(const fs::path &path, const std::string &expected) {
    HostDiscReport r;
    r.expected_given = !expected.empty();
    const DiscHeaderReport h = disc_check_header(path, expected);
    r.opened = h.opened;
    r.header_found = h.iso_volume;
    r.serial = h.boot_name;
    r.expected_found = h.expected_found;
    if (!h.opened)
        r.message = "The disc image could not be opened: " + (h.error.empty() ? path.string() : h.error);
    else if (!h.iso_volume)
        r.message = "The disc image opened, but it holds no ISO9660 volume, so it is not a PlayStation data disc.";
    else if (std::string problem = disc_cue_layout_problem(path); !problem.empty())
        r.layout_problem = "The disc image opened, but " + problem + ".";
    return r;
}

// Uses the file name without folder and extension: "games/disc1.cue" is looked up as "DISC1".
std::string host_disc_name_from_path(const fs::path &image, const std::string &fallback) {
    auto &map = host_disc_serial_map();
    auto it = map.find(upper(image.stem().string()));
    return it == map.end() ? fallback : it->second;
}

HostDiscCheck host_disc_check_report(const fs::path &image, const std::string &game_id) {
    std::string expected = host_disc_name_from_path(image, game_id);
    HostDiscReport rep = host_disc_check_image(image, expected);
    HostDiscCheck r;
    r.opened = rep.opened;
    r.header_found = rep.header_found;
    // With no expected ID there is nothing to compare, so the disc counts as matching and no
    // wrong-game warning follows.
    r.id_found = expected.empty() ? true : rep.expected_found;
    r.message = rep.message;
    r.layout_problem = rep.layout_problem;
    if (r.opened && r.header_found && !r.id_found && r.message.empty())
        r.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                    " in the early disc metadata.";
    return r;
}

std::string host_disc_toc_fingerprint(const DiscImage *image) {
    return image ? disc_toc_fingerprint(*image) : std::string();
}

bool host_disc_image_fingerprint(const fs::path &path, std::string *digest, std::string *error) {
    std::string text;
    if (!disc_image_fingerprint(path, text, error)) return false;
    if (digest) *digest = text;
    return true;
}

// Checks the track layout first and the image digest second. A list with no entries skips its
// check, and two empty lists accept any path, even an empty one. The first failure ends the
// function, so message holds one reason.
bool host_verify_disc_layout(const fs::path &path, const std::vector<std::string> &digests, std::string *message,
                             const std::vector<std::string> &fingerprints) {
    auto fail = [&](const std::string &text) {
        if (message) *message = text;
        return false;
    };
    if (digests.empty() && fingerprints.empty()) return true;
    if (!fingerprints.empty()) {
        const char *cannot = "Cannot verify the required original disc layout. Select the original supported disc image.";
        if (path.empty()) return fail(cannot);
        DiscImage image;
        // The layout is read from the resolved mount, while the digest further down is taken from
        // the path as given.
        fs::path mount = disc_resolve_image(path).mount;
        if (!disc_image_open(&image, mount) || !disc_has_iso_volume(&image)) return fail(cannot);
        std::string fp = host_disc_toc_fingerprint(&image);
        if (std::find(fingerprints.begin(), fingerprints.end(), fp) == fingerprints.end())
            return fail("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    }
    if (!digests.empty()) {
        const std::string prefix = "Cannot verify the required original disc. ";
        if (path.empty()) return fail(prefix + "Select the original supported disc image.");
        std::string digest, error;
        if (!host_disc_image_fingerprint(path, &digest, &error))
            return fail(prefix + (error.empty() ? "Select the original supported disc image." : error));
        if (std::find(digests.begin(), digests.end(), digest) == digests.end())
            return fail("Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc "
                        "SHA-256: " +
                        digest);
    }
    return true;
}

bool host_check_disc_layout(const fs::path &image, std::string *message) {
    return host_verify_disc_layout(image, host_required_disc_digests(), message, host_required_toc_fingerprints());
}

// Decides whether a disc may be used. A layout mismatch refuses with a line on stderr only, and an
// image that cannot be opened refuses with a reported error. A cue layout problem, a missing
// volume or a wrong ID only warns and still returns true.
bool host_disc_dialogs(const fs::path &d, const std::string &game_id) {
    std::string message;
    if (!host_verify_disc_layout(d, host_required_disc_digests(), &message, host_required_toc_fingerprints())) {
        std::fprintf(stderr, "quorvanix: %s\n", message.c_str());
        return false;
    }
    HostDiscCheck r = host_disc_check_report(d, game_id);
    if (r.opened) {
        if (!r.layout_problem.empty()) {
            std::string text = r.layout_problem + "\n\nThe runtime will try to run it anyway.";
            host_report_error("Disc Image Warning", text.c_str());
        }
        if (!r.header_found || !r.id_found) {
            std::string text = r.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to "
                                           "run it anyway.";
            host_report_error("Disc Image Warning", text.c_str());
        }
        return true;
    }
    std::string text = r.message + "\n\nSelected path:\n" + d.string();
    host_report_error("Disc Image Not Found", text.c_str());
    return false;
}

// Tries the sources in a fixed order: command line, settings, disc.cfg, the game's own disc, then
// the file prompt. The first that passes host_disc_dialogs wins and its resolved mount is
// returned; an empty path means no disc.
fs::path host_select_disc_in(const fs::path &settings_disc, const std::string &disc_arg, const std::string &game_id,
                             const fs::path &exe_dir, const fs::path &game_disc) {
    auto resolve = [](const fs::path &p) { return disc_resolve_image(p).mount; };
    // A disc named on the command line is final: when it is refused, the result is empty and no
    // other source is tried. It skips exists_path because host_disc_dialogs reports a file that
    // cannot be opened.
    if (!disc_arg.empty()) {
        fs::path d = resolve(fs::path(disc_arg));
        return host_disc_dialogs(d, game_id) ? d : fs::path();
    }
    if (!settings_disc.empty()) {
        fs::path s = settings_disc;
        if (!s.is_absolute()) {
            // When the lookup finds nothing, the relative path stays as it is and counts from the
            // working directory.
            fs::path r = host_resolve_path_in(s.string().c_str(), exe_dir);
            if (!r.empty()) s = r;
        }
        fs::path d = resolve(s);
        if (exists_path(d) && host_disc_dialogs(d, game_id)) return d;
    }
    fs::path c = host_read_cfg_line_in(exe_dir, "disc.cfg");
    if (!c.empty()) {
        if (!c.is_absolute()) c = exe_dir / c;
        std::error_code ec;
        fs::path a = fs::absolute(c, ec);
        fs::path d = resolve(ec ? c : a);
        if (exists_path(d) && host_disc_dialogs(d, game_id)) return d;
    }
    // The disc game.toml lists (bundled content plays without a pick).
    if (!game_disc.empty()) {
        fs::path d = resolve(game_disc);
        if (exists_path(d) && host_disc_dialogs(d, game_id)) return d;
    }
    std::string title = "Select " + host_display_title + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // A refused pick brings the prompt up again; the loop ends with an accepted disc or when
    // host_file_prompt returns false. Only a disc picked here is written to disc.cfg, as the
    // resolved mount, so the next start can find it without asking.
    for (;;) {
        fs::path file;
        if (!host_file_prompt(title.c_str(), host_disc_file_filter, file, "--disc")) return {};
        fs::path d = resolve(file);
        if (host_disc_dialogs(d, game_id)) {
            host_write_cfg_line_in(exe_dir, "disc.cfg", d);
            return d;
        }
    }
}

fs::path host_select_disc(const fs::path &settings_disc, const std::string &disc_arg, const std::string &game_id,
                          const char *argv0, const fs::path &game_disc) {
    return host_select_disc_in(settings_disc, disc_arg, game_id, host_exe_relative_path(argv0), game_disc);
}

// Compares prefixes in any letter case: "slus-99001" gives "SLUS" and so "(USA)". Serials of up to
// two characters and unknown prefixes give an empty string. One of three characters leaves p4
// empty and can match only LSP.
std::string host_region_from_serial(const std::string &serial) {
    if (serial.size() <= 2) return {};
    std::string s = upper(serial);
    std::string p4 = s.size() >= 4 ? s.substr(0, 4) : std::string();
    if (p4 == "SCUS" || p4 == "SLUS") return "(USA)";
    if (s.compare(0, 3, "LSP") == 0) return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}

// ---- disc changes ----

namespace {

// What disc_changed keeps between changes; with an empty settings_file the choice is not saved.
struct DiscSession {
    int disc = 0;
    std::string path;
    fs::path settings_file;
};
DiscSession g_session;
// Null until a callback is set. host_media_select_disc calls it after a switch to a different
// disc.
HostDiscChangedFn g_changed = nullptr;
void *g_changed_context = nullptr;

// This build runs no netplay session, so changes are never refused for one.
bool netplay_session_active() { return false; }

// Remembers the inserted disc for the next start and tells the player.
void disc_changed(void *context, int disc, const char *path) {
    DiscSession *s = static_cast<DiscSession *>(context);
    s->disc = disc;
    s->path = path ? path : "";
    if (!s->settings_file.empty()) {
        UserSettings user;
        // The file is read afresh and only the disc fields are changed before it is written back.
        // After a parse error nothing is written, as that would replace the player's file with an
        // incomplete reading of it.
        cfg_settings_read(&user, s->settings_file);
        if (!user.parse_error) {
            user.has_disc_selected = true;
            user.disc_selected = disc;
            user.has_disc_path = true;
            user.disc_path = s->path;
            if (std::string error; !cfg_settings_write(s->settings_file, user, &error))
                std::fprintf(stderr, "quorvanix: %s not saved: %s\n",
                             s->settings_file.filename().string().c_str(), error.c_str());
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_toast(text, 2500);
}

// Gives the drive's request handler the same path, checks and log as other callers of
// host_media_select_disc.
int select_request(int index, int origin) { return host_media_select_disc(index, origin); }

}  // namespace

void host_disc_spans_install() {
    // Static, because the facade is handed the address and may use it after this function has
    // returned.
    static const DiscSpanHooks hooks{dbg_host_span_now, [](int kind, uint64_t start, uint64_t value) {
                                         dbg_host_span_record(uint16_t(kind), start, uint32_t(value));
                                     }};
    disc_facade_set_span_hooks(&hooks);
}

// Builds the disc roster. With fewer than two discs the roster and the mods' queries are cleared,
// so nothing from an earlier setup remains. Otherwise the mounted image is matched to a slot, by
// path first and by boot serial second, before the drive gets the list.
void host_media_setup(const std::vector<fs::path> &discs, const fs::path &mounted, const fs::path &settings_file) {
    g_session = DiscSession{};
    g_session.settings_file = settings_file;
    // Set before the disc count is looked at, so request 0 can reinsert the disc of a single-disc
    // game too.
    cdrom_set_disc_request_handler(select_request);
    if (discs.size() < 2) {
        cdrom_set_disc_roster(nullptr, 0, 0);
        mod_set_disc_queries(nullptr, nullptr);
        return;
    }
    std::vector<std::string> texts;
    // All strings are stored before the first pointer is taken: growing texts can move them, and
    // pointers taken earlier would then dangle.
    for (const fs::path &p : discs) texts.push_back(p.string());
    std::vector<const char *> ptrs;
    // Slots count from 1; 0 means the mounted image has not been matched.
    int current = 0;
    for (size_t i = 0; i < texts.size(); i++) {
        ptrs.push_back(texts[i].c_str());
        std::error_code ec;
        if (current != 0 || mounted.empty()) continue;
        fs::path mount = disc_resolve_image(discs[i]).mount;
        // Plain comparison comes first; fs::equivalent also recognises the same file under another
        // spelling or through a link. Its errors go to ec and count as no match.
        if (discs[i] == mounted || mount == mounted || fs::equivalent(discs[i], mounted, ec) ||
            fs::equivalent(mount, mounted, ec))
            current = int(i) + 1;
    }
    // A disc the player chose from somewhere else (a copy, another folder)
    // is still one of the game's discs: it is the roster disc with the same
    // boot serial, and that slot then mounts the player's image.
    if (current == 0 && !mounted.empty()) {
        // An image without a boot serial leaves have empty and the loop does not run; otherwise
        // two empty serials would match.
        const std::string have = serial_key(host_disc_check_image(mounted, "").serial);
        for (size_t i = 0; i < discs.size() && !have.empty(); i++) {
            std::error_code ec;
            std::string want;
            // The serial inside the roster file is preferred; a file that is missing or has none
            // falls back to the serial mapped to its file name.
            if (fs::exists(discs[i], ec)) want = serial_key(host_disc_check_image(discs[i], "").serial);
            if (want.empty()) want = serial_key(host_disc_name_from_path(discs[i], ""));
            if (want != have) continue;
            current = int(i) + 1;
            // Assigning can move the string's characters, so the pointer for this slot is taken
            // again.
            texts[i] = mounted.string();
            ptrs[i] = texts[i].c_str();
            std::printf("quorvanix: the chosen disc image is disc %d of the game (%s)\n", current,
                        mounted.filename().string().c_str());
            break;
        }
    }
    cdrom_set_disc_roster(ptrs.data(), int32_t(ptrs.size()), current);
    // Mods of a multi-disc game may ask which disc is in.
    mod_set_disc_queries([] { return int(cdrom_current_disc()); },
                         [] { return cdrom_disc_path(cdrom_current_disc()); });
    g_session.disc = cdrom_current_disc();
    g_session.path = mounted.string();
    // A callback set earlier by other code is kept. g_session is static, so the context pointer
    // stays valid.
    if (!g_changed) host_media_set_disc_callback(disc_changed, &g_session);
    std::printf("quorvanix: multi-disc roster: %d discs, disc %d mounted\n", cdrom_disc_count(),
                cdrom_current_disc());
}

// Carries out a disc change or reinsert. Index 0 reinserts, which needs no roster; 1 and up pick a
// slot. The result is 0 for done, 1 no roster, 2 out of range, 3 netplay, 4 not opened. With three
// discs, index 4 gives 2; with one disc, index 2 gives 1.
int host_media_select_disc(int index, int origin) {
    const int count = cdrom_disc_count();
    const int before = count > 1 ? cdrom_current_disc() : 0;
    int after = before;
    int result = 0;
    // Tested before the range, so a single-disc game answers 1 for any nonzero index, negative
    // ones included.
    if (index != 0 && count < 2) {
        result = 1;
    } else if (index < 0 || index > (count < 2 ? 0 : count)) {
        result = 2;
    } else if (netplay_session_active()) {
        result = 3;
    } else if (index == 0) {
        cdrom_reinsert();
    } else if (!cdrom_switch_disc(index)) {
        after = cdrom_current_disc();
        result = 4;
        // The drive keeps the disc it had; the player and the log learn why.
        const char *path = cdrom_disc_path(index);
        if (after > 0)
            std::fprintf(stderr, "quorvanix: disc %d could not be inserted (%s): %s; disc %d stays in the drive\n",
                         index, path ? path : "", cdrom_disc_switch_error(), after);
        else
            std::fprintf(stderr, "quorvanix: disc %d could not be inserted (%s): %s\n", index, path ? path : "",
                         cdrom_disc_switch_error());
    } else {
        // What follows waits for a successful switch, because the state token and the mods have to
        // go by the disc that is really in the drive.
        after = cdrom_current_disc();
        state_set_disc_token(count >= 2 ? index : 0);
        // The slot picker's pictures belong to the disc that was in.
        state_menu_invalidate();
        if (const char *now = cdrom_disc_path(index)) mod_disc_mounted(now);
        // Picking the disc that is already in goes through the switch but does not call back, so
        // disc_changed neither writes settings nor shows a toast.
        if (index != before && g_changed) g_changed(g_changed_context, index, cdrom_disc_path(index));
    }
    // Refused and failed requests reach this point too, so the tray log holds them with their
    // result. A reinsert is logged with equal from and to.
    CdromTrayEvent e{};
    e.cycle = cpu_cycle_counter;
    e.origin = uint32_t(origin);
    e.requested = index;
    e.from = before;
    e.to = after;
    e.result = uint32_t(result);
    cdrom_tray_log_append(e);
    return result;
}

namespace {

// A mod's disc request: the last disc it asked for and whether that ask was
// carried out (or refused) already. Main thread only; reset once per boot.
struct AutoRequest {
    int disc = 0;
    bool handled = false;
} g_auto;

}  // namespace

// Lets a mod repeat its request without repeating the change. Asking for 2 with disc 1 in selects
// disc 2 once; later calls with 2 answer -1, even if the player goes back to disc 1, until another
// number is asked for. A request for the disc already in is not marked handled, so it can still
// act after a later change. -1 means nothing was tried.
int host_media_auto_select(int disc, int requested) {
    if (disc != g_auto.disc) {
        g_auto.disc = disc;
        g_auto.handled = false;
    }
    const bool multi = cdrom_disc_count() >= 2;
    if (disc < 1 || requested == 0 || g_auto.handled || (multi && disc == cdrom_current_disc())) return -1;
    g_auto.handled = true;
    // A single-disc game answers 1 (no roster) without a change; the
    // request is logged like every other one.
    return host_media_select_disc(disc, kMediaAuto);
}

void host_media_auto_reset() { g_auto = AutoRequest{}; }

// A single disc reports 0, so a nonzero count means there is a choice to offer.
int host_media_disc_count() { return cdrom_disc_count() > 1 ? cdrom_disc_count() : 0; }
int host_media_current_disc() { return cdrom_current_disc(); }
const char *host_media_disc_path(int index) { return cdrom_disc_count() > 1 ? cdrom_disc_path(index) : nullptr; }

// The table follows the origin numbers from 1, so a new origin needs its name at the matching
// place and a wider range test.
const char *host_media_origin_name(int origin) {
    static const char *const names[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                        "auto"};
    return origin >= 1 && origin <= 6 ? names[origin - 1] : "unknown";
}

// Indexed by the results of host_media_select_disc; the two have to change together.
const char *host_media_result_name(int result) {
    static const char *const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result >= 0 && result <= 4 ? names[result] : "unknown";
}

// A null fn removes the callback; the next host_media_setup with two or more discs then installs
// disc_changed again.
void host_media_set_disc_callback(HostDiscChangedFn fn, void *context) {
    g_changed = fn;
    g_changed_context = context;
}

// ---- the check of a picked disc image ----

namespace {

template <size_t N>
void copy_text(char (&field)[N], const std::string &text) {
    // N comes from the array type and includes the ending zero: a field of 16 takes at most 15
    // characters, and longer text is cut.
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

HostDiscExpectations &host_disc_expectations() {
    static HostDiscExpectations e;
    return e;
}

// Judges a picked image for the caller's screen. Returns 0 only when an argument is missing, with
// out untouched; otherwise 1, and the verdict tells the outcome: 1 accepted, 2 checksum differs, 3
// refused.
int disc_identify_selected(const char *path, DiscSelectionCheck *out) {
    if (!path || !*path || !out) return 0;
    // Clearing first gives the fields that a path below does not set a zero or an empty text.
    std::memset(out, 0, sizeof *out);
    if (!cpu_game_started()) {
        // Before the game runs, a regional route decides alone: negative refuses, positive accepts
        // and sets handoff, and the tests below are not reached. 0 goes on to them.
        int route = host_regional_route_disc(path);
        if (route != 0) {
            out->verdict = route < 0 ? 3 : 1;
            out->handoff = route > 0 ? 1 : 0;
            return 1;
        }
    }
    const HostDiscExpectations &e = host_disc_expectations();
    std::string expected = disc_expected_serial_for_path(path, e.game_id);
    DiscCheckReport r;
    disc_check_image(r, fs::path(path), expected, e.crc, e.has_crc, e.has_crc, nullptr);
    copy_text(out->serial, !r.boot_serial.empty() ? r.boot_serial : expected);
    copy_text(out->region, r.region);
    out->iso_found = r.iso_found ? 1 : 0;
    out->netplay_ok = 1;
    // The checksum counts only for a disc that opened, has a volume and matched its serial, and
    // only when the comparison was both wanted and finished. An empty expected serial skips the
    // serial test.
    if (!r.opened || !r.iso_found || (!expected.empty() && !r.serial_matched)) out->verdict = 3;
    else if (r.crc_compare && r.crc_done && !r.crc_matched) out->verdict = 2;
    else out->verdict = 1;
    std::string message;
    // Runs last because a layout failure overrides an earlier verdict of 1 or 2.
    if (!host_check_disc_layout(fs::path(path), &message)) {
        out->verdict = 3;
        out->netplay_ok = 0;
        copy_text(out->netplay_message, message);
    }
    return 1;
}

// Finds the catalog entry for an image, testing the serial and size before the costly SHA-256 of
// the whole data file. The result points into host_regional.catalog, so it holds only while the
// catalog is unchanged. Null means no match; a size or backend status that cannot be read may
// throw filesystem_error.
const HostRegionalProfile *disc_match_regional_profile(const fs::path &path, bool need_backend) {
    DiscImageInfo info = disc_resolve_image(path);
    DiscCheckReport r;
    disc_check_image(r, path, std::string(), 0, false, false, nullptr);
    if (!r.opened || !r.iso_found || info.fell_back || host_regional.catalog.empty()) return nullptr;
    for (const HostRegionalProfile &p : host_regional.catalog) {
        if (p.id != r.boot_serial) continue;
        std::error_code ec;
        uintmax_t size = fs::file_size(info.data, ec);
        if (ec) throw fs::filesystem_error("file_size", info.data, ec);
        if (int64_t(size) != p.size) continue;
        uint8_t digest[32];
        // A file that cannot be hashed ends the search, since later entries would need the same
        // digest.
        if (host_sha256_file(info.data, digest) != 0) return nullptr;
        if (p.sha256 != host_sha256_digest_text(digest)) continue;
        if (!need_backend) return &p;
        // A backend that is missing, or is no regular file, passes the search on to the next
        // entry, so a later one with the same digest can still match.
        fs::file_status st = fs::status(p.backend, ec);
        if (ec && ec != std::errc::no_such_file_or_directory && st.type() != fs::file_type::not_found &&
            st.type() != fs::file_type::unknown)
            throw fs::filesystem_error("status", p.backend, ec);
        if (st.type() == fs::file_type::regular) return &p;
    }
    return nullptr;
}
