// The launcher's store of gamepads in input.ini: the general sources of
// [mapping], and per remembered gamepad (its SDL GUID text) a display name,
// whether the user chose that name, a deadzone in percent and its own
// source per control ([mapping.<guid>], names in [gamepads]). Sections the
// store does not manage (the runtime's [controller]) survive every write.
#pragma once
#include <string>

// A layout of the file: which controls exist and their default sources.
struct PadBindLayout {
    const char *const *control_names;
    const char *const *default_sources;
    int control_count;
    int dedupe_length;
    int default_deadzone;
    int name_width;  // key column; 0 or less: the longest name, at least 11
    const char *header;
    const char *const *legacy_prefixes;
    int dedupe_start;
};
extern const PadBindLayout pad_binds_ps1_layout;

constexpr int PAD_BIND_STORES = 4;
constexpr int PAD_BIND_ENTRIES = 16;
constexpr int PAD_BIND_SOURCE = 48;

struct PadBindEntry {
    char identity[40];
    char name[64];
    int custom;
    int deadzone;
    char sources[24][PAD_BIND_SOURCE];
    int in_use;
};

struct PadBindStore {
    const PadBindLayout *layout;
    char general[24][PAD_BIND_SOURCE];
    PadBindEntry entries[PAD_BIND_ENTRIES];
    int loaded;
    char path[1024];
};

// A null path means "input.ini".
PadBindStore *pad_binds_store_for(const PadBindLayout *layout);
PadBindStore *pad_binds_open(const PadBindLayout *layout, const char *path);
PadBindStore *pad_binds_reload(const PadBindLayout *layout, const char *path);
int pad_binds_count(const PadBindLayout *layout, const char *path);
int pad_binds_entry_at(const PadBindLayout *layout, const char *path, int index, char *identity, size_t identity_size,
                       char *name, size_t name_size);
void pad_binds_name(const PadBindLayout *layout, const char *path, const char *identity, char *out, size_t size);
int pad_binds_name_custom(const PadBindLayout *layout, const char *path, const char *identity);
int pad_binds_deadzone(const PadBindLayout *layout, const char *path, const char *identity);
void pad_binds_source_text(const PadBindLayout *layout, const char *path, const char *identity, int control, char *out,
                           size_t size);
void pad_binds_touch(const PadBindLayout *layout, const char *path, const char *identity, const char *name, int deadzone);
void pad_binds_rename(const PadBindLayout *layout, const char *path, const char *identity, const char *name);
void pad_binds_save_profile(const PadBindLayout *layout, const char *path, const char *identity, const char *name,
                            int custom, int deadzone);
// type 1: SDL gamepad button `index`; 2: SDL axis `index`, "-" for a
// negative sign; anything else clears the control's source.
void pad_binds_bind(const PadBindLayout *layout, const char *path, const char *identity, int control, int type, int index,
                    int sign);
void pad_binds_reset_entry(const PadBindLayout *layout, const char *path, const char *identity);
void pad_binds_forget(const PadBindLayout *layout, const char *path, const char *identity);
// Writes the store's file now (normally every change does).
bool pad_binds_write(PadBindStore *store);

// Drops every store (tests; a new launcher run).
void pad_binds_release_all();
