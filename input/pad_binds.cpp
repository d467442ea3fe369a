// input.ini as the launcher keeps it: parse, repair, write, and the queries
// and edits of the controller page.
#include "input/pad_binds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "input/ini_edit.h"
#include "input/launcher_keys.h"

namespace {

const char *const ps1_defaults[24] = {
    "dpup",         "dpdown",        "dpleft",       "dpright",  "y",          "b",       "a",       "x",
    "leftshoulder", "lefttrigger",   "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",       "lefty+",        "leftx-",       "leftx+",   "righty-",    "righty+", "rightx-", "rightx+"};
const char *const ps1_legacy[] = {"ls_", "rs_", nullptr};
const char ps1_header[] =
    "; Quorvanix input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

PadBindStore stores[PAD_BIND_STORES];

template <size_t N>
void set_text(char (&out)[N], const std::string &text) {
    std::snprintf(out, N, "%s", text.c_str());
}

int control_count(const PadBindLayout *layout) { return layout->control_count < 24 ? layout->control_count : 24; }

int clamp_dz(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

std::string file_path(const char *path) { return path && *path ? path : "input.ini"; }

bool usable_name(const char *name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

void pad_binds_copy_defaults(const PadBindLayout *layout, char (*sources)[PAD_BIND_SOURCE]) {
    for (int c = 0; c < 24; ++c) sources[c][0] = '\0';
    for (int c = 0; c < control_count(layout); ++c)
        std::snprintf(sources[c], PAD_BIND_SOURCE, "%s", layout->default_sources[c] ? layout->default_sources[c] : "");
}

PadBindEntry *find_entry(PadBindStore *s, const char *identity) {
    if (!identity || !*identity) return nullptr;
    std::string id = host_to_lower(identity);
    for (PadBindEntry &e : s->entries)
        if (e.in_use && id == e.identity) return &e;
    return nullptr;
}

// The entry of an identity, created from the defaults and the general
// sources when new; null when all are taken.
PadBindEntry *pad_binds_entry_for(PadBindStore *s, const char *identity) {
    if (!identity || !*identity) return nullptr;
    if (PadBindEntry *e = find_entry(s, identity)) return e;
    for (PadBindEntry &e : s->entries) {
        if (e.in_use) continue;
        std::memset(&e, 0, sizeof e);
        e.in_use = 1;
        e.deadzone = s->layout->default_deadzone;
        set_text(e.identity, host_to_lower(identity));
        pad_binds_copy_defaults(s->layout, e.sources);
        for (int c = 0; c < control_count(s->layout); ++c)
            if (s->general[c][0]) std::memcpy(e.sources[c], s->general[c], PAD_BIND_SOURCE);
        return &e;
    }
    return nullptr;
}

void pad_binds_set_source(const PadBindLayout *layout, char (*sources)[PAD_BIND_SOURCE], const std::string &key_in,
                const std::string &value_in) {
    std::string key = host_to_lower(key_in.substr(0, 31));
    int control = -1;
    for (int c = 0; c < control_count(layout); ++c)
        if (key == layout->control_names[c]) control = c;
    if (control < 0) return;
    std::string v = value_in.substr(0, 47);
    size_t comma = v.find(',');
    if (comma != std::string::npos) v.resize(comma);
    v = host_to_lower(host_trim(v));
    if (v == "none" || v == "disabled") v.clear();
    set_text(sources[control], v);
}

bool pad_binds_dedupe(const PadBindLayout *layout, char (*src)[PAD_BIND_SOURCE]) {
    bool changed = false;
    int a = layout->dedupe_start, n = layout->dedupe_length;
    if (a < 0 || n <= 0 || a + n > control_count(layout)) return false;
    for (int i = a; i < a + n; ++i) {
        const char *def_i = layout->default_sources[i] ? layout->default_sources[i] : "";
        if (!src[i][0] || std::strcmp(src[i], def_i) == 0) continue;
        for (int j = a; j < a + n; ++j) {
            if (j == i) continue;
            const char *def_j = layout->default_sources[j] ? layout->default_sources[j] : "";
            if (std::strcmp(def_j, src[i]) == 0 && std::strcmp(src[j], def_j) == 0) {
                set_text(src[i], def_i);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Parses the file's text; `has_legacy` tells whether any line starts with
// one of the layout's legacy prefixes.
void pad_binds_parse(PadBindStore *s, const std::string &text, bool *has_legacy) {
    const PadBindLayout *layout = s->layout;
    pad_binds_copy_defaults(layout, s->general);
    for (PadBindEntry &e : s->entries) std::memset(&e, 0, sizeof e);
    *has_legacy = false;
    std::string section;
    PadBindEntry *entry = nullptr;
    for (std::string line : binding_split_lines(text)) {
        if (line.size() > 255) line.resize(255);
        line = host_trim(line);
        if (layout->legacy_prefixes)
            for (const char *const *p = layout->legacy_prefixes; *p; ++p)
                if (line.compare(0, std::strlen(*p), *p) == 0) *has_legacy = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            section = host_to_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1).substr(0, 95));
            entry = nullptr;
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0)
                entry = pad_binds_entry_for(s, section.c_str() + 8);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = host_trim(line.substr(0, eq));
        std::string value = host_trim(line.substr(eq + 1));
        if (section == "mapping") {
            pad_binds_set_source(layout, s->general, key, value);
        } else if (section == "gamepads") {
            std::string id = host_to_lower(key.substr(0, 39));
            if (PadBindEntry *e = pad_binds_entry_for(s, id.c_str())) set_text(e->name, value.substr(0, 63));
        } else if (entry) {
            std::string k = host_to_lower(key.substr(0, 31));
            if (k == "deadzone") entry->deadzone = clamp_dz(int(std::strtol(value.c_str(), nullptr, 10)));
            else if (k == "name_custom") entry->custom = std::strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
            else if (k == "name") {
                if (!entry->name[0]) set_text(entry->name, value.substr(0, 63));
            } else pad_binds_set_source(layout, entry->sources, key, value);
        }
    }
}

bool managed_section(const std::string &line) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != '[') return false;
    size_t close = line.find(']', b);
    std::string name = host_to_lower(line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
    return name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
}

PadBindStore *open_store(const PadBindLayout *layout, const char *path) {
    PadBindStore *s = pad_binds_store_for(layout);
    if (!s) return nullptr;
    std::string p = file_path(path);
    if (s->loaded && p == s->path) return s;
    set_text(s->path, p);
    std::string text, problem;
    BindingRead r = binding_file_read(p, &text, &problem);
    if (r == BindingRead::refused) {
        // Leave the file alone; the store answers with the defaults.
        std::fprintf(stderr, "[pad_binds] %s; using the default sources\n", problem.c_str());
        pad_binds_copy_defaults(layout, s->general);
        for (PadBindEntry &e : s->entries) std::memset(&e, 0, sizeof e);
        s->loaded = 1;
        return s;
    }
    bool has_legacy = false;
    pad_binds_parse(s, text, &has_legacy);
    bool rewrite = r == BindingRead::missing;
    if (pad_binds_dedupe(layout, s->general)) rewrite = true;
    for (PadBindEntry &e : s->entries)
        if (e.in_use && pad_binds_dedupe(layout, e.sources)) rewrite = true;
    if (layout->legacy_prefixes && layout->legacy_prefixes[0] && !has_legacy) rewrite = true;
    if (rewrite) pad_binds_write(s);
    s->loaded = 1;
    return s;
}

}  // namespace

const PadBindLayout pad_binds_ps1_layout = {launcher_control_names, ps1_defaults, 24, 4, 10, 9, ps1_header, ps1_legacy, 0};

PadBindStore *pad_binds_store_for(const PadBindLayout *layout) {
    if (!layout) return nullptr;
    for (PadBindStore &s : stores)
        if (s.layout == layout) return &s;
    for (PadBindStore &s : stores) {
        if (s.layout) continue;
        std::memset(&s, 0, sizeof s);
        s.layout = layout;
        return &s;
    }
    std::fprintf(stderr, "[pad_binds] no free store for layout %p \xE2\x80\x94 raise VEK_PAD_MAX_STORES\n",
                 static_cast<const void *>(layout));
    return nullptr;
}

PadBindStore *pad_binds_open(const PadBindLayout *layout, const char *path) { return open_store(layout, path); }

PadBindStore *pad_binds_reload(const PadBindLayout *layout, const char *path) {
    if (PadBindStore *s = pad_binds_store_for(layout)) s->loaded = 0;
    return open_store(layout, path);
}

void pad_binds_release_all() {
    for (PadBindStore &s : stores) std::memset(&s, 0, sizeof s);
}

bool pad_binds_write(PadBindStore *s) {
    if (!s || !s->layout) return false;
    const PadBindLayout *layout = s->layout;
    int width = layout->name_width;
    if (width <= 0) {
        width = 11;
        for (int c = 0; c < control_count(layout); ++c) width = std::max(width, int(std::strlen(layout->control_names[c])));
    }
    std::string out, old, problem;
    if (binding_file_read(s->path, &old, &problem) == BindingRead::refused) {
        std::fprintf(stderr, "[pad_binds] %s; not rewritten\n", problem.c_str());
        return false;
    }
    bool in_managed = false, kept = false;
    for (const std::string &line : binding_split_lines(old)) {
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos && line[b] == '[') in_managed = managed_section(line);
        if (in_managed || line.empty()) continue;
        out += line + "\n";
        kept = true;
    }
    if (!kept && layout->header) out += layout->header;
    auto row = [&](const char *key, const std::string &value) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, key, value.c_str());
        out += buf;
    };
    bool any_named = false;
    for (const PadBindEntry &e : s->entries) any_named = any_named || (e.in_use && e.name[0]);
    if (any_named) {
        out += "[gamepads]\n";
        for (const PadBindEntry &e : s->entries)
            if (e.in_use && e.name[0]) out += std::string(e.identity) + " = " + e.name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (int c = 0; c < control_count(layout); ++c) row(layout->control_names[c], s->general[c][0] ? s->general[c] : "none");
    out += "\n";
    for (const PadBindEntry &e : s->entries) {
        if (!e.in_use) continue;
        out += std::string("[mapping.") + e.identity + "]\n";
        row("deadzone", std::to_string(clamp_dz(e.deadzone)));
        row("name_custom", e.custom ? "1" : "0");
        for (int c = 0; c < control_count(layout); ++c) row(layout->control_names[c], e.sources[c][0] ? e.sources[c] : "none");
        out += "\n";
    }
    return binding_file_write(s->path, out);
}

int pad_binds_count(const PadBindLayout *layout, const char *path) {
    PadBindStore *s = open_store(layout, path);
    int n = 0;
    if (s)
        for (const PadBindEntry &e : s->entries) n += e.in_use ? 1 : 0;
    return n;
}

int pad_binds_entry_at(const PadBindLayout *layout, const char *path, int index, char *identity, size_t identity_size,
                       char *name, size_t name_size) {
    PadBindStore *s = open_store(layout, path);
    if (!s || index < 0) return 0;
    int n = 0;
    for (const PadBindEntry &e : s->entries) {
        if (!e.in_use || n++ != index) continue;
        if (identity && identity_size) host_copy_text(identity, identity_size, e.identity);
        if (name && name_size) {
            size_t len = std::strlen(e.identity);
            // A long device name is cut to the caller's field between two
            // characters, never inside one.
            if (usable_name(e.name)) host_copy_text(name, name_size, e.name);
            else if (len > 7) std::snprintf(name, name_size, "Controller \xE2\x80\xA6%s", e.identity + len - 8);
            else std::snprintf(name, name_size, "Controller");
        }
        return 1;
    }
    return 0;
}

void pad_binds_name(const PadBindLayout *layout, const char *path, const char *identity, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    PadBindStore *s = open_store(layout, path);
    if (!s) return;
    if (const PadBindEntry *e = find_entry(s, identity)) std::snprintf(out, size, "%s", e->name);
}

int pad_binds_name_custom(const PadBindLayout *layout, const char *path, const char *identity) {
    PadBindStore *s = open_store(layout, path);
    const PadBindEntry *e = s ? find_entry(s, identity) : nullptr;
    return e && e->custom ? 1 : 0;
}

int pad_binds_deadzone(const PadBindLayout *layout, const char *path, const char *identity) {
    PadBindStore *s = open_store(layout, path);
    if (!s) return layout ? layout->default_deadzone : 0;
    const PadBindEntry *e = find_entry(s, identity);
    return e ? clamp_dz(e->deadzone) : layout->default_deadzone;
}

void pad_binds_source_text(const PadBindLayout *layout, const char *path, const char *identity, int control, char *out,
                           size_t size) {
    if (!out || !size) return;
    PadBindStore *s = open_store(layout, path);
    const char *text = "(unbound)";
    if (s && control >= 0 && control < control_count(layout)) {
        const PadBindEntry *e = find_entry(s, identity);
        const char *def = layout->default_sources[control];
        if (e && e->sources[control][0]) text = e->sources[control];
        else if (s->general[control][0]) text = s->general[control];
        else if (def && *def) text = def;
    }
    std::snprintf(out, size, "%s", text);
}

void pad_binds_touch(const PadBindLayout *layout, const char *path, const char *identity, const char *name, int deadzone) {
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? pad_binds_entry_for(s, identity) : nullptr;
    if (!e) return;
    if (usable_name(name) && (!e->custom || !e->name[0])) set_text(e->name, std::string(name).substr(0, 63));
    if (deadzone >= 0) e->deadzone = deadzone > 100 ? 100 : deadzone;
    pad_binds_write(s);
}

void pad_binds_rename(const PadBindLayout *layout, const char *path, const char *identity, const char *name) {
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? pad_binds_entry_for(s, identity) : nullptr;
    if (!e) return;
    set_text(e->name, std::string(name ? name : "").substr(0, 63));
    e->custom = 1;
    pad_binds_write(s);
}

void pad_binds_save_profile(const PadBindLayout *layout, const char *path, const char *identity, const char *name,
                            int custom, int deadzone) {
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? pad_binds_entry_for(s, identity) : nullptr;
    if (!e) return;
    if (name && *name) set_text(e->name, std::string(name).substr(0, 63));
    e->custom = custom ? 1 : 0;
    e->deadzone = deadzone < 0 ? layout->default_deadzone : deadzone > 100 ? 100 : deadzone;
    pad_binds_write(s);
}

void pad_binds_bind(const PadBindLayout *layout, const char *path, const char *identity, int control, int type, int index,
                    int sign) {
    if (!layout || control < 0 || control >= control_count(layout)) return;
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? pad_binds_entry_for(s, identity) : nullptr;
    if (!e) return;
    std::string src;
    if (type == 1) {
        const char *n = index >= 0 && index < SDL_CONTROLLER_BUTTON_MAX
                            ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index))
                            : nullptr;
        src = n ? n : "";
    } else if (type == 2) {
        const char *n = index >= 0 && index < SDL_CONTROLLER_AXIS_MAX
                            ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index))
                            : nullptr;
        src = std::string(n ? n : "axis") + (sign < 0 ? "-" : "+");
    }
    set_text(e->sources[control], host_to_lower(src));
    pad_binds_write(s);
}

void pad_binds_reset_entry(const PadBindLayout *layout, const char *path, const char *identity) {
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? pad_binds_entry_for(s, identity) : nullptr;
    if (!e) return;
    pad_binds_copy_defaults(layout, e->sources);
    pad_binds_write(s);
}

void pad_binds_forget(const PadBindLayout *layout, const char *path, const char *identity) {
    PadBindStore *s = open_store(layout, path);
    PadBindEntry *e = s ? find_entry(s, identity) : nullptr;
    if (!e) return;
    std::memset(e, 0, sizeof *e);
    pad_binds_write(s);
}
