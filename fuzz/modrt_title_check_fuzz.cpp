// The input is a host mod plan for a match under a title netplay profile:
// its first byte picks the profile's mode (settings or loading plan) and
// whether the plan is active, its first line is the host's fingerprint,
// then lines of package id, version and features text, three per entry.
// Whatever the offer, a refusal has its text, an acceptance leaves the
// profile active, and the player's selection comes back after the match.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_files.h"
#include "modpkg/plugins.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"
#include "modrt/title_profile.h"

namespace {
const char *kSettings =
    "format_version = 11\nid = \"title.settings\"\nversion = \"1.0.0\"\nname = \"S\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"fx\"\nname = \"Fx\"\n"
    "[[option]]\nfeature = \"fx\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n";
const char *kTitle =
    "format_version = 11\nid = \"title.pkg\"\nversion = \"1.0.0\"\nname = \"T\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"load\"\nname = \"Load\"\n[[plugin]]\nfeature = \"load\"\nid = \"title.native\"\n";

TitleNetplayProfile settings_profile, loading_profile;

void setup() {
    std::filesystem::create_directories(fuzz_dir() / "mods/bundled/title.settings/1.0.0");
    std::filesystem::create_directories(fuzz_dir() / "mods/bundled/title.pkg/1.0.0");
    fuzz_write("mods/bundled/title.settings/1.0.0/manifest.toml", kSettings, std::strlen(kSettings));
    fuzz_write("mods/bundled/title.pkg/1.0.0/manifest.toml", kTitle, std::strlen(kTitle));
    fuzz_write("disc.bin", "disc", 4);
    for (const char *id : {"title.sim", "title.native"}) pkg_plugin_registry()[id].present = true;
    std::string error;
    if (!mod_startup_load(fuzz_dir() / "mods", "demo", 0x80010000, fuzz_dir() / "none.exe", &error)) std::abort();
    settings_profile.mod_name = loading_profile.mod_name = "title.sim";
    settings_profile.settings_identity = loading_profile.settings_identity = "fuzz";
    settings_profile.host_plugin_a = "title.settings";
    settings_profile.host_plugin_b = "fx";
    loading_profile.title_package = "title.pkg";
    loading_profile.title_feature = "load";
    loading_profile.feature_list_marker = "title.native";
}

template <size_t N>
void put(char (&f)[N], const std::string &t) {
    std::memset(f, 0, N);
    std::memcpy(f, t.data(), t.size() < N - 1 ? t.size() : N - 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size == 0) return 0;
    const PkgSelections before = mod_state().package_manager.selections;
    mod_title_profile_register(data[0] & 1 ? &loading_profile : &settings_profile);
    NetplayModPlan &plan = host_netplay_mod_plan();
    plan = NetplayModPlan{};
    plan.active = data[0] & 2 ? 1 : 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1), lines[3];
    size_t at = text.find('\n');
    put(plan.fingerprint, text.substr(0, at));
    at = at == std::string::npos ? text.size() + 1 : at + 1;
    for (int n = 0; at <= text.size() && plan.entries.size() < 16;) {
        const size_t end = text.find('\n', at);
        lines[n++] = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (n == 3) {
            NetplayModEntryText e;
            put(e.package_id, lines[0]);
            put(e.version, lines[1]);
            put(e.features, lines[2]);
            plan.entries.push_back(e);
            n = 0;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    plan.entry_count = int32_t(plan.entries.size());
    std::string error;
    const bool ok = mod_netplay_title_profile_check(fuzz_dir() / "disc.bin", &error);
    if (!ok && error.empty()) std::abort();
    if (ok && !mod_title_profile_active()) std::abort();
    mod_netplay_restore();
    if (mod_title_profile_active() || mod_state().package_manager.selections != before) std::abort();
    mod_title_profile_register(nullptr);
    plan = NetplayModPlan{};
    return 0;
}
