// Checking a resource's chosen file against its declared size and digest.
// Plain files and cartridge images are read here; the disc formats need the
// disc reader, whose verifier the mod runtime installs.
#include <filesystem>
#include <system_error>

#include "modpkg/plan.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

static PkgDonorVerifier g_disc_verifier = nullptr;  // set once before the first resolution

void pkg_set_donor_verifier(PkgDonorVerifier verifier) { g_disc_verifier = verifier; }

static bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

bool mod_verify_donor(const fs::path &path, const std::string &format, uint64_t size, const std::string &sha256,
                      std::shared_ptr<const PkgBytes> *out, std::string *error) {
    if (out) out->reset();
    if (error) error->clear();
    uint64_t limit = format == "psx-mode2" ? 1051200000ull : 536870912ull;
    if (size == 0 || size > limit || !host_sha256_text_valid(sha256)) return fail(error, "invalid donor size or SHA-256");
    if (format == "psx-mode2" || format == "psx-disc") {
        if (!g_disc_verifier) return fail(error, format == "psx-disc" ? "cannot open donor disc" : "cannot open Mode-2 donor disc");
        return g_disc_verifier(path, format, size, sha256, out, error);
    }
    if (format != "file" && format != "n64-rom") return fail(error, "unsupported donor media format");
    // A file that cannot be sized (missing, unreadable) says why, in the
    // file system's own words, rather than blaming the declared size.
    std::error_code ec;
    const uint64_t on_disk = fs::file_size(path, ec);
    if (ec) return fail(error, fs::filesystem_error("cannot get file size", path, ec).what());
    if (on_disk != size) return fail(error, "donor file size does not match");
    if (format == "n64-rom" && (size < 64 || size % 4 != 0 || size > 0x4000000)) return fail(error, "invalid N64 ROM size");
    auto bytes = std::make_shared<PkgBytes>();
    std::string read_error;
    // Verified files may be larger than an archive: the declared size is the limit.
    if (!pkg_read_file_limited(path, size, *bytes, &read_error) || bytes->size() != size)
        return fail(error, "cannot read complete donor file");
    if (format == "n64-rom") {
        PkgBytes &b = *bytes;
        uint32_t word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (word == 0x37804012) {
            for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
        } else if (word == 0x40123780) {
            for (size_t i = 0; i + 3 < b.size(); i += 4) {
                std::swap(b[i], b[i + 3]);
                std::swap(b[i + 1], b[i + 2]);
            }
        } else if (word != 0x80371240) {
            return fail(error, "unrecognized N64 ROM byte order");
        }
    }
    if (host_sha256_text(bytes->data(), bytes->size()) != sha256) return fail(error, "donor SHA-256 does not match");
    if (out) *out = std::move(bytes);
    return true;
}
