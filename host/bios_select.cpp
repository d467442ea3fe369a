// BIOS selection and backend activation.
#include "host/bios_select.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/bios/bios_backend.h"
#include "guest/guest_module.h"
#include "base/command_line.h"
#include "base/crc32.h"
#include "base/file_read.h"
#include "base/globals.h"
#include "base/paths.h"
#include "base/report.h"

namespace fs = std::filesystem;

// A relative path: host_bios_resolve_path tries it against the working folder first, then against
// the executable's folder and the folders above it. The player sees the same text when the image
// is missing.
const char host_bundled_bios_image_path[] = "bios/quorvanix.bin";
namespace {

// What BIOS selection keeps for the run: the bundled image's identity as
// start-up copied it, whether the bundled BIOS may be used, the file-name
// hint and display title for dialogs, and the executable's folder of the
// last selection. Main thread only; host_bios_select_reset starts it over.
struct HostBiosSelectState {
    HostBundledBiosIdentity bundled_identity = {0, 0};
    bool openbios_allowed = true;
    std::string name_hint;
    std::string display_title = host_product_name;
    std::string exe_dir_utf8;  // set at every selection
};
HostBiosSelectState host_bios_select;

}  // namespace

// The references are bound once to members of host_bios_select, which is defined earlier in this
// file and so is constructed first. Writing through them changes the state that selection reads.
HostBundledBiosIdentity &host_bundled_bios_identity = host_bios_select.bundled_identity;
bool &host_openbios_allowed = host_bios_select.openbios_allowed;
std::string &host_bios_name_hint = host_bios_select.name_hint;
std::string &host_display_title = host_bios_select.display_title;

// Assigns fresh values into the existing object, so the public references stay bound and show the
// first values again.
void host_bios_select_reset() { host_bios_select = HostBiosSelectState{}; }

namespace {

bool exists_file(const fs::path &p) {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent. A
    // folder counts as existing, which is why host_bios_find_by_name also asks is_dir.
    return !p.empty() && fs::exists(p, ec);
}

bool is_dir(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path made_absolute(const fs::path &p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    // The normalising works on text alone: /opt/game/../bios/a.bin becomes /opt/bios/a.bin without
    // following links. When no absolute form can be made, the path comes back as given.
    return ec ? p : a.lexically_normal();
}

bool toolchain_here() {
    const std::string &dir = host_bios_select.exe_dir_utf8;
    // False until host_first_run_setup_in has stored the executable's folder, so that must happen
    // before anything here depends on the toolchain.
    return !dir.empty() && bios_toolchain_available(dir.c_str());
}

// The descriptor's identity; the bundled backend without a CRC of its own
// is known by the build's record of the bundled image.
bool backend_matches(const BiosBackend *b, uint32_t crc, uint64_t size) {
    if (!b || !b->descriptor) return false;
    const BiosModuleDescriptor &d = *b->descriptor;
    // A nonzero CRC in the descriptor settles the question at once; the build's record is not
    // consulted for it.
    if (d.crc32 != 0) return d.crc32 == crc && d.size == size;
    if (!d.bundled || host_bundled_bios_identity.crc32 == 0) return false;
    // The file must agree with the record in CRC and size, and the descriptor must name that size
    // too, so a placeholder for another size is not taken.
    return host_bundled_bios_identity.crc32 == crc && host_bundled_bios_identity.size == size && d.size == size;
}

const char *module_name(const BiosBackend *b) {
    if (!b || !b->descriptor || !b->descriptor->image_id) return "?";
    return b->descriptor->image_id;
}

void report_mismatch(uint64_t size, uint32_t crc) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)size, crc, host_bios_accept_list().c_str());
    host_report_error("BIOS Mismatch", text);
}

// Resolves, identifies and activates the bundled image, in that order. The file must be identified
// as the very backend passed in, so another valid BIOS lying at the bundled path is refused.
// Callers pass a non-null backend; failure gives an empty path after the dialog.
fs::path bundled_image(const BiosBackend *openbios, const fs::path &exe_dir) {
    fs::path p = host_bios_resolve_path(host_bundled_bios_image_path, exe_dir);
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!p.empty() && exists_file(p) && host_bios_image_backend(p, &crc, &size) == openbios &&
        bios_backend_activate(openbios))
        return p;
    std::string text = std::string("This build ships its own BIOS (") + module_name(openbios) +
                       "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
                       host_bundled_bios_image_path + "\n\nReinstall or rebuild.";
    host_report_error("Bundled BIOS Missing", text.c_str());
    return {};
}

}  // namespace

// Reads the file once and looks for its backend by content; the file's name plays no part. Both
// out parameters may be null. They are filled before any return, so a caller can report size and
// CRC even when the result is null.
const BiosBackend *host_bios_image_backend(const fs::path &path, uint32_t *crc, uint64_t *size) {
    uint32_t c = 0;
    uint64_t n = 0;
    // Opened without blocking and only when a regular file: a FIFO named as
    // the BIOS must not hang start-up.
    int fd = host_open_regular_file(path);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Set before the read, so the size is known to the caller even when the read fails or the
        // file is over the limit.
        n = uint64_t(st.st_size);
        // Images are 512 KiB; anything far larger cannot be one.
        if (n <= 64u * 1024 * 1024) {
            std::vector<uint8_t> buf(n);
            uint64_t got = 0;
            // pread may return fewer bytes than asked, so the loop goes on from the bytes already
            // held. An interrupted call is repeated; an error or an early end of file stops it
            // with got below n.
            while (got < n) {
                ssize_t r = ::pread(fd, buf.data() + got, n - got, off_t(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += uint64_t(r);
            }
            // A partial read leaves the CRC at 0, the value that stands for "no usable content"
            // from here on.
            if (got == n) c = host_crc32(buf.data(), n);
        }
    }
    if (fd >= 0) ::close(fd);
    if (crc) *crc = c;
    if (size) *size = n;
    if (c == 0 && n == 0) return nullptr;
    // The first registered backend translated from exactly this image; the
    // bundled one through its own entry (a translation of the bundled image
    // registered by the build, else the core's placeholder).
    const BiosBackend *openbios = bios_backend_find_openbios();
    if (c == 0) return nullptr;
    for (int i = 0, count = bios_backend_count(); i < count; i++) {
        const BiosBackend *b = bios_backend_at(i);
        if (!b || !b->descriptor) continue;
        // Several entries may be marked bundled, but just the one chosen by
        // bios_backend_find_openbios can be returned. bundled_image relies on this when it
        // compares the result with its own pointer.
        if (b->descriptor->bundled) {
            if (b == openbios && backend_matches(b, c, n)) return b;
        } else if (backend_matches(b, c, n)) {
            return b;
        }
    }
    return nullptr;
}

std::string host_bios_accept_list() {
    std::string out;
    // The backends of retail images registered with the build, by name,
    // then what the toolchain beside the executable can build.
    for (int i = 0, count = bios_backend_count(); i < count; i++) {
        const BiosBackend *b = bios_backend_at(i);
        if (!b || !b->descriptor || b->descriptor->bundled) continue;
        if (!out.empty()) out += ", ";
        // Sizes are kept in bytes and shown in whole KB: 524288 / 1024 gives "512 KB".
        out += std::string(module_name(b)) + " (" + std::to_string(b->descriptor->size / 1024) + " KB)";
    }
    if (toolchain_here()) {
        for (const BiosProfile &p : bios_profiles) {
            // A profile whose model text already occurs in the list is skipped, so an image that
            // is both registered and buildable is named once.
            if (!p.model || out.find(p.model) != std::string::npos) continue;
            if (!out.empty()) out += ", ";
            out += std::string(p.model) + " (" + std::to_string(p.size / 1024) + " KB, built on first use)";
        }
    }
    return out.empty() ? "(this build ships its own BIOS)" : out;
}

// Reduces a file name to what follows its last dash, in capitals and without the extension:
// "scph-1001.bin" gives "1001". Without a dash the whole stem is the key, so "scph1001.bin" gives
// "SCPH1001" and the two do not match.
std::string host_bios_name_key(const fs::path &path) {
    std::string stem = path.stem().string();
    size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char &ch : stem) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return stem;
}

bool host_bios_name_matches(const fs::path &entry, const std::string &key) {
    // A name ending in a dash, such as "bios-.bin", has an empty key; it must match nothing rather
    // than any other file of that kind.
    if (key.empty()) return false;
    std::string ext = entry.extension().string();
    for (char &ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".bin" && ext != ".rom") return false;
    return host_bios_name_key(entry) == key;
}

fs::path host_bios_search_dir(const std::string &key, const fs::path &dir) {
    if (!is_dir(dir)) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // An error while listing ends the search, but an error on one entry goes to its own code, so
    // the remaining entries are still tried. With several matches the first in directory order
    // wins, and that order is not specified.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe) && host_bios_name_matches(it->path(), key)) return it->path();
    }
    return {};
}

// Returns the input unchanged when nothing matches, so callers detect a hit by comparing the
// result with what they passed. A bare name has an empty parent: the first search then finds
// nothing and the second looks in "bios" under the working folder.
fs::path host_bios_find_by_name(const fs::path &path) {
    if (path.empty()) return path;
    if (exists_file(path) && !is_dir(path)) return path;
    std::string key = host_bios_name_key(path);
    fs::path parent = path.parent_path();
    fs::path hit = host_bios_search_dir(key, parent);
    if (!hit.empty()) return hit;
    hit = host_bios_search_dir(key, parent / "bios");
    if (!hit.empty()) return hit;
    return path;
}

// Goes from the most literal reading to the loosest: the name as given, a key match beside it, the
// executable's folder, then the folders above. The last resort returns the name itself, so a
// nonempty result does not prove that the file exists.
fs::path host_bios_resolve_path(const std::string &name, const fs::path &exe_dir) {
    if (name.empty()) return {};
    fs::path n(name);
    if (exists_file(n)) return made_absolute(n);
    fs::path c = host_bios_find_by_name(n);
    if (c != n) return made_absolute(c);
    // An absolute name is not searched for elsewhere; it goes back as written so that the caller's
    // error can name it.
    if (n.is_absolute()) return n;
    // Fixed installation names are compared without regard to case.
    if (!exe_dir.empty()) {
        fs::path folder = (exe_dir / n).parent_path();
        fs::path nocase = host_find_nocase(folder, n.filename().string());
        if (!nocase.empty() && exists_file(nocase)) return made_absolute(nocase);
    }
    fs::path a = host_find_ancestor_with(exe_dir, n);
    if (!a.empty()) return a / n;
    fs::path s = made_absolute(exe_dir);
    // Climbs from the executable's folder to the root, trying key matches at each level. For
    // /opt/game it tries /opt/game, /opt and then /, where the missing relative part ends the
    // loop.
    while (!s.empty()) {
        fs::path candidate = s / n;
        fs::path hit = host_bios_find_by_name(candidate);
        if (hit != candidate && exists_file(hit)) return hit;
        if (!s.has_relative_path() || s.parent_path() == s) break;
        s = s.parent_path();
    }
    a = host_find_ancestor_with(exe_dir, fs::path("quorvanix-v4") / n);
    if (!a.empty()) return a / "quorvanix-v4" / n;
    return n;
}

namespace {

// A module built for a player's image brings its own tables and image
// facts: they replace the bundled ones along with the backend.
bool activate_backend(const BiosBackend *b) {
    if (const void *layout = bios_backend_module_layout(b)) {
        guest_bios_install(*static_cast<const GuestBiosLayout *>(layout));
        // Installing a layout gives no result here, so success is read from whether the active
        // backend is now this one.
        return bios_active_backend == b;
    }
    return bios_backend_activate(b) != 0;
}

}  // namespace

// Tries a registered backend first, then a module built for the image if the toolchain is present
// and the profile is known. Each failure to find or build one shows its own dialog, so callers
// need not explain again.
bool host_bios_prepare_dialogs(const fs::path &image) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const BiosBackend *b = host_bios_image_backend(image, &crc, &size)) return activate_backend(b);
    const char *model = bios_profile_model(crc, uint32_t(size));
    if (toolchain_here() && model) {
        std::string path = image.string();
        // The notice appears just when no cached module exists, and before the build starts, since
        // the build can keep the player waiting.
        if (!bios_module_cache_exists(path.c_str(), host_bios_select.exe_dir_utf8.c_str())) {
            std::string text = std::string(model) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
            host_report_info("Preparing your BIOS", text.c_str());
        }
        char reason[256] = {};
        const BiosBackend *b =
            bios_module_prepare(path.c_str(), host_bios_select.exe_dir_utf8.c_str(), 1, reason, sizeof reason);
        if (b) return activate_backend(b);
        std::string text = std::string("Could not build a backend for this BIOS: ") + reason +
                           "\n\nSee the log beside the executable. Press \"Use bundled BIOS\" on the launcher's "
                           "Settings page to play on the bundled BIOS.";
        host_report_error("BIOS Not Prepared", text.c_str());
        return false;
    }
    report_mismatch(size, crc);
    return false;
}

// An explicitly chosen image is tried first, then bios.cfg, then the bundled BIOS or, if that may
// not be used, a prompt. An image that is found but refused ends in the bundled BIOS or an empty
// path, not in the prompt.
fs::path host_first_run_setup_in(const std::string &bios_path, const fs::path &exe_dir, bool chosen) {
    const BiosBackend *openbios = bios_backend_find_openbios();
    // Stored before openbios_only is worked out, because toolchain_here reads it.
    host_bios_select.exe_dir_utf8 = exe_dir.string();
    if (host_bios_name_hint.empty()) host_bios_name_hint = ".BIN";
    bool fallback_ok = host_openbios_allowed && openbios;
    // True when nothing but the bundled BIOS could run; bios.cfg is then not read at all.
    bool openbios_only = fallback_ok && !bios_backend_has_user_bios() && !toolchain_here();
    if (chosen && !bios_path.empty()) {
        // A BIOS named for this run is never dropped without a word: a file
        // that cannot be read or is not an image this build runs (or can
        // build a backend for) is reported before the bundled BIOS takes
        // its place.
        fs::path candidate = host_bios_resolve_path(bios_path, exe_dir);
        std::string why;
        // Opened just to learn whether and why it fails; host_bios_prepare_dialogs opens the file
        // again to read it.
        int fd = host_open_regular_file(candidate, nullptr, &why);
        if (fd < 0) {
            std::string text = "The BIOS named for this run cannot be used: " + why +
                               (fallback_ok ? "\n\nThe bundled BIOS is used instead." : "");
            host_report_error("BIOS Not Found", text.c_str());
            if (fallback_ok) return bundled_image(openbios, exe_dir);
            // Without the bundled BIOS the player is asked for one below.
        } else {
            ::close(fd);
            if (host_bios_prepare_dialogs(candidate)) return candidate;
            if (!fallback_ok) return {};
            return bundled_image(openbios, exe_dir);
        }
    }
    if (!openbios_only) {
        fs::path candidate;
        // After a failed explicit choice the remembered file is passed over, so the player is
        // asked instead of silently getting another image.
        if (!chosen || bios_path.empty()) candidate = host_read_cfg_line_in(exe_dir, "bios.cfg");
        if (!exists_file(candidate)) candidate.clear();
        if (!candidate.empty()) {
            if (host_bios_prepare_dialogs(candidate)) return candidate;
            if (!fallback_ok) return {};
            return bundled_image(openbios, exe_dir);
        }
        if (!fallback_ok) {
            const std::string list = host_bios_accept_list();
            const std::string &t = host_display_title;
            std::string text = t + " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next "
                                   "window, select your PlayStation BIOS dump. This build requires the exact image it "
                                   "was compiled from: " +
                               list + ". Usually named " + host_bios_name_hint +
                               " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n"
                               "(This is NOT the game disc — that is asked for next.)";
            host_report_info((t + " — PlayStation BIOS needed").c_str(), text.c_str());
            std::string title = t + " — Step 1 of 2: select PlayStation BIOS (" + list + ")";
            // A refused file has already been explained, so the prompt simply returns. Cancelling
            // gives an empty path. The choice is remembered once its backend is active, so a bad
            // pick never reaches bios.cfg.
            for (;;) {
                fs::path file;
                if (!host_file_prompt(title.c_str(), host_bios_file_filter, file, "--bios")) return {};
                if (host_bios_prepare_dialogs(file)) {
                    host_write_cfg_line_in(exe_dir, "bios.cfg", file);
                    return file;
                }
            }
        }
    }
    // Reached just with fallback_ok true, since the prompt loop leaves by returning; openbios is
    // therefore not null here.
    return bundled_image(openbios, exe_dir);
}

fs::path host_first_run_setup(const std::string &bios_path, const char *argv0, bool chosen) {
    return host_first_run_setup_in(bios_path, host_exe_relative_path(argv0), chosen);
}
