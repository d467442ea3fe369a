#include "media/disc/iso9660.h"

#include <algorithm>
#include <cstring>

#include "media/disc/cue.h"

namespace {

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool disc_image_probe_iso(DiscImage *image) {
    image->root_dir_lba = 0;
    image->root_dir_size = 0;
    uint8_t s[kDiscUserSectorSize];
    if (!disc_image_read_user(image, 16, s)) return false;
    if (s[0] != 1 || memcmp(s + 1, "CD001", 5) != 0) return false;
    image->root_dir_lba = le32(s + 158);
    image->root_dir_size = le32(s + 166);
    return true;
}

std::vector<DiscIsoEntry> disc_iso_read_dir(const DiscImage *image, uint32_t lba, uint32_t size) {
    std::vector<DiscIsoEntry> out;
    if (!image || !image->open || lba == 0 || size == 0) return out;
    // The extent must lie on the disc and be of a plausible size before
    // anything is allocated for it.
    if (size > kDiscIsoMaxDirBytes) return out;
    uint64_t sectors = (uint64_t(size) + kDiscUserSectorSize - 1) / kDiscUserSectorSize;
    uint64_t leadout = disc_image_leadout(image);
    if (uint64_t(lba) + sectors > leadout) return out;
    std::vector<uint8_t> buf(size_t(sectors * kDiscUserSectorSize), 0);
    for (uint64_t i = 0; i < sectors; i++)
        if (!disc_image_read_user(image, uint32_t(lba + i), buf.data() + i * kDiscUserSectorSize)) return out;

    size_t p = 0;
    while (p < size) {
        uint8_t len = buf[p];
        if (len == 0) {
            if (p % kDiscUserSectorSize != 0) {
                p = (p / kDiscUserSectorSize + 1) * kDiscUserSectorSize;
                continue;
            }
            break;
        }
        // A record never crosses a sector boundary; one that would is damage.
        size_t sector_end = (p / kDiscUserSectorSize + 1) * kDiscUserSectorSize;
        if (p + len > buf.size() || p + len > sector_end) break;
        const uint8_t *r = buf.data() + p;
        p += len;
        if (len <= 32) continue;
        uint8_t id_len = r[32];
        if (id_len == 0) continue;
        if (33u + id_len > len) break;  // identifier runs past its record
        const char *id = reinterpret_cast<const char *>(r + 33);
        if (id_len == 1 && (id[0] == 0 || id[0] == 1)) continue;
        size_t cut = 0;
        while (cut < id_len && id[cut] != ';') cut++;
        std::string name(id, cut);
        if (name == "." || name == "..") continue;
        DiscIsoEntry e;
        e.name = std::move(name);
        e.lba = le32(r + 2);
        e.size = le32(r + 10);
        e.is_dir = (r[25] & 2) != 0;
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

std::vector<DiscIsoEntry> list_subdir(const DiscImage *image, const std::string &name, bool *found) {
    *found = false;
    for (const auto &e : disc_iso_read_dir(image, image->root_dir_lba, image->root_dir_size)) {
        if (e.is_dir && disc_text_equal_nocase(e.name, name)) {
            *found = true;
            return disc_iso_read_dir(image, e.lba, e.size == 0 ? kDiscUserSectorSize : e.size);
        }
    }
    return {};
}

}  // namespace

std::vector<DiscIsoEntry> disc_iso_list_dir(const DiscImage *image, const std::string &name) {
    if (!image || !image->open) return {};
    if (name.empty()) return disc_iso_read_dir(image, image->root_dir_lba, image->root_dir_size);
    bool found;
    return list_subdir(image, name, &found);
}

bool disc_iso_find(const DiscImage *image, const std::string &path, DiscIsoEntry *out) {
    if (!image || !image->open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<DiscIsoEntry> list;
    std::string want;
    if (sep == std::string::npos) {
        list = disc_iso_read_dir(image, image->root_dir_lba, image->root_dir_size);
        want = path;
    } else {
        std::string dir = path.substr(0, sep);
        want = path.substr(sep + 1);
        if (dir.empty()) {
            list = disc_iso_read_dir(image, image->root_dir_lba, image->root_dir_size);
        } else {
            bool found;
            list = list_subdir(image, dir, &found);
        }
    }
    for (const auto &e : list) {
        if (disc_text_equal_nocase(e.name, want)) {
            if (out) *out = e;
            return true;
        }
    }
    return false;
}

uint64_t disc_iso_read_file(const DiscImage *image, const std::string &path, uint8_t *buffer, uint64_t length) {
    if (!buffer) return 0;
    DiscIsoEntry e;
    if (!disc_iso_find(image, path, &e)) return 0;
    uint64_t n = std::min<uint64_t>(length, e.size);
    uint64_t done = 0;
    uint8_t sector[kDiscUserSectorSize];
    for (uint64_t lba = e.lba; done < n; lba++) {
        if (lba > 0xFFFFFFFFu || !disc_image_read_user(image, uint32_t(lba), sector)) break;
        uint64_t take = std::min<uint64_t>(kDiscUserSectorSize, n - done);
        memcpy(buffer + done, sector, size_t(take));
        done += take;
    }
    return done;
}
