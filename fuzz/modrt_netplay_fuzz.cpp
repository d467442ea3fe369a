// The input is a host mod plan as a netplay peer would send it: lines of
// package id, version and features text, three per entry, applied to a
// selection holding one package with features and options. Whatever the
// text, the selection stays one the package manager accepts.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_files.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"

namespace {
const char *kPackage =
    "format_version = 4\nid = \"demo.n\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n"
    "[[option]]\nfeature = \"b\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n";

void setup() {
    std::filesystem::create_directories(fuzz_dir() / "mods/bundled/demo.n/1.0.0");
    fuzz_write("mods/bundled/demo.n/1.0.0/manifest.toml", reinterpret_cast<const uint8_t *>(kPackage),
               std::strlen(kPackage));
    std::string error;
    if (!mod_startup_load(fuzz_dir() / "mods", "demo", 0x80010000, fuzz_dir() / "none.exe", &error)) std::abort();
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
    const PkgSelections before = mod_state().package_manager.selections;
    NetplayModPlan plan{};
    plan.active = 1;
    std::string text(reinterpret_cast<const char *>(data), size), lines[3];
    size_t at = 0;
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
    if (!mod_netplay_apply_plan(plan, &error) && error.empty()) std::abort();
    // Every stored option value is one the manifest accepts.
    const PackageManifest *m = pkg_manager_selected_manifest(mod_state().package_manager, "demo.n");
    if (!m) std::abort();
    for (const PackageOption &o : m->options)
        if (!pkg_validate_option_value(o, pkg_manager_option_value(mod_state().package_manager, "demo.n", o.feature,
                                                                   o.id)))
            std::abort();
    mod_state().package_manager.selections = before;
    return 0;
}
