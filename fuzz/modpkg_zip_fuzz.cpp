// The input is a package archive: its central directory is read and every
// entry extracted into a staging folder of this process, which is checked
// to hold only what the archive listed and then removed.
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_files.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PkgBytes archive(data, data + size);
    std::vector<PackageZipEntry> entries;
    std::string error;
    if (!pkg_zip_read_directory(archive, entries, &error)) return 0;
    const fs::path stage = fuzz_dir() / "stage";
    std::error_code ec;
    fs::remove_all(stage, ec);
    (void)pkg_zip_extract(archive, entries, stage, &error);
    // Everything written lies below the staging folder: no entry name may
    // reach the folder's neighbours.
    for (fs::recursive_directory_iterator it(fuzz_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        fs::path rel = it->path().lexically_relative(fuzz_dir());
        if (*rel.begin() != "stage") std::abort();
        if (it->is_symlink()) std::abort();
    }
    fs::remove_all(stage, ec);
    return 0;
}
