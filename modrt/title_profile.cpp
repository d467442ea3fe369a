/*
 * Holds the one registered profile with its session state, answers what a session may do under it,
 * and hashes its terms into a fingerprint peers can compare. Registering comes first, as it clears
 * the mode, flag, digest and active mark. Mode, flag and digest must be set before the fingerprint
 * is taken, since it reads them. Some rules apply as soon as a profile is registered, while
 * savestates and status also need it to be active.
 */
#include "modrt/title_profile.h"

#include <cstring>
#include <vector>

#include "base/sha256.h"

namespace {

const TitleNetplayProfile *profile = nullptr;
int active = 0;
uint32_t mode = 0;
int flag = 0;
std::string digest;

const char *text(const char *t) { return t ? t : ""; }

// Empty, or exactly 64 hex digits folded to lower case.
bool fold_hex(const char *in, std::string *out) {
    // Any length other than 0 or 64 is refused, and out is written only on success. Folding makes
    // upper and lower case spellings of a digest hash alike.
    const std::string s = text(in);
    if (!s.empty() && s.size() != 64) return false;
    std::string folded;
    for (char c : s) {
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        folded += c;
    }
    *out = folded;
    return true;
}

}  // namespace

void mod_title_profile_register(const TitleNetplayProfile *p) {
    // Only the pointer is kept, so the record and its texts must outlive the registration.
    profile = p;
    active = 0;
    mode = 0;
    flag = 0;
    digest.clear();
}

const TitleNetplayProfile *mod_title_profile() { return profile; }
int mod_title_profile_active() { return profile && active ? 1 : 0; }
void mod_title_profile_set_active(int on) { active = profile && on ? 1 : 0; }

int mod_title_profile_allows_feature(const std::string &package, const std::string &feature) {
    return profile && package == text(profile->title_package) && feature == text(profile->title_feature) ? 1 : 0;
}

int mod_title_profile_allows_backend(int backend) {
    // A profile that needs texture banks accepts backend 1 alone; otherwise every backend passes.
    return profile && profile->needs_texture_banks && backend != 1 ? 0 : 1;
}

int mod_title_profile_needs_texture_banks() { return profile && profile->needs_texture_banks ? 1 : 0; }

int mod_title_profile_allows_savestates() {
    return mod_title_profile_active() && !profile->savestates_allowed ? 0 : 1;
}

int mod_title_profile_allows_setting() { return !profile || profile->allow_flag ? 1 : 0; }

int mod_title_profile_select_mode(uint32_t m) {
    // The range test comes before the shift. With allowed_modes 5, binary 101, modes 0 and 2 pass
    // and mode 1 is refused; a refusal keeps the earlier mode.
    if (!profile || m > 2 || !(profile->allowed_modes >> m & 1)) return 0;
    mode = m;
    return 1;
}

int mod_title_profile_mode() { return int(mode); }
void mod_title_profile_set_flag(int on) { flag = on ? 1 : 0; }

int mod_title_profile_set_digest(const char *t) {
    if (!t) return 0;
    std::string folded;
    if (!fold_hex(t, &folded)) return 0;
    if (folded.empty()) {
        digest.clear();
        return 1;
    }
    // A digest is stored only when the profile has a term that brings it into the fingerprint. An
    // empty text was handled above and clears it even without a profile.
    if (!profile || !(profile->host_plugin_a || profile->feature_list_marker)) return 0;
    digest = folded;
    return 1;
}

int64_t mod_title_profile_status() {
    return mod_title_profile_active() && profile->title_status ? profile->title_status() : 0;
}

int mod_title_profile_has_status() { return profile && profile->title_status ? 1 : 0; }

int mod_trusted_profile_fingerprint(const char *settings, char out[65]) {
    std::string folded;
    if (!out || !fold_hex(settings, &folded)) return 0;
    if (!profile) {
        std::memcpy(out, folded.c_str(), folded.size() + 1);
        return 1;
    }
    // Every text enters with its terminating NUL.
    std::vector<uint8_t> bytes;
    // The NUL marks where each text ends, so "ab" then "c" cannot give the same bytes as "a" then
    // "bc".
    auto put = [&](const std::string &s) { bytes.insert(bytes.end(), s.c_str(), s.c_str() + s.size() + 1); };
    const TitleNetplayProfile &p = *profile;
    put("psx-trusted-netplay-profile-v1");
    put(folded);
    put(text(p.mod_name));
    put(text(p.settings_identity));
    bytes.push_back(p.allowed_modes);
    bytes.push_back(p.allowed_modes ? uint8_t(mode) : 0);
    // Each flag is reduced to 0 or 1, so records holding 1 and 2 for the same flag hash alike.
    for (int32_t f : {p.allow_flag, p.savestates_allowed, p.extra_flag, p.needs_texture_banks}) bytes.push_back(f ? 1 : 0);
    put(mode != 0 && p.mode_text ? p.mode_text : "");
    // The test is for null, not for empty: an empty text still adds this block to the hash.
    if (p.host_plugin_a) {
        put(p.host_plugin_a);
        put(text(p.host_plugin_b));
        put(digest);
        put(text(p.mode_text));
        put(text(p.host_plugin_c));
        put(text(p.host_plugin_d));
    }
    if (p.feature_list_marker) {
        bytes.push_back(uint8_t(flag));
        put(text(p.title_package));
        put(text(p.title_feature));
        put(p.feature_list_marker);
        put(digest);
    }
    uint8_t d[32];
    host_sha256(bytes.data(), bytes.size(), d);
    // The 32 hash bytes become 64 hex digits, which with the closing NUL fill the 65 bytes of out.
    host_sha256_hex(d, out);
    return 1;
}
