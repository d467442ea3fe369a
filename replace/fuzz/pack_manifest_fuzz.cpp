// The input is a texture pack's "texture-pack.toml" beside an empty
// "replacements" folder: read as the session and the pack check read it,
// and matched against a game ID.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "replace/pack_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::filesystem::path pack = [] {
        const std::filesystem::path p = fuzz_dir() / "ABCD-12345";
        std::filesystem::create_directories(p / "replacements");
        return p;
    }();
    fuzz_write("ABCD-12345/texture-pack.toml", data, size);
    std::vector<std::string> ids;
    std::string why;
    (void)hdtex_read_pack_manifest(pack.string(), &ids, &why);
    try {
        (void)hdtex_pack_matches_game(pack.string(), "ABCD-12345");
    } catch (const std::exception &) {
        // A fault in the manifest is its reason, thrown for the pack check.
    }
    char path[1024], message[1024];
    (void)hdtex_pack_status(pack.string().c_str(), "ABCD-12345", path, sizeof path, message, sizeof message);
    return 0;
}
