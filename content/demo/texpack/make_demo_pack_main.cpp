// demo-texture-pack OUT_DIR [BIOS DISC]: writes the bundled demo's example
// texture pack in both layouts into OUT_DIR (numeric/ and hashed/). The
// BIOS and disc default to the build's own beside the executable.
#include <cstdio>
#include <string>

#include "content/demo/texpack/demo_pack.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR [BIOS DISC]\n", argv[0]);
        return 2;
    }
    const std::string bin = QV_INSTALL_DIR;
    const std::string bios = argc == 4 ? argv[2] : bin + "/bios/quorvanix.bin";
    const std::string disc = argc == 4 ? argv[3] : bin + "/demo.cue";
    const DemoPackResult r = demo_texture_pack_make(bios, disc, argv[1]);
    if (!r.error.empty()) {
        std::fprintf(stderr, "demo-texture-pack: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("demo-texture-pack: %d textures in %s (numeric/ and hashed/)\n", r.textures, argv[1]);
    return 0;
}
