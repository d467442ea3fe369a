// Malformed cue sheets and volumes made at random: opening, laying out,
// listing and reading never crash, and an opened image stays consistent.
#include <gtest/gtest.h>

#include <random>

#include "media/disc/image.h"
#include "media/disc/iso9660.h"
#include "media/disc/resolve.h"
#include "media/tests/disc_fixtures.h"

using namespace fixture;

namespace {

std::string random_time(std::mt19937 &rng) {
    const char *odd[] = {"99:59:74", "00:00:00", "-1:00:00", "00:60:00", "1000:00:00", "12:34", "a:b:c",
                         "00:00:75", "999:59:74", "4294967296:00:00", "00:02:00", "00:00:01"};
    if (rng() % 3 == 0) return odd[rng() % 12];
    char buf[32];
    snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(rng() % 3), unsigned(rng() % 60), unsigned(rng() % 75));
    return buf;
}

std::string random_cue(std::mt19937 &rng) {
    const char *types[] = {"MODE1/2352", "MODE2/2352", "MODE1/2048", "AUDIO", "MODE2/2336", "MODE1", "CDG", ""};
    const char *files[] = {"a.bin", "b.bin", "A.BIN", "../a.bin", "/a.bin", "missing.bin", "", "\"unclosed"};
    std::string cue;
    int lines = int(rng() % 14);
    for (int i = 0; i < lines; i++) {
        switch (rng() % 7) {
        case 0: cue += std::string("FILE \"") + files[rng() % 8] + "\" " + (rng() % 4 ? "BINARY" : "WAVE"); break;
        case 1: cue += "  TRACK " + std::to_string(int(rng() % 120) - 10) + " " + types[rng() % 8]; break;
        case 2:
        case 3: cue += "    INDEX " + std::to_string(rng() % 3) + " " + random_time(rng); break;
        case 4: cue += "    PREGAP " + random_time(rng); break;
        case 5: cue += "    POSTGAP " + random_time(rng); break;
        default: cue += "TITLE \"File profile\""; break;
        }
        cue += (rng() % 2) ? "\r\n" : "\n";
    }
    return cue;
}

void check_consistent(const DiscImage &img) {
    uint64_t next = 0;
    for (const auto &r : img.lba_map) {
        ASSERT_EQ(r.lba, next);
        ASSERT_GT(r.count, 0u);
        if (r.file >= 0) {
            ASSERT_LT(size_t(r.file), img.files.size());
            ASSERT_LE(uint64_t(r.file_sector) + r.count, img.files[size_t(r.file)].sectors);
        }
        next += r.count;
    }
    ASSERT_EQ(next, img.leadout);
}

}  // namespace

TEST(Malformed, RandomCueSheets) {
    TempDir dir;
    write_raw_track(dir / "a.bin", 0, 40, 2);
    write_user_track(dir / "b.bin", 0, 30);
    std::filesystem::create_directory(dir / "sub");
    std::mt19937 rng(1234);
    int opened = 0;
    for (int i = 0; i < 250; i++) {
        std::string cue = random_cue(rng);
        SCOPED_TRACE(cue);
        write_text(dir / "x.cue", cue);
        DiscImage img;
        if (disc_image_open(&img, dir / "x.cue")) {
            opened++;
            check_consistent(img);
            std::vector<uint8_t> buf(2352);
            uint32_t end = std::min<uint32_t>(disc_image_leadout(&img) + 2, 2000);
            for (uint32_t lba = 0; lba < end; lba += 1 + lba / 50) {
                disc_image_read_raw(&img, lba, buf.data());
                disc_image_read_user(&img, lba, buf.data());
            }
        } else {
            EXPECT_FALSE(img.error.empty());
        }
        auto info = disc_resolve_image(dir / "x.cue");
        EXPECT_TRUE(info.fell_back || info.is_cue || !info.message.empty());
    }
    EXPECT_GT(opened, 0) << "some random sheets are usable";
}

TEST(Malformed, RandomDirectoryBytes) {
    std::mt19937 rng(99);
    TempDir dir;
    for (int i = 0; i < 100; i++) {
        std::vector<uint8_t> v(2048 * 24);
        for (size_t k = 2048 * 17; k < v.size(); k++) v[k] = uint8_t(rng());
        uint8_t *pvd = v.data() + 2048 * 16;
        pvd[0] = 1;
        memcpy(pvd + 1, "CD001", 5);
        uint32_t root = (rng() % 4) ? 17 + rng() % 7 : uint32_t(rng());
        uint32_t size = (rng() % 4) ? 2048 * (1 + rng() % 4) : uint32_t(rng());
        for (int b = 0; b < 4; b++) {
            pvd[158 + b] = uint8_t(root >> (8 * b));
            pvd[166 + b] = uint8_t(size >> (8 * b));
        }
        write_bytes(dir / "r.iso", v);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, dir / "r.iso"));
        auto list = disc_iso_list_dir(&img, "");
        std::vector<uint8_t> out(4096);
        for (const auto &e : list) {
            disc_iso_list_dir(&img, e.name);
            EXPECT_LE(disc_iso_read_file(&img, e.name, out.data(), out.size()), out.size());
        }
        DiscIsoEntry e;
        disc_iso_find(&img, "A/B", &e);
    }
}
