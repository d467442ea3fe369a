// Text image guard.
#include "host/text_guard.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/exec/code_pages.h"
#include "media/disc/check.h"
#include "media/disc/image.h"
#include "media/disc/iso9660.h"

namespace fs = std::filesystem;

namespace {

// The core keeps a pointer to the registered copy for the run.
std::vector<uint8_t> registered_copy;

// The PS-X EXE header that comes before the text. Both sources skip it, so a file must be longer
// than 2048 bytes to yield any text at all.
constexpr uint32_t kExeHeader = 2048;

// Moves the text into `registered_copy` before passing its pointer on, so the pointer outlives the
// caller's vector. The mask turns a segment address into a physical one: 0x80010000 becomes
// 0x00010000.
void register_copy(uint32_t load_address, std::vector<uint8_t> &&text) {
    registered_copy = std::move(text);
    mem_text_image_set(load_address & 0x1FFFFFFFu, registered_copy.data(), uint32_t(registered_copy.size()));
}

// Splits at either kind of slash, so disc-style and host paths both work. A path ending in a slash
// gives an empty name, which sends the disc search straight to SYSTEM.CNF.
std::string last_component(const std::string &s) {
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string host_text_guard_boot_name(const std::string &cnf) {
    return disc_boot_file_name(disc_boot_line(reinterpret_cast<const uint8_t *>(cnf.data()), cnf.size()));
}

bool host_arm_text_guard(const fs::path &exe, uint32_t load_address, const fs::path &disc) {
    if (!exe.empty()) {
        std::ifstream in(exe, std::ios::binary | std::ios::ate);
        if (in) {
            std::streamoff size = in.tellg();
            // A failed `tellg` returns -1, which the lower bound turns away. The upper bound of 64
            // MiB keeps an unrelated large file from being read into memory.
            if (size > std::streamoff(kExeHeader) && size <= std::streamoff(64u << 20)) {
                std::vector<uint8_t> text(size_t(size) - kExeHeader);
                in.seekg(kExeHeader);
                if (in.read(reinterpret_cast<char *>(text.data()), std::streamsize(text.size()))) {
                    // The length is taken before the move, because `text` can no longer be relied
                    // on for its size afterwards.
                    uint32_t len = uint32_t(text.size());
                    register_copy(load_address, std::move(text));
                    std::printf("quorvanix: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                                load_address + len);
                    return true;
                }
            }
        }
    }
    // Reached also when the local file exists but has an unsuitable size or could not be read in
    // full.
    if (!disc.empty()) {
        DiscImage image;
        if (disc_image_open(&image, disc)) {
            disc_image_probe_iso(&image);
            DiscIsoEntry entry;
            std::string candidate = last_component(exe.string());
            // The local file's own name is tried on the disc first, and the boot file only when
            // that name is empty or absent.
            if (candidate.empty() || !disc_iso_find(&image, candidate, &entry)) {
                std::string cnf;
                disc_read_system_cnf(&image, 2047, &cnf);
                candidate = host_text_guard_boot_name(cnf);
                // Clearing the name marks the search as failed, so the check below does not go on
                // to use an `entry` that no lookup filled.
                if (!candidate.empty() && !disc_iso_find(&image, candidate, &entry)) candidate.clear();
            }
            if (!candidate.empty() && entry.size > kExeHeader && entry.size <= (64u << 20)) {
                std::vector<uint8_t> file(entry.size);
                uint64_t n = disc_iso_read_file(&image, candidate, file.data(), file.size());
                // A short read is still accepted if it goes past the header; just the `n` bytes
                // that arrived are registered.
                if (n > kExeHeader) {
                    std::vector<uint8_t> text(file.begin() + kExeHeader, file.begin() + std::ptrdiff_t(n));
                    uint32_t len = uint32_t(text.size());
                    register_copy(load_address, std::move(text));
                    std::printf("quorvanix: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                                load_address + len, candidate.c_str());
                    return true;
                }
            }
        }
    }
    std::printf("quorvanix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
    return false;
}
