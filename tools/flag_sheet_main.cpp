// flag-sheet <emoji font> <out.png> [cell width] [cell height]: the
// launcher's flag sheet drawn from a colour emoji font. Exits 0 when at
// least one flag was drawn.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/ui/emoji_freetype.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: flag-sheet <emoji font> <out.png> [cell width] [cell height]\n");
        return 2;
    }
    const int cw = argc > 3 ? std::atoi(argv[3]) : 34, ch = argc > 4 ? std::atoi(argv[4]) : 32;
    int drawn = 0;
    std::string error;
    if (!launcher_flag_sheet_make(argv[1], argv[2], cw, ch, &drawn, &error)) {
        std::fprintf(stderr, "flag-sheet: %s\n", error.c_str());
        return 1;
    }
    std::printf("flag-sheet: %d flags in %s\n", drawn, argv[2]);
    return 0;
}
