// Save-state folder, slot file names, the one-time move of old slot files
// into per-BIOS folders, and slot thumbnails.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"
#include "gpu/core/gpu.h"
#include "state/menu.h"
#include "platform/file_replace.h"
#include "state/file_io.h"
#include "state/savestate.h"
#include "state/state.h"

namespace fs = std::filesystem;

namespace {

struct Naming {
    bool configured = false;
    uint32_t bios_id = 0, entry_id = 0;
    std::string directory;
    std::string disc_token;
    std::string mods_token;
    bool enabled = true;
} n;

constexpr size_t PATH_LIMIT = 600;

std::string strip_trailing(std::string s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

void make_dirs(const std::string &path) {
    std::error_code ec;
    if (!path.empty()) fs::create_directories(path, ec);
}

bool hex_digits(const std::string &s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "state_" + 1..8 hex digits + "_slot" + two digits + ".pst".
bool legacy_name(const std::string &s) {
    if (s.size() < 6 + 1 + 5 + 2 + 4 || s.compare(0, 6, "state_") != 0) return false;
    if (s.compare(s.size() - 4, 4, ".pst") != 0) return false;
    const size_t slot_at = s.size() - 4 - 2 - 5;
    if (s.compare(slot_at, 5, "_slot") != 0) return false;
    if (!std::isdigit(static_cast<unsigned char>(s[slot_at + 5])) ||
        !std::isdigit(static_cast<unsigned char>(s[slot_at + 6])))
        return false;
    const size_t hex_len = slot_at - 6;
    return hex_len >= 1 && hex_len <= 8 && hex_digits(s, 6, slot_at);
}

void migrate(const std::string &root, uint32_t openbios_id) {
    const fs::path flag = fs::path(root.empty() ? "." : root) / ".pst_bios_isolated";
    std::error_code ec;
    if (fs::exists(flag, ec)) return;
    make_dirs(root);
    int moved = 0, skipped = 0;
    const fs::path base = root.empty() ? fs::path(".") : fs::path(root);
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || !legacy_name(name)) continue;
        uint8_t head[12] = {};
        size_t got = 0;
        // Checked as a regular file again at open: the entry may have been
        // replaced by a FIFO since the folder was listed.
        if (int fd = host_open_regular_file(it->path()); fd >= 0) {
            got = host_read_at(fd, head, sizeof head, 0) ? sizeof head : 0;
            close(fd);
        }
        uint32_t magic, version, bios;
        std::memcpy(&magic, head, 4);
        std::memcpy(&version, head + 4, 4);
        std::memcpy(&bios, head + 8, 4);
        const bool open = got == 12 && magic == SAVESTATE_MAGIC && (version == 11 || version == 12) &&
                          openbios_id != 0 && bios == openbios_id;
        const fs::path folder = base / (open ? "openbios" : "scph1001");
        make_dirs(folder.string());
        const fs::path target = folder / name;
        if (fs::exists(target, ec)) {
            skipped++;
            continue;
        }
        fs::rename(it->path(), target, ec);
        if (ec) {
            skipped++;
            ec.clear();
        } else {
            moved++;
        }
    }
    char text[128];
    int len = std::snprintf(text, sizeof text, "quorvanix-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    platform_replace_file(flag, text, size_t(len));
    if (moved > 0 || skipped > 0) {
        std::printf("quorvanix: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root.c_str());
        std::fflush(stdout);
    }
}

void count_undiscked() {
    if (n.disc_token.empty()) return;
    int count = 0;
    std::error_code ec;
    const fs::path dir = n.directory.empty() ? fs::path(".") : fs::path(n.directory);
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 10 && name.compare(0, 6, "state_") == 0 && name.compare(name.size() - 4, 4, ".pst") == 0 &&
            name.find("_disc") == std::string::npos)
            count++;
    }
    if (count > 0) {
        std::printf("quorvanix: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                    "says which disc they were taken on, so rename with the disc token to use one.\n",
                    count, n.directory.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

namespace {

// The files of a slot this program replaces atomically: "state_*" with the
// state, thumbnail or side-file extension.
bool slot_file_name(const std::string &name) {
    if (name.compare(0, 6, "state_") != 0) return false;
    for (const char *ext : {".pst", ".thumb", ".hdres"}) {
        const size_t n = std::strlen(ext);
        if (name.size() > 6 + n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

// Temporaries of slot files left by a run killed mid-write.
int sweep_temps(const std::string &dir) {
    const int removed = host_sweep_stale_temps(dir, slot_file_name);
    if (removed)
        std::printf("quorvanix: removed %d stale temporary save-state file(s) in %s\n", removed,
                    dir.empty() ? "." : dir.c_str());
    return removed;
}

}  // namespace

int state_sweep_all_temporaries(const std::string &saves_root) {
    const std::string root = saves_root.empty() ? std::string() : strip_trailing(saves_root.substr(0, 511));
    int removed = sweep_temps(root);
    std::error_code ec;
    for (auto it = fs::directory_iterator(root.empty() ? fs::path(".") : fs::path(root), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code fe;
        // Folders only, never followed through a link.
        if (it->symlink_status(fe).type() != fs::file_type::directory || fe) continue;
        removed += sweep_temps(it->path().string());
    }
    return removed;
}

void state_configure(const std::string &saves_root, uint32_t bios_id, uint32_t entry_id,
                     const std::string &bios_folder, uint32_t openbios_id) {
    n.bios_id = bios_id;
    n.entry_id = entry_id;
    n.configured = true;
    if (saves_root.empty()) {
        n.directory.clear();
        return;
    }
    const std::string root = strip_trailing(saves_root.substr(0, 511));
    if (!bios_folder.empty()) {
        migrate(root, openbios_id);
        const std::string joined = root + "/" + bios_folder.substr(0, 31);
        n.directory = joined.size() >= 512 ? root : joined;
        make_dirs(n.directory);
        sweep_temps(n.directory);
        count_undiscked();
        return;
    }
    n.directory = root;
    make_dirs(n.directory);
    sweep_temps(n.directory);
}

void state_set_disc_token(int disc) {
    if (disc >= 1) {
        char b[16];
        std::snprintf(b, sizeof b, "_disc%d", disc);
        n.disc_token = b;
    } else {
        n.disc_token.clear();
    }
}

int state_set_mods_token(const char *digest) {
    const std::string old_token = n.mods_token;
    const bool old_enabled = n.enabled;
    std::string d = digest ? digest : "";
    if (d.empty()) {
        n.mods_token.clear();
        n.enabled = true;
    } else if (d.size() == 64 && d.find_first_not_of("0123456789abcdef") == std::string::npos) {
        n.mods_token = "_mods_" + d;
        n.enabled = true;
    } else {
        n.mods_token.clear();
        n.enabled = false;
    }
    if (old_token != n.mods_token || old_enabled != n.enabled) {
        // The slots now live under other names: a staged request would
        // write or read a state of the other scope, and the picker's
        // listing (thumbnails, dates) is of the old one.
        state_cancel_pending();
        state_menu_invalidate();
    }
    return n.enabled ? 1 : 0;
}

bool state_configured() { return n.configured; }
bool state_enabled() { return n.enabled; }
uint32_t state_bios_id() { return n.bios_id; }
uint32_t state_entry_id() { return n.entry_id; }

void state_slots_reset() { n = Naming{}; }

std::string state_slot_path(int slot, const char *ext) {
    if (!n.configured || slot < 0 || slot > STATE_QUICK_SLOT || !ext) return {};
    char b[PATH_LIMIT];
    const char *sep = n.directory.empty() ? "" : "/";
    int len;
    if (slot == STATE_QUICK_SLOT)
        len = std::snprintf(b, sizeof b, "%s%sstate_%08X%s%s_quick.%s", n.directory.c_str(), sep, n.entry_id,
                            n.disc_token.c_str(), n.mods_token.c_str(), ext);
    else
        len = std::snprintf(b, sizeof b, "%s%sstate_%08X%s%s_slot%02d.%s", n.directory.c_str(), sep, n.entry_id,
                            n.disc_token.c_str(), n.mods_token.c_str(), slot, ext);
    if (len < 0 || size_t(len) >= sizeof b) return {};
    return b;
}

int state_slot_exists(int slot) {
    if (!n.enabled) return 0;
    const std::string p = state_slot_path(slot, "pst");
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int state_slot_mtime(int slot, int64_t *out) {
    if (!n.enabled) return 0;
    const std::string p = state_slot_path(slot, "pst");
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out) *out = int64_t(st.st_mtime);
    return 1;
}

bool state_write_thumbnail(int slot) {
    if (!n.configured || !n.enabled) return false;
    const std::string path = state_slot_path(slot, "thumb");
    if (path.empty()) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320;
    const int h = info.height > 0 ? info.height : 240;
    std::vector<uint8_t> file(12 + STATE_THUMB_W * STATE_THUMB_H * 4);
    std::memcpy(file.data(), "PSTH", 4);
    const uint32_t dims[2] = {uint32_t(STATE_THUMB_W), uint32_t(STATE_THUMB_H)};
    std::memcpy(file.data() + 4, dims, 8);
    uint8_t *px = file.data() + 12;
    for (int i = 0; i < STATE_THUMB_H; i++)
        for (int j = 0; j < STATE_THUMB_W; j++) {
            uint32_t v = 0xFF000000u;
            if (!info.disabled) v |= gpu_display_pixel_rgb(&info, (j * w) >> 7, (i * h) / STATE_THUMB_H) & 0xFFFFFFu;
            std::memcpy(px + 4 * (i * STATE_THUMB_W + j), &v, 4);
        }
    return host_atomic_write_through(path, file.data(), file.size());
}

bool state_read_thumbnail(int slot, uint32_t *pixels, int width, int height) {
    if (!n.configured || !n.enabled || !pixels || width != STATE_THUMB_W || height != STATE_THUMB_H) return false;
    const std::string path = state_slot_path(slot, "thumb");
    if (path.empty()) return false;
    const size_t want = 12 + size_t(STATE_THUMB_W) * STATE_THUMB_H * 4;
    std::vector<uint8_t> data;
    std::string why;
    if (!state_read_file(path, want, want, &data, &why)) return false;
    uint32_t dims[2];
    std::memcpy(dims, data.data() + 4, 8);
    if (std::memcmp(data.data(), "PSTH", 4) != 0 || dims[0] != uint32_t(STATE_THUMB_W) ||
        dims[1] != uint32_t(STATE_THUMB_H))
        return false;
    std::memcpy(pixels, data.data() + 12, want - 12);
    return true;
}
