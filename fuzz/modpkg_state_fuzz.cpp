// The input is a state.toml; whatever loads must save and load back to the
// same text.
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "modpkg/manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write("state.toml", data, size);
    PackageManager m;
    pkg_manager_init(&m, fuzz_dir() / "again");
    std::string error;
    if (!pkg_state_load(m, fuzz_dir(), &error)) return 0;
    if (!pkg_state_save(m, &error)) return 0;
    PackageManager back;
    if (!pkg_state_load(back, fuzz_dir() / "again", &error)) std::abort();
    back.mods_dir = m.mods_dir;
    if (pkg_state_text(back) != pkg_state_text(m)) std::abort();
    return 0;
}
