// Package archives: the whole-file reader, the central directory with its
// limits, and extraction into a staging folder with every entry's CRC-32
// checked and every written path kept inside the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "base/crc32.h"
#include "base/file_read.h"
#include "base/text.h"
#include "modpkg/manager.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

void set_error(std::string *error, const std::string &text) {
    if (error) *error = text;
}

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A name for a message: bytes outside printable ASCII as \xNN, so the
// message itself carries no control byte.
std::string printable_name(const std::string &name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// "U+XXXX" of a code point below U+10000.
std::string code_point_text(char16_t c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 15];
    return out;
}

// Characters that are valid UTF-8 yet change how a name reads: the C1
// controls (U+0080..U+009F, NEL among them), and the marks and overrides
// that reverse the text around them ("gnp.\u202Eexe.txt" shows as
// "txt.exe.png"). Returns the first one, or 0 when there is none.
char16_t misleading_character(const std::string &name) {
    for (char16_t c : host_utf8_to_wide(name.data(), name.size())) {
        if (c >= 0x80 && c <= 0x9F) return c;
        if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            return c;
    }
    return 0;
}

}  // namespace

bool pkg_read_file(const fs::path &path, PkgBytes &out, std::string *error) {
    return pkg_read_file_limited(path, kPkgArchiveMaxBytes, out, error);
}

bool pkg_read_file_limited(const fs::path &path, uint64_t limit, PkgBytes &out, std::string *error) {
    out.clear();
    HostFileProblem problem = HostFileProblem::none;
    std::string detail;
    int fd = host_open_regular_file(path, &problem, &detail);
    if (fd < 0) {
        // A folder or a pipe where a file belongs says which it is.
        set_error(error, problem == HostFileProblem::not_regular ? "cannot open " + detail
                                                                 : "cannot open " + pkg_path_utf8(path));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        set_error(error, "cannot read " + pkg_path_utf8(path));
        return false;
    }
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        set_error(error, "archive is too large");
        return false;
    }
    out.resize(size_t(st.st_size));
    bool ok = out.empty() || host_read_at(fd, out.data(), out.size(), 0);
    // Anything beyond the size taken (a file growing meanwhile) is refused
    // rather than silently cut.
    uint8_t extra;
    if (ok && ::pread(fd, &extra, 1, st.st_size) > 0) ok = false;
    ::close(fd);
    if (!ok) {
        out.clear();
        set_error(error, "cannot read " + pkg_path_utf8(path));
        return false;
    }
    return true;
}

bool pkg_path_within(const fs::path &root, const fs::path &path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path rel = p.lexically_relative(r);
    if (rel.empty() || rel.is_absolute()) return false;
    return *rel.begin() != "..";
}

bool pkg_read_package_file(const fs::path &directory, const fs::path &path, PkgBytes &out, std::string *error) {
    if (!directory.empty() && !pkg_path_within(directory, path)) {
        out.clear();
        set_error(error, "package file leaves the package folder: " + pkg_path_utf8(path));
        return false;
    }
    return pkg_read_file(path, out, error);
}

bool pkg_zip_read_directory(const PkgBytes &archive, std::vector<PackageZipEntry> &out, std::string *error) {
    const size_t size = archive.size();
    const uint8_t *a = archive.data();
    if (size < 22) {
        set_error(error, "not a ZIP archive");
        return false;
    }
    size_t lowest = size > 65557 ? size - 65557 : 0;
    size_t end = SIZE_MAX;
    for (size_t off = size - 22 + 1; off-- > lowest;) {
        if (le32(a + off) == 0x06054b50) {
            end = off;
            break;
        }
    }
    if (end == SIZE_MAX) {
        set_error(error, "ZIP end record is missing");
        return false;
    }
    uint32_t total = le16(a + end + 10);
    uint64_t cd_size = le32(a + end + 12), cd_offset = le32(a + end + 16);
    if (total > kPkgArchiveMaxEntries || cd_offset + cd_size > size) {
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    uint64_t expanded = 0;
    uint64_t at = cd_offset;
    std::set<std::string> seen;
    for (uint32_t i = 0; i < total; i++) {
        if (at > size || size - at < 46 || le32(a + at) != 0x02014b50) {
            set_error(error, "ZIP entry record is invalid");
            return false;
        }
        const uint8_t *r = a + at;
        uint16_t made_by = le16(r + 4), flags = le16(r + 8), method = le16(r + 10);
        if (flags & 1) {
            set_error(error, "encrypted ZIP entries are not supported");
            return false;
        }
        if (method != 0 && method != 8) {
            set_error(error, "ZIP compression method is not supported");
            return false;
        }
        uint64_t n = le16(r + 28), m = le16(r + 30), k = le16(r + 32);
        if (size - at - 46 < n + m + k) {
            set_error(error, "ZIP entry name is truncated");
            return false;
        }
        PackageZipEntry e;
        e.name.assign(reinterpret_cast<const char *>(r + 46), size_t(n));
        for (char &c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!pkg_safe_relative_path(checked) || checked.find('\0') != std::string::npos) {
            set_error(error, "unsafe ZIP path: " + e.name);
            return false;
        }
        // Names become file names on the player's disk and lines in the
        // launcher: control bytes (line feeds, escapes) and bytes that are
        // not UTF-8 would be written into both.
        bool control = false;
        for (unsigned char c : e.name) control = control || c < 0x20 || c == 0x7F;
        if (control || !host_utf8_valid(e.name)) {
            set_error(error, "ZIP entry name holds a control byte or is not UTF-8: " + printable_name(e.name));
            return false;
        }
        if (char16_t c = misleading_character(e.name)) {
            set_error(error, std::string("ZIP entry name holds ") +
                                 (c <= 0x9F ? "the control character " : "the text-direction mark ") +
                                 code_point_text(c) + ": " + printable_name(e.name));
            return false;
        }
        // Two entries naming one file ("manifest.toml" and "./manifest.toml")
        // would leave it to the extraction order which one the player gets,
        // and other tools may show the other.
        std::string key = fs::path(checked).lexically_normal().generic_string();
        while (!key.empty() && key.back() == '/') key.pop_back();
        if (!seen.insert(key).second) {
            set_error(error, "ZIP archive names one file twice: " + key);
            return false;
        }
        e.name = e.directory ? key + "/" : key;
        // Unix archivers keep the file type in the high half of the external
        // attributes; a link would be extracted as a file holding its target
        // and could later be mistaken for one, so it is refused.
        uint32_t external = le32(r + 38);
        if ((made_by >> 8) == 3 && ((external >> 16) & 0170000) == 0120000) {
            set_error(error, "ZIP entry is a symbolic link: " + e.name);
            return false;
        }
        e.method = method;
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        e.local_header_offset = le32(r + 42);
        // The local header must name the same file: tools that extract by
        // the local headers would otherwise write another file than the one
        // checked here.
        const uint64_t local = e.local_header_offset;
        if (local > size || size - local < 30 || le32(a + local) != 0x04034b50) {
            set_error(error, "ZIP local entry is invalid: " + printable_name(e.name));
            return false;
        }
        const uint64_t local_n = le16(a + local + 26);
        if (size - local - 30 < local_n) {
            set_error(error, "ZIP local entry is invalid: " + printable_name(e.name));
            return false;
        }
        std::string local_name(reinterpret_cast<const char *>(a + local + 30), size_t(local_n));
        std::string central_name(reinterpret_cast<const char *>(r + 46), size_t(n));
        for (std::string *t : {&local_name, &central_name})
            for (char &c : *t)
                if (c == '\\') c = '/';
        if (local_name != central_name) {
            set_error(error, "ZIP local header names another file than the central directory: " +
                                 printable_name(local_name) + " against " + printable_name(central_name));
            return false;
        }
        expanded += e.uncompressed_size;
        if (expanded > kPkgArchiveMaxBytes) {
            set_error(error, "expanded archive exceeds the size limit");
            return false;
        }
        out.push_back(std::move(e));
        at += 46 + n + m + k;
    }
    // Records past the count would be dropped without a word: the count and
    // the directory's size must agree, and no further record may follow.
    if (at < cd_offset + cd_size || (at <= size - 4 && le32(a + at) == 0x02014b50)) {
        set_error(error, "ZIP end record counts " + std::to_string(total) +
                             " entries but the central directory holds more");
        return false;
    }
    return true;
}

bool pkg_zip_entry_content(const PkgBytes &archive, const PackageZipEntry &e, PkgBytes &out, std::string *error) {
    const uint64_t size = archive.size();
    const uint8_t *a = archive.data();
    uint64_t off = e.local_header_offset;
    if (off > size || size - off < 30 || le32(a + off) != 0x04034b50) {
        set_error(error, "ZIP local entry is invalid");
        return false;
    }
    uint64_t data = off + 30 + le16(a + off + 26) + le16(a + off + 28);
    if (data > size || size - data < e.compressed_size) {
        set_error(error, "ZIP entry payload is invalid");
        return false;
    }
    if (e.method != 0) {
        if (!pkg_inflate(a + data, e.compressed_size, e.uncompressed_size, out)) {
            set_error(error, "cannot inflate ZIP entry: " + e.name);
            return false;
        }
    } else {
        if (e.compressed_size != e.uncompressed_size) {
            set_error(error, "stored ZIP entry has inconsistent size");
            return false;
        }
        out.assign(a + data, a + data + e.compressed_size);
    }
    if (host_crc32(out.data(), out.size()) != e.crc32) {
        set_error(error, "ZIP entry checksum failed: " + e.name);
        return false;
    }
    return true;
}

bool pkg_zip_extract(const PkgBytes &archive, const std::vector<PackageZipEntry> &entries, const fs::path &destination,
                     std::string *error) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        set_error(error, "cannot create staging directory: " + ec.message());
        return false;
    }
    PkgBytes content;
    for (const PackageZipEntry &e : entries) {
        fs::path target = destination / fs::path(e.name);
        // The name is safe as text; a link already inside the destination
        // could still lead elsewhere, so the resolved path is checked too.
        if (!pkg_path_within(destination, target)) {
            set_error(error, "unsafe ZIP path: " + e.name);
            return false;
        }
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) {
                set_error(error, "cannot create archive directory: " + ec.message());
                return false;
            }
            continue;
        }
        if (!pkg_zip_entry_content(archive, e, content, error)) return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            set_error(error, "cannot create archive parent directory: " + ec.message());
            return false;
        }
        if (!pkg_path_within(destination, target.parent_path()) || fs::is_symlink(target, ec)) {
            set_error(error, "unsafe ZIP path: " + e.name);
            return false;
        }
        std::ofstream f(target, std::ios::binary | std::ios::trunc);
        if (f) f.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
        f.close();
        if (!f) {
            set_error(error, "cannot extract archive entry: " + e.name);
            return false;
        }
    }
    return true;
}
