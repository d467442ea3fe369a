// index.bin files of any shape: each is loaded or refused whole by its
// rules, never read past its end, and a loaded movie's tables hold what
// its header says.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "replace/fmvhd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string folder;
    if (folder.empty()) {
        char tmpl[] = "/tmp/qv_fuzz_fmvhd_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        // Both formats are taken.
        setenv("PSX_FMV_HD_LEGACY", "1", 1);
    }
    if (FILE *f = std::fopen((folder + "/index.bin").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (fmvhd_load_index(folder)) {
        FmvHdMovieInfo m;
        if (!fmvhd_movie_info(0, &m) || m.frames == 0 || m.grid_w < 1 || m.grid_w > 64 || m.grid_h < 1 ||
            m.grid_h > 64 || m.sub_frames < 1 || m.rate_den == 0)
            __builtin_trap();
        if (m.format3 && m.last_lba < m.first_lba) __builtin_trap();
    }
    fmvhd_shutdown();
    return 0;
}
