// The input is a manifest.toml in a package folder of this process.
#include "fuzz/fuzz_files.h"
#include "modpkg/manager.h"
#include "modpkg/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool payload = [] {
        fuzz_write("data.bin", "hello", 5);
        return true;
    }();
    (void)payload;
    PackageManifest m;
    std::string error;
    std::string text(reinterpret_cast<const char *>(data), size);
    if (pkg_manifest_parse_text(text, fuzz_dir() / "manifest.toml", m, error)) {
        (void)pkg_manifest_strip_developer_features(m);
        PackageSelection s;
        for (const PackagePatch &p : m.patches) (void)pkg_conditions_hold(m, s, p.feature, p.conditions);
    }
    return 0;
}
