/*
 * Gives package tests scratch folders, byte-exact file access and hand-assembled ZIP archives.
 * test_zip walks its entries once, appending each local header and payload to the output while
 * collecting the matching central records, which follow after the last payload. It writes numbers
 * through put16 and put32, low byte first, and compresses through zlib_deflate_raw. Building the
 * headers by hand lets an entry carry a false checksum, size, method or local name.
 */
#include "modpkg/tests/pkg_test_files.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/crc32.h"
#include "tests/support/build_dirs.h"

namespace fs = std::filesystem;

PkgTempDir::PkgTempDir() {
    // The process id separates test processes running at once and the counter separates folders
    // within one process.
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("qv-modpkg-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    // Process ids are reused, so a folder of this name may remain from an earlier run.
    fs::remove_all(path);
    fs::create_directories(path);
}

PkgTempDir::~PkgTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    fs::remove_all(path, ec);
}

void pkg_write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string pkg_slurp(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string zlib_deflate_raw(const std::string &data, int level, int strategy) {
    z_stream z{};
    // Negative window bits give a bare DEFLATE stream without zlib's header and trailer, the form
    // ZIP method 8 stores.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

static void put16(std::string &s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
static void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::string test_zip(const std::vector<TestZipEntry> &entries, const std::string &comment) {
    std::string out, central;
    for (const TestZipEntry &e : entries) {
        std::string payload = e.deflate ? zlib_deflate_raw(e.data, 6) : e.data;
        // An explicit method changes only the headers; the payload still follows e.deflate.
        uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
        uint32_t crc = uint32_t(host_crc32(e.data.data(), e.data.size()) + e.crc_delta);
        uint32_t usize = uint32_t(int64_t(e.data.size()) + e.size_delta);
        // Taken before the local header is appended, since the central record must point at that
        // header's first byte.
        uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put32(out, 0);
        put32(out, crc);
        put32(out, uint32_t(payload.size()));
        put32(out, usize);
        const std::string &local = e.local_name.empty() ? e.name : e.local_name;
        put16(out, uint32_t(local.size()));
        put16(out, 0);
        out += local;
        out += payload;
        put32(central, 0x02014b50);
        put16(central, e.made_by);
        put16(central, 20);
        put16(central, e.flags);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, uint32_t(payload.size()));
        put32(central, usize);
        put16(central, uint32_t(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.external);
        put32(central, offset);
        central += e.name;
    }
    uint32_t cd_offset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(central.size()));
    put32(out, cd_offset);
    put16(out, uint32_t(comment.size()));
    out += comment;
    return out;
}

fs::path pkg_examples_dir() {
    return fs::path(test_binary_dir()) / "bin" / "mods" / "examples";
}
