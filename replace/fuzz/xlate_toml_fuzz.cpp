// Translation files of any shape: the loader takes what it can, and the
// hook, the passes and every sub-command then run on a small fake machine
// without a crash or an overrun of the command's text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "replace/xlate.h"

namespace {

std::vector<uint8_t> ram(2u << 20);
const uint32_t mask = 0x1FFFFF;
std::vector<uint16_t> vram(1024 * 512);

std::string folder() {
    static std::string base;
    if (base.empty()) {
        char tmpl[] = "/tmp/qv_fuzz_xlate_XXXXXX";
        base = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::filesystem::create_directories(base + "/translations");
        XlateMachine m;
        m.ram = ram.data();
        m.ram_mask = &mask;
        m.vram_read = [](int x, int y) { return vram[size_t(y & 511) * 1024 + size_t(x & 1023)]; };
        m.vram_write = [](int x, int y, uint16_t p) { vram[size_t(y & 511) * 1024 + size_t(x & 1023)] = p; };
        xlate_set_machine(m);
        setenv("PSX_XLATE_CAPTURE", "1", 1);
    }
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string base = folder();
    const std::string file = base + "/translations/fuzz.toml";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // From a fresh state each time: the first hook call runs the passes.
    xlate_reset();
    xlate_init(base, "en");
    // A string of the file's own bytes at a0, the stack near the top of RAM.
    for (size_t i = 0; i < size && i < 600; i++) ram[0x1000 + i] = data[i];
    uint32_t gpr[32] = {};
    gpr[4] = 0x80001000u;
    gpr[29] = 0x801FFF00u;
    for (int i = 0; i < 2; i++) xlate_on_function_entry(gpr, 0x80010000u);
    xlate_on_vram_upload(0, 0, 1024, 512);
    static char out[8192];
    for (const char *sub : {"stats", "vpatch", "glyph", "todo", "all"}) {
        const int n = xlate_command(sub, out, sizeof out);
        if (n < 0 || size_t(n) >= sizeof out || out[n] != '\0') __builtin_trap();
    }
    return 0;
}
