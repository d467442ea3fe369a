// The netplay mod agreement: the host's mod plan as a session hands it over
// (package versions, features and option values as text, and the host's
// content fingerprint), applied to the local selection and proved by this
// machine's own fingerprint; or every mod cleared for a vanilla session.
// This build has no netplay transport, so nothing fills the host plan.
// Main thread (and the launcher's before the game).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modpkg/manager.h"
#include "modpkg/plan.h"

struct NetplayModEntryText {
    char package_id[96];
    char version[96];
    char features[392];
};

struct NetplayModPlan {
    uint32_t active;
    int32_t aspect_width;
    int32_t aspect_height;
    uint8_t reserved[92];
    char fingerprint[72];
    int32_t entry_count;
    std::vector<NetplayModEntryText> entries;
};

// The process's host plan (inactive until a transport fills it).
NetplayModPlan &host_netplay_mod_plan();

// One item of a features text: "feature" or "feature=option~value+...".
void mod_netplay_split_item(const std::string &item, std::string *feature_id, std::string *assignments);
bool mod_netplay_feature_listed(const std::string &features, const std::string &feature_id);
bool pkg_manifest_netplay_features_valid(const PackageManifest &manifest, const std::string &features,
                                         std::string *error);
bool pkg_manager_apply_netplay_options(PackageManager &manager, const std::string &package_id,
                                       const std::string &feature_id, const std::string &features, std::string *error);
bool mod_netplay_apply_plan(const NetplayModPlan &plan, std::string *error);

// This machine's content fingerprint: the identity of a fresh resolution
// whose resources are all verified, else empty.
std::string mod_content_fingerprint(const std::filesystem::path &image, std::string *error);
bool mod_netplay_content_matches(std::string *error);
bool mod_netplay_lan_fingerprint(const std::filesystem::path &image, std::string *error);
bool mod_netplay_plan_accept(const std::filesystem::path &image, std::string *error);
// The vanilla session: the committed plan emptied; the player's selection
// is not touched. Always true.
bool mod_netplay_clear(std::string *error);
void mod_netplay_restore();
// The own-view features of a resolved plan ("package/feature", ascending):
// those whose every plugin has a netplay role and that bring no patch,
// overlay or derived disc.
std::vector<std::string> mod_own_view_candidates(const ContentPlan &plan);
// Clears mods for netplay, then commits a plan of only the own-view
// features (only the host-only ones with host_only_only) and sets own_view;
// the player's selection is unchanged. Always true: a failure leaves the
// vanilla session.
bool mod_netplay_own_view(const std::filesystem::path &image, std::string *error, bool host_only_only);
bool mod_netplay_vanilla_or_own_view(const std::filesystem::path &image, std::string *error);
// Before a netplay game: with a registered title profile its own check (the
// loading mode chosen from the host plan's aspect, else from aspect_w:h,
// the widescreen target); with netplay mods on, the host's plan (or the
// local one on a LAN); otherwise a vanilla session keeping own-view mods.
bool mod_apply_netplay_mods(const std::filesystem::path &image, bool netplay_mods_on, std::string *error,
                            int aspect_w = 4, int aspect_h = 3);
// The session disc: its path stored and its identity computed again.
bool mod_runtime_set_disc(const std::filesystem::path &image, std::string *error);
// A copy of `source` with everything a netplay session may not use switched
// off: every package (under a title profile all but its title package) and
// every feature the profile does not allow.
PackageManager &mod_netplay_selection(PackageManager &out, const PackageManager &source);
// The title profile's netplay check: vanilla and true without a profile;
// else the settings or loading-plan agreement, committed with the profile's
// own plan, or false with the reason (the session left vanilla).
bool mod_netplay_title_profile_check(const std::filesystem::path &image, std::string *error);
