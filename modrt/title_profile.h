// The title netplay profile: an optional record a title's own simulation
// plugin registers to fix which single mod runs in netplay, how its game
// loads and what a session may use. Nothing in this build registers one;
// every query then answers as without a profile. Main thread.
#pragma once
#include <cstdint>
#include <string>

struct TitleNetplayProfile {
    const char *mod_name = nullptr;           // the one netplay mod entry active under the profile
    const char *settings_identity = nullptr;  // identity text of its settings
    int32_t allow_flag = 0;                   // the netplay settings may be changed
    int32_t savestates_allowed = 0;
    int32_t extra_flag = 0;                   // enters the fingerprint
    uint8_t allowed_modes = 0;                // bit n allows loading mode n (0..2)
    const char *mode_text = nullptr;          // for loading modes other than 0
    int64_t (*title_status)() = nullptr;
    int32_t needs_texture_banks = 0;          // retained texture banks of the OpenGL renderer
    const char *host_plugin_a = nullptr;      // A decides whether the four take part
    const char *host_plugin_b = nullptr;
    const char *host_plugin_c = nullptr;
    const char *host_plugin_d = nullptr;
    const char *title_package = nullptr;
    const char *title_feature = nullptr;
    const char *feature_list_marker = nullptr;  // non-null: the title feature filter is on
};

// Registers (or, with null, removes) the profile; the session state
// (active flag, mode, flag, digest) starts over.
void mod_title_profile_register(const TitleNetplayProfile *profile);
const TitleNetplayProfile *mod_title_profile();
int mod_title_profile_active();
void mod_title_profile_set_active(int on);
int mod_title_profile_allows_feature(const std::string &package, const std::string &feature);
int mod_title_profile_allows_backend(int backend);
int mod_title_profile_needs_texture_banks();
int mod_title_profile_allows_savestates();
int mod_title_profile_allows_setting();
int mod_title_profile_select_mode(uint32_t mode);
int mod_title_profile_mode();
void mod_title_profile_set_flag(int on);
int mod_title_profile_set_digest(const char *text);
int64_t mod_title_profile_status();
int mod_title_profile_has_status();
// The trusted profile fingerprint of a settings digest (empty or 64 hex
// digits, folded to lower case) into out (65 bytes): the folded digest
// without a profile, else a SHA-256 over the profile's terms. 0 for a bad
// digest text.
int mod_trusted_profile_fingerprint(const char *settings, char out[65]);
