// The mod service table: the plain function table through which the
// launcher's mods pages list packages, versions, features, options and
// resources, change the selection, install and remove packages and run the
// content check, without linking the package system. Every query copies
// text into a caller's record of fixed size (zero-filled first, each text
// cut to its field and NUL-terminated). Types only: the launcher includes
// this header; the mod runtime fills the table.
#pragma once
#include <cstdint>

struct ModAuthorLinkText {
    char name[64];
    char url[256];
};

struct ModPackageInfo {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    ModAuthorLinkText links[8];
    int32_t link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    uint32_t built_in;     // ships with the program (never removed)
    uint32_t featureless;  // declares no features: switched as a whole
    char unused[248];
    uint32_t any_feature_enabled;
    uint32_t option_count;
    uint32_t removable;
    uint8_t reserved[4];
};

struct ModOptionInfo {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    uint32_t type;  // boolean 0, choice 1, integer 2, decimal 3, binding 4
    uint8_t reserved[4];
    int64_t min;
    int64_t max;
    int64_t step;
    uint32_t choice_count;
    uint32_t disabled;
    uint32_t slider;
    uint32_t allow_wheel;
    int64_t display_divisor;
};

struct ModChoiceText {
    char value[128];
    char label[128];
};

struct ModVersionInfo {
    char version[32];
    int32_t selected;
    int32_t removable;
};

struct ModFeatureInfo {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    ModAuthorLinkText links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char issue[256];
    uint32_t enabled;
    uint32_t option_count;
    int32_t has_issue;
    uint8_t reserved[4];
    uint32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    uint32_t quick;
    uint32_t vsync_off;
};

struct ModPlanIssue {
    int32_t kind;  // always 2
    char location[192];
    char message[512];
    char other_package_id[96];
    char other_feature_id[96];
};

// Two switched-on features of different packages that change the same
// thing (bytes of the executable, of the disc, or the whole disc).
struct ModOverlapInfo {
    char package_a[96];
    char feature_a[96];
    char name_a[128];  // the package's name
    char package_b[96];
    char feature_b[96];
    char name_b[128];
    char what[256];  // what both change, as a player reads it
};

struct ModResourceInfo {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    uint32_t required;
    uint32_t ok;
    char format[64];
    uint8_t reserved[4];
};

// 36 pointer-sized slots; `user` is passed back as every entry's first
// argument. Null slots are kept so that the layout stays fixed.
struct ModServiceTable {
    void *user;                                                                              // 0
    int (*package_count)(void *user);                                                        // 1
    int (*package_info)(void *user, int index, ModPackageInfo *out);                         // 2
    int (*package_option_info)(void *user, const char *package, int index, ModOptionInfo *out);  // 3
    int (*package_option_choice)(void *user, const char *package, const char *option, int index,
                                 ModChoiceText *out);                                         // 4
    int (*package_version_count)(void *user, const char *package);                           // 5
    int (*package_version_info)(void *user, const char *package, int index, ModVersionInfo *out);  // 6
    int (*package_install)(void *user, const char *archive);                                 // 7
    int (*package_remove)(void *user, const char *package, const char *version);             // 8
    int (*package_enable)(void *user, const char *package, int32_t on);                      // 9
    int (*package_select_version)(void *user, const char *package, const char *version);     // 10
    int (*package_set_option)(void *user, const char *package, const char *option, const char *value);  // 11
    int (*check_content)(void *user, const char *disc);                                      // 12
    const char *(*last_error)(void *user);                                                   // 13
    int (*feature_count)(void *user);                                                        // 14
    int (*feature_info)(void *user, int index, ModFeatureInfo *out);                         // 15
    int (*feature_option_info)(void *user, const char *package, const char *feature, int index,
                               ModOptionInfo *out);                                           // 16
    int (*feature_option_choice)(void *user, const char *package, const char *feature, const char *option,
                                 int index, ModChoiceText *out);                              // 17
    int (*feature_enable)(void *user, const char *package, const char *feature, int32_t on);  // 18
    int (*feature_set_option)(void *user, const char *package, const char *feature, const char *option,
                              const char *value);                                             // 19
    int (*plan_issue_count)(void *user, const char *package, const char *feature);          // 20
    int (*plan_issue_info)(void *user, const char *package, const char *feature, int index,
                           ModPlanIssue *out);                                                // 21
    // Prepares mod content from the player's own files on the launcher's
    // worker thread: (user, three identifiers, resource path, content path,
    // progress callback, its job, message, message size), non-zero on
    // success. This runtime has none.
    int (*prepare_content)(void *user, const char *id1, const char *id2, const char *id3, const char *resource,
                           const char *content, void (*progress)(void *job, float fraction, const char *text),
                           void *job, char *message, size_t message_size);  // 22
    void *unused23;                                                                          // 23
    int (*netplay_check)(void *user, const char *disc);                                      // 24
    int (*resource_count)(void *user, const char *package, const char *feature);            // 25
    int (*resource_info)(void *user, const char *package, const char *feature, int index,
                         ModResourceInfo *out);                                               // 26
    int (*resource_set_path)(void *user, const char *package, const char *feature, const char *resource,
                             const char *path);                                               // 27
    void *unused28;                                                                          // 28
    void *unused29;                                                                          // 29
    // Slot 30 holds a word, not a function: whether hidden features are
    // left out of the lists (set by start-up).
    uint32_t hide_hidden_features;                                                           // 30
    uint32_t hide_hidden_pad;
    void *unused31;                                                                          // 31
    void *unused32;                                                                          // 32
    int (*quick_toggle)(void *user, const char *package, const char *feature, int32_t on);   // 33
    void *unused34;                                                                          // 34
    int (*overlap_info)(void *user, int index, ModOverlapInfo *out);                        // 35
};
static_assert(sizeof(ModServiceTable) == 36 * sizeof(void *), "the table is 36 slots");
