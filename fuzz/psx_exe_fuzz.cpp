// PS-X EXE images, parsed from memory and loaded from a file.
#include <string>

#include "core/bios/psx_exe.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    ExeImage img = exe_parse(data, size, error);
    if (img.valid) (void)exe_check_layout(img, error);
    if (size >= EXE_HEADER_SIZE) (void)exe_validate_header(data, error);
    ExeImage from_file = exe_load_file(fuzz_write("main.exe", data, size).string(), error);
    (void)from_file;
    return 0;
}
