// PS-X EXE parsing and validation.
#include "core/bios/psx_exe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/file_read.h"

namespace {

// The attribute lets the compiler check arguments against the format string. Text longer than 511
// characters is cut to fit the buffer.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Assembles the bytes one by one, so neither host byte order nor the alignment of p matters. The
// top byte is widened to unsigned first, because shifting 0x80 or more by 24 would reach the sign
// bit of an int.
uint32_t le32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr char kMagic[] = "PS-X EXE";
constexpr char kGuardTag[] = "QVNXGRD1";

}  // namespace

// An offset whose four bytes would run past the header gives 0, which a caller cannot tell from a
// stored zero. The last usable offset is 2044.
uint32_t ExeImage::word(size_t offset) const { return offset + 4 <= EXE_HEADER_SIZE ? le32(header + offset) : 0; }

// Only the first 8 MiB of a segment count: 0x80010000 gives 0x80000000, while 0x80800000 gives
// EXE_SEGMENT_NONE.
uint32_t exe_segment_of(uint32_t a) {
    if (a <= 0x007FFFFFu) return 0x00000000u;
    if (a >= 0x80000000u && a <= 0x807FFFFFu) return 0x80000000u;
    if (a >= 0xA0000000u && a <= 0xA07FFFFFu) return 0xA0000000u;
    return EXE_SEGMENT_NONE;
}

// Expects a base that exe_segment_of returned for a RAM address; other values, EXE_SEGMENT_NONE
// included, come out as KSEG1.
const char *exe_segment_name(uint32_t base) {
    if (base == 0) return "KUSEG";
    if (base == 0x80000000u) return "KSEG0";
    return "KSEG1";
}

// Stops at the first failed check, so later checks may rely on earlier ones. A true result can
// still leave a warning in text, so callers must decide by the return value and not by whether
// text is empty.
bool exe_validate_header(const uint8_t header[EXE_HEADER_SIZE], std::string &text) {
    text.clear();
    if (std::memcmp(header, kMagic, 8) != 0) {
        char got[9];
        std::memcpy(got, header, 8);
        got[8] = 0;  // "{:.8s}": at most eight characters, ending at a NUL
        text = format("Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'", got);
        return false;
    }
    const uint32_t pc = le32(header + 0x10);
    const uint32_t la = le32(header + 0x18);
    const uint32_t ts = le32(header + 0x1C);
    // The second half drops the top three address bits and bounds what is left: 0x80010000 becomes
    // 0x00010000 and passes, 0x80800000 becomes 0x00800000 and fails.
    const bool la_ok = (la < 0x20000000u || (la >= 0x80000000u && la <= 0xBFFFFFFFu)) && (la & 0x1FFFFFFFu) < 0x800000u;
    if (!la_ok) {
        text = format("Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                      "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                      la);
        return false;
    }
    if (ts == 0) {
        text = "Invalid file size: 0 bytes";
        return false;
    }
    if (ts > 0x800000u) {
        text = format("Suspicious file size: %u bytes (> 8 MiB main-RAM window)", ts);
        return false;
    }
    const uint32_t la_seg = exe_segment_of(la);
    // Both terms are already bounded by 0x800000, so the sum cannot wrap. An image may end exactly
    // at 8 MiB; 0x200000 bytes at 0x80700000 reach 0x900000 and are refused.
    if ((la & 0x1FFFFFFFu) + ts > 0x800000u) {
        // A load address below 0x20000000 but above the KUSEG RAM window has
        // no segment; the limit is then the KUSEG one.
        uint32_t base = la_seg == EXE_SEGMENT_NONE ? (la & 0xE0000000u) : la_seg;
        text = format("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", la, la + ts, base | 0x800000u);
        return false;
    }
    const uint32_t pc_seg = exe_segment_of(pc);
    if (pc_seg == EXE_SEGMENT_NONE) {
        text = format("Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", pc);
        return false;
    }
    if (pc_seg != la_seg) {
        text = format("Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; "
                      "an image has one link segment",
                      pc, exe_segment_name(pc_seg), la, exe_segment_name(la_seg));
        return false;
    }
    // The end is exclusive: with 0x800 bytes at 0x80010000, an entry point of 0x80010800 already
    // draws the warning.
    if (pc < la || pc >= la + ts)
        text = format("Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). "
                      "This may indicate overlay-based loading.",
                      pc, la, la + ts);
    return true;
}

// Repeats the header check, so it also works on an image that was not built by exe_parse. On
// success error may hold the header's warning.
bool exe_check_layout(const ExeImage &image, std::string &error) {
    if (!exe_validate_header(image.header, error)) return false;
    const uint32_t la = image.load_address();
    const uint32_t ts = image.text_size();
    if (image.image.size() != ts) {
        error = format("Code data size mismatch: header specifies %u bytes, got %zu", ts, image.image.size());
        return false;
    }
    const uint32_t bs = image.bss_size();
    if (bs == 0) return true;
    const uint32_t ba = image.bss_start();
    // The comparison uses physical addresses, so BSS and code may be named through different
    // segments.
    const uint32_t bp = ba & 0x1FFFFFFFu;
    const uint32_t lp = la & 0x1FFFFFFFu;
    if (bp >= ((la + ts) & 0x1FFFFFFFu)) return true;
    if (bp >= lp) {
        // BSS may start inside the image if the image holds only zeros from there to its end. With
        // 0x1000 bytes at 0x80010000 and BSS at 0x80010F00, offsets 0xF00 to 0xFFF are scanned.
        for (size_t i = bp - lp; i < ts; ++i) {
            if (image.image[i] != 0) {
                error = format("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)", ba, ba + bs,
                               la, la + ts);
                return false;
            }
        }
        return true;
    }
    error = format("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", ba, ba + bs, la, la + ts);
    return false;
}

ExeImage exe_parse(const uint8_t *data, size_t size, std::string &error) {
    ExeImage out;
    error.clear();
    if (!data || size < EXE_MIN_FILE_SIZE) {
        error = format("Buffer too small: %zu bytes (minimum 2052 bytes)", data ? size : 0);
        return out;
    }
    // Work goes into a second object, so a failure returns the untouched one with valid false and
    // no partial data.
    ExeImage img;
    std::memcpy(img.header, data, EXE_HEADER_SIZE);
    std::string warning;
    if (!exe_validate_header(img.header, warning)) {
        error = warning;
        return out;
    }
    const uint32_t ts = img.text_size();
    // The match must be exact: extra trailing bytes are refused just like missing ones.
    if (size != EXE_HEADER_SIZE + static_cast<size_t>(ts)) {
        error = format("File size mismatch: header specifies %zu bytes total (2048 + %u), got %zu",
                       EXE_HEADER_SIZE + static_cast<size_t>(ts), ts, size);
        return out;
    }
    img.image.assign(data + EXE_HEADER_SIZE, data + size);
    if (std::memcmp(img.header + 0x7E0, kGuardTag, 8) == 0) {
        uint32_t s = img.word(0x7E8);
        // An unusable guard size does not refuse the file; guard_size just stays 0. A size of 0x10
        // needs at least 0x14 image bytes.
        if (s != 0 && (s % 4) == 0 && s <= 0x1000 && ts >= s + 4) img.guard_size = s;
    }
    std::string layout_text;
    if (!exe_check_layout(img, layout_text)) {
        error = layout_text;
        return out;
    }
    img.valid = true;
    // A non-empty error together with valid true is a warning, not a failure.
    error = warning;
    return img;
}

ExeImage exe_load_file(const std::string &path, std::string &error) {
    error.clear();
    // Opened without blocking and refused unless a regular file: a FIFO
    // named as the executable must not hang the program.
    const int fd = host_open_regular_file(path);
    if (fd < 0) {
        // Whatever stops the open (missing, a folder, a FIFO), the text
        // names the file the caller asked for.
        error = "Failed to open file: " + path;
        return ExeImage{};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        error = "Failed to read file";
        return ExeImage{};
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size < EXE_MIN_FILE_SIZE) {
        ::close(fd);
        error = format("File too small: %llu bytes (minimum 2052 bytes)", (unsigned long long)size);
        return ExeImage{};
    }
    auto read_at = [fd](uint8_t *dst, size_t n) {
        size_t got = 0;
        while (got < n) {
            // Reads may come back short, so the loop continues at the offset reached. A result of
            // 0 means the file ended before the size fstat gave, which counts as a failure.
            ssize_t r = ::pread(fd, dst + got, n - got, off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    };
    // The header allows at most 8 MiB of image; anything bigger cannot be
    // valid, so it is refused before the buffer is allocated.
    if (size > EXE_HEADER_SIZE + 0x800000u) {
        // Reading the header alone lets a header error be reported ahead of the size. If the
        // header passes, its size is at most 0x800000, so the mismatch reported below is certain.
        std::vector<uint8_t> head(EXE_HEADER_SIZE, 0);
        const bool ok = read_at(head.data(), EXE_HEADER_SIZE);
        ::close(fd);
        if (!ok) {
            error = "Failed to read file";
            return ExeImage{};
        }
        std::string text;
        if (!exe_validate_header(head.data(), text)) {
            error = text;
            return ExeImage{};
        }
        uint32_t ts = le32(head.data() + 0x1C);
        error = format("File size mismatch: header specifies %zu bytes total (2048 + %u), got %llu",
                       EXE_HEADER_SIZE + static_cast<size_t>(ts), ts, (unsigned long long)size);
        return ExeImage{};
    }
    std::vector<uint8_t> buf(size, 0);
    const bool ok = read_at(buf.data(), buf.size());
    ::close(fd);
    if (!ok) {
        error = "Failed to read file";
        return ExeImage{};
    }
    return exe_parse(buf.data(), buf.size(), error);
}
