// input-defaults <folder>: writes the default input.ini and keybinds.ini the
// runtime would write at its first start into <folder> when they are not
// there yet, so the build's installation folder holds them from the start
// and runs of the built executable find them instead of writing them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "input/gamepad.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: input-defaults <folder>\n");
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "input-defaults: %s is not a folder\n", argv[1]);
        return 1;
    }
    input_ini_load(argv[1]);
    const std::filesystem::path dir(argv[1]);
    for (const char *name : {"input.ini", "keybinds.ini"})
        if (!std::filesystem::is_regular_file(dir / name, ec)) {
            std::fprintf(stderr, "input-defaults: %s was not written\n", (dir / name).c_str());
            return 1;
        }
    return 0;
}
