// The CHD reader against images chdman makes from the project's own discs,
// and against hand-made headers, maps and metadata.
#include <gtest/gtest.h>

#include <cstring>

#include "media/cdrom/cdrom.h"
#include "media/disc/chd.h"
#include "media/disc/image.h"
#include "media/tests/cdrom_io.h"
#include "media/fuzz/chd_fuzz.h"
#include "media/tests/chd_fixtures.h"
#include "tools/cdsector.h"

using namespace fixture;

namespace {

struct ChdDisc : ::testing::Test {
    static TempDir *dir;
    static inline bool self_written = false;  // the zstd file did not come from chdman
    static void SetUpTestSuite() {
        dir = new TempDir;
        std::string error;
        ASSERT_TRUE(build_test_disc(dir->path, "Game", error)) << error;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static fs::path make(const std::string &codecs, const std::string &name) {
        fs::path out = *dir / (name + ".chd");
        if (fs::exists(out)) return out;
        if (codecs == "cdzs" && !chdman_create(*dir / "Game.cue", out, codecs)) {
            // Older chdman has no zstd: the tests write the file themselves.
            DiscImage source;
            EXPECT_TRUE(disc_image_open(&source, *dir / "Game.cue"));
            EXPECT_TRUE(write_cdzs_chd(source, out));
            self_written = true;
            return out;
        }
        EXPECT_TRUE(chdman_create(*dir / "Game.cue", out, codecs)) << codecs;
        return out;
    }
};
TempDir *ChdDisc::dir = nullptr;

void expect_same_disc(const DiscImage &a, const DiscImage &b) {
    ASSERT_EQ(disc_image_track_count(&a), disc_image_track_count(&b));
    ASSERT_EQ(disc_image_leadout(&a), disc_image_leadout(&b));
    for (int t = 1; t <= disc_image_track_count(&a); t++) {
        EXPECT_EQ(disc_image_track_attr(&a, t), disc_image_track_attr(&b, t)) << t;
        EXPECT_EQ(disc_image_track_start(&a, t), disc_image_track_start(&b, t)) << t;
        EXPECT_EQ(disc_image_track_pregap(&a, t), disc_image_track_pregap(&b, t)) << t;
    }
    uint8_t x[2352], y[2352];
    uint32_t bad = 0;
    for (uint32_t lba = 0; lba < disc_image_leadout(&a); lba++) {
        ASSERT_TRUE(disc_image_read_raw(&a, lba, x)) << lba << " " << disc_image_read_error(&a);
        ASSERT_TRUE(disc_image_read_raw(&b, lba, y)) << lba << " " << disc_image_read_error(&b);
        if (std::memcmp(x, y, 2352) != 0 && bad++ < 3) ADD_FAILURE() << "sector " << lba << " differs";
    }
    EXPECT_EQ(bad, 0u);
}

}  // namespace

// Every codec chdman offers for CDs (and none): the same tracks and sectors
// as the cue image it was made from, and as chdman's own extraction.
TEST_F(ChdDisc, EveryCodecReadsBackTheSourceAndMatchesExtraction) {
    const struct { const char *codecs, *name; } cases[] = {
        {"cdlz", "lz"}, {"cdzl", "zl"}, {"cdfl", "fl"}, {"none", "plain"}, {"", "default"}, {"cdzs", "zs"},
    };
    DiscImage source;
    ASSERT_TRUE(disc_image_open(&source, *dir / "Game.cue")) << source.error;
    ASSERT_EQ(disc_image_track_count(&source), 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codecs);
        fs::path chd = make(c.codecs, c.name);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, chd)) << img.error;
        expect_same_disc(source, img);
        // chdman's own reading of the same file agrees.
        if (std::string(c.codecs) == "cdzs" && self_written) continue;
        fs::path cue = *dir / (std::string(c.name) + "_x.cue"), bin = *dir / (std::string(c.name) + "_x.bin");
        ASSERT_TRUE(chdman_extract(chd, cue, bin));
        DiscImage extracted;
        ASSERT_TRUE(disc_image_open(&extracted, cue)) << extracted.error;
        expect_same_disc(extracted, img);
        // The ISO9660 volume is found through the CHD as well.
        EXPECT_GT(img.root_dir_lba, 0u);
    }
}

TEST_F(ChdDisc, TracksStartOnMultiplesOfFourFramesAndPregapsStayInFile) {
    DiscImage source, img;
    ASSERT_TRUE(disc_image_open(&source, *dir / "Game.cue"));
    ASSERT_TRUE(disc_image_open(&img, make("cdlz", "lz")));
    ASSERT_NE(img.chd, nullptr);
    const auto &runs = img.chd->runs;
    ASSERT_EQ(runs.size(), 3u);  // pregaps stored in the file: no inserted silence
    uint64_t frame = 0;
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_TRUE(runs[i].has_data);
        EXPECT_EQ(runs[i].chd_frame, frame) << i;
        EXPECT_EQ(runs[i].chd_frame % 4, 0u);
        frame = (frame + runs[i].count + 3) / 4 * 4;
    }
    // The audio track's pregap begins where its frames do; INDEX 01 follows.
    EXPECT_EQ(disc_image_track_pregap(&img, 2), runs[1].lba);
    EXPECT_EQ(disc_image_track_start(&img, 2), runs[1].lba + 150);
    EXPECT_EQ(runs[2].type, uint32_t(kChdAudio));
}

TEST_F(ChdDisc, AudioSectorsComeLittleEndianAndHitTheHunkCache) {
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, make("cdfl", "fl")));
    uint32_t lba = disc_image_track_start(&img, 2) + 3;
    uint8_t a[2352], b[2352];
    ASSERT_TRUE(disc_image_read_raw(&img, lba, a));
    uint64_t decodes = img.chd->hunk_decodes;
    ASSERT_TRUE(disc_image_read_raw(&img, lba, b));
    EXPECT_EQ(img.chd->hunk_decodes, decodes);
    EXPECT_EQ(std::memcmp(a, b, 2352), 0);
    // The builder wrote pattern(…, 3) little-endian from the track's first INDEX 01 sector.
    auto pcm = pattern(320 * 2352, 3);
    EXPECT_EQ(std::memcmp(a, pcm.data() + 3 * 2352, 2352), 0);
    // Past the end: an error with its text, then the last sector reads.
    uint32_t end = disc_image_leadout(&img);
    EXPECT_FALSE(disc_image_read_raw(&img, end, a));
    EXPECT_NE(disc_image_read_error(&img).find("outside the disc"), std::string::npos);
    EXPECT_TRUE(disc_image_read_raw(&img, end - 1, a));
}

// A cooked 2048-byte track (an .iso): user data straight from the frames,
// raw reads rebuilt with sync, header, EDC and error codes.
TEST_F(ChdDisc, CookedModeOneTrackRebuildsRawSectors) {
    DiscLayout layout;
    layout.volume_id = "QVISO";
    std::string cnf = disc_system_cnf("MAIN.EXE");
    layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    layout.files.push_back({"MAIN.EXE", pattern(9000, 9)});
    std::vector<uint8_t> iso;
    std::string error;
    ASSERT_TRUE(disc_build_iso(layout, iso, error)) << error;
    write_bytes(*dir / "cooked.iso", iso);
    write_text(*dir / "cooked.cue", "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    fs::path chd = *dir / "cooked.chd";
    ASSERT_TRUE(chdman_create(*dir / "cooked.cue", chd, "cdzl"));
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, chd)) << img.error;
    ASSERT_EQ(disc_image_leadout(&img), iso.size() / 2048);
    uint8_t user[2048], raw[2352], check[2352];
    for (uint32_t lba = 0; lba < disc_image_leadout(&img); lba++) {
        ASSERT_TRUE(disc_image_read_user(&img, lba, user));
        ASSERT_EQ(std::memcmp(user, iso.data() + size_t(lba) * 2048, 2048), 0) << lba;
    }
    uint32_t lba = 20;
    ASSERT_TRUE(disc_image_read_raw(&img, lba, raw));
    EXPECT_EQ(raw[15], 1);
    EXPECT_EQ(raw[12], cd_bcd((lba + 150) / 4500));
    EXPECT_EQ(raw[14], cd_bcd((lba + 150) % 75));
    EXPECT_EQ(std::memcmp(raw + 16, iso.data() + lba * 2048, 2048), 0);
    uint32_t e = cd_edc(raw, 2064);
    EXPECT_EQ(raw[2064] | raw[2065] << 8 | raw[2066] << 16 | uint32_t(raw[2067]) << 24, e);
    std::memcpy(check, raw, 2352);
    std::memset(check + 2076, 0, 276);
    cd_ecc_generate(check);
    EXPECT_EQ(std::memcmp(check, raw, 2352), 0);
}

TEST_F(ChdDisc, DamagedHunkIsAReadErrorWithItsText) {
    fs::path chd = make("cdlz", "lz");
    fs::path bad = *dir / "damaged.chd";
    fs::copy_file(chd, bad, fs::copy_options::overwrite_existing);
    // Find a compressed hunk through the reader's own map and spoil its middle.
    std::string error;
    DiscChdImage *c = disc_chd_open(bad, &error);
    ASSERT_NE(c, nullptr) << error;
    uint32_t victim = 0;
    uint64_t at = 0;
    for (uint32_t h = 2; h < c->map.size(); h++)
        if (c->map[h].type <= kChdCodec3 && c->map[h].length > 16) {
            victim = h;
            at = c->map[h].offset + c->map[h].length / 2;
            break;
        }
    uint32_t fph = c->frames_per_hunk;
    disc_chd_free(c);
    ASSERT_GT(at, 0u);
    auto bytes = read_file(bad);
    for (int i = 0; i < 8; i++) bytes[at + i] ^= 0x5A;
    write_bytes(bad, bytes);

    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, bad)) << img.error;
    uint8_t raw[2352];
    EXPECT_FALSE(disc_image_read_raw(&img, victim * fph, raw));
    std::string text = disc_image_read_error(&img);
    EXPECT_NE(text.find("hunk " + std::to_string(victim)), std::string::npos) << text;
    EXPECT_NE(text.find("damaged"), std::string::npos) << text;
    // The failure is not cached: the same read fails again, others still work.
    EXPECT_FALSE(disc_image_read_raw(&img, victim * fph, raw));
    EXPECT_TRUE(disc_image_read_raw(&img, 0, raw));
}

namespace {

// A copy of `chd` with the compressed bytes of the hunk holding `lba`
// spoiled (its CRC then fails); the hunk's number, or -1.
int64_t spoil_hunk_of(const fs::path &chd, const fs::path &out, uint32_t lba) {
    fs::copy_file(chd, out, fs::copy_options::overwrite_existing);
    std::string error;
    DiscChdImage *c = disc_chd_open(out, &error);
    if (!c) return -1;
    const uint32_t hunk = lba / c->frames_per_hunk;
    const ChdMapEntry e = c->map[hunk];
    disc_chd_free(c);
    if (e.type > kChdCodec3 || e.length <= 16) return -1;
    auto bytes = read_file(out);
    for (int i = 0; i < 8; i++) bytes[e.offset + e.length / 2 + i] ^= 0x5A;
    write_bytes(out, bytes);
    return hunk;
}

// Steps the clock until the drive raises an interrupt (or gives up).
uint8_t wait_interrupt(uint64_t limit) {
    for (uint64_t spent = 0; spent < limit; spent += 4096) {
        cpu_add_cycles(4096);
        if (uint8_t f = CdromIo::int_flag()) return f;
    }
    return 0;
}

}  // namespace

// The drive reading the PVD's sector from a damaged hunk answers with its
// read error instead of a sector of zeros, and the log names the hunk and
// the reason once however often the read is retried.
TEST_F(ChdDisc, DamagedHunkReachesTheDriveAsItsReadErrorAndIsLoggedOnce) {
    const fs::path bad = *dir / "damaged_pvd.chd";
    const int64_t hunk = spoil_hunk_of(make("cdlz", "lz"), bad, 16);
    ASSERT_GE(hunk, 0);
    CdromIo::drive_power_on();
    // Mounting reads the volume descriptor too: the log counts from here.
    testing::internal::CaptureStderr();
    CdromIo::drive_insert(bad.string());
    ASSERT_TRUE(cdrom_disc_ready());
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        CdromIo::command(0x02, {0x00, 0x02, 0x16});  // Setloc 00:02:16 = LBA 16
        ASSERT_EQ(wait_interrupt(1u << 20), 3);
        CdromIo::response();
        CdromIo::ack();
        CdromIo::command(0x06);  // ReadN
        ASSERT_EQ(wait_interrupt(1u << 20), 3);
        CdromIo::response();
        CdromIo::ack();
        EXPECT_EQ(wait_interrupt(uint64_t(1) << 26), 5) << "the drive did not answer the unreadable sector";
        const std::vector<uint8_t> answer = CdromIo::response();
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_EQ(answer[0] & 0x05, 0x05);  // error and seek-error bits
        EXPECT_EQ(answer[0] & 0x20, 0);     // no longer reading
        EXPECT_EQ(answer[1], 0x04);
        CdromIo::ack();
        // Nothing more comes: the read stopped.
        EXPECT_EQ(wait_interrupt(uint64_t(1) << 22), 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The reason is the codec's (the spoiled stream no longer decodes) or
    // the CRC check's.
    const std::string line = "quorvanix: disc read error at sector 16: hunk " + std::to_string(hunk) +
                             " of \"damaged_pvd.chd\" is damaged: its ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once:\n" << log;
    cdrom_init(nullptr);
}

// A header whose codec list is swapped around decodes the hunks with the
// wrong codec: a read error with its text, never wrong bytes.
TEST_F(ChdDisc, SwappedCodecIdIsAReadErrorNotWrongData) {
    const fs::path chd = make("cdlz,cdzl,cdfl", "mixed");
    const fs::path bad = *dir / "swapped.chd";
    fs::copy_file(chd, bad, fs::copy_options::overwrite_existing);
    auto bytes = read_file(bad);
    // compressors[0..1] at bytes 16..23 of the header (big-endian words).
    for (int i = 0; i < 4; i++) std::swap(bytes[16 + i], bytes[20 + i]);
    write_bytes(bad, bytes);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, bad)) << img.error;
    DiscImage good;
    ASSERT_TRUE(disc_image_open(&good, chd)) << good.error;
    uint8_t x[2352], y[2352];
    uint32_t failed = 0, wrong = 0;
    for (uint32_t lba = 0; lba < disc_image_leadout(&img); lba++) {
        ASSERT_TRUE(disc_image_read_raw(&good, lba, y)) << lba;
        if (!disc_image_read_raw(&img, lba, x)) {
            failed++;
            EXPECT_TRUE(disc_image_read_failed(&img));
            EXPECT_NE(disc_image_read_error(&img).find("is damaged"), std::string::npos) << disc_image_read_error(&img);
        } else if (std::memcmp(x, y, 2352) != 0) {
            wrong++;
        }
    }
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ChdDisc, TruncatedAndParentNeedingFilesAreRefusedWithTheirTexts) {
    fs::path chd = make("cdzl", "zl");
    auto bytes = read_file(chd);
    struct Case { size_t keep; const char *text; } cases[] = {
        {bytes.size() / 2, "outside the file"},
        {100, "too short for a CHD header"},
        {0, "too short"},
    };
    for (const auto &c : cases) {
        fs::path cut = *dir / "cut.chd";
        write_bytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.keep)));
        DiscImage img;
        EXPECT_FALSE(disc_image_open(&img, cut));
        EXPECT_NE(img.error.find(c.text), std::string::npos) << c.keep << ": " << img.error;
        EXPECT_NE(img.error.find("cut.chd"), std::string::npos);
    }
    // A child made against a parent of the same disc.
    fs::path child = *dir / "child.chd";
    ASSERT_TRUE(chdman_create(*dir / "Game.cue", child, "cdzl", {"-op", chd.string()}));
    DiscImage img;
    EXPECT_FALSE(disc_image_open(&img, child));
    EXPECT_NE(img.error.find("needs a parent CHD"), std::string::npos) << img.error;
}

// ---- hand-made input ----

namespace {

std::vector<uint8_t> header_bytes(uint32_t version, uint32_t hunk_bytes, uint64_t logical, uint64_t map_offset,
                                  uint32_t codec0 = chd_fourcc("cdlz")) {
    std::vector<uint8_t> h(124, 0);
    std::memcpy(h.data(), "MComprHD", 8);
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, v >>= 8) h[at + size_t(i)] = uint8_t(v);
    };
    put(8, 124, 4);
    put(12, version, 4);
    put(16, codec0, 4);
    put(32, logical, 8);
    put(40, map_offset, 8);
    put(56, hunk_bytes, 4);
    put(60, 2448, 4);
    return h;
}

}  // namespace

TEST(ChdHeader, FieldsAreCheckedBeforeUse) {
    const struct { uint32_t version, hunk; uint64_t logical, map; bool ok; const char *text; } cases[] = {
        {5, 19584, 19584 * 10, 200, true, ""},
        {5, 4096, 4096 * 10, 200, false, "hunk size 4096"},
        {5, 0, 100, 200, false, "hunk size 0"},
        {4, 19584, 19584, 200, false, "version 4"},
        {5, 19584, 0, 200, false, "holds no data"},
        {5, 19584, 19584ull * kChdMaxHunks * 2, 200, false, "hunks"},
        {5, 19584, 19584, 5000, false, "map offset"},
        {5, 19584, 19584, 10, false, "map offset"},
    };
    for (const auto &c : cases) {
        auto h = header_bytes(c.version, c.hunk, c.logical, c.map);
        ChdHeader out;
        std::string error;
        EXPECT_EQ(chd_parse_header(h.data(), h.size(), 1000, &out, &error), c.ok) << c.text;
        if (!c.ok) EXPECT_NE(error.find(c.text), std::string::npos) << error;
        else EXPECT_EQ(out.hunk_count, 10u);
    }
    auto h = header_bytes(5, 19584, 19584, 200);
    h[110] = 1;  // a parent digest
    ChdHeader out;
    std::string error;
    EXPECT_FALSE(chd_parse_header(h.data(), h.size(), 1000, &out, &error));
    EXPECT_NE(error.find("needs a parent"), std::string::npos);
    h = header_bytes(5, 19584, 19584, 200, chd_fourcc("avhu"));
    EXPECT_FALSE(chd_parse_header(h.data(), h.size(), 1000, &out, &error));
    EXPECT_NE(error.find("'avhu'"), std::string::npos);
    EXPECT_FALSE(chd_parse_header(h.data(), 10, 1000, &out, &error));
}

TEST(ChdMap, PlainMapEntriesAreBoundedByTheFile) {
    auto hb = header_bytes(5, 2448, 2448 * 3, 124, 0);
    ChdHeader h;
    std::string error;
    ASSERT_TRUE(chd_parse_header(hb.data(), hb.size(), 200000, &h, &error)) << error;
    std::vector<uint8_t> map = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    std::vector<ChdMapEntry> out;
    ASSERT_TRUE(chd_decode_map(h, map.data(), map.size(), 200000, &out, &error)) << error;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, kChdStored);
    EXPECT_EQ(out[0].offset, 2448u);
    EXPECT_EQ(out[1].type, kChdZero);
    EXPECT_EQ(out[2].offset, 4896u);
    map[11] = 200;  // far past the end of the file
    EXPECT_FALSE(chd_decode_map(h, map.data(), map.size(), 200000, &out, &error));
    EXPECT_NE(error.find("hunk 2"), std::string::npos);
    EXPECT_FALSE(chd_decode_map(h, map.data(), 8, 200000, &out, &error));
}

TEST_F(ChdDisc, CodedMapWithABadCrcOrCutShortIsRefused) {
    fs::path chd = make("cdlz", "lz");
    auto bytes = read_file(chd);
    ChdHeader h;
    std::string error;
    ASSERT_TRUE(chd_parse_header(bytes.data(), bytes.size(), bytes.size(), &h, &error));
    const uint8_t *m = bytes.data() + h.map_offset;
    size_t room = bytes.size() - size_t(h.map_offset);
    std::vector<ChdMapEntry> out;
    ASSERT_TRUE(chd_decode_map(h, m, room, bytes.size(), &out, &error)) << error;
    EXPECT_EQ(out.size(), h.hunk_count);
    std::vector<uint8_t> spoiled(m, m + room);
    spoiled[10] ^= 0xFF;  // stored CRC
    EXPECT_FALSE(chd_decode_map(h, spoiled.data(), spoiled.size(), bytes.size(), &out, &error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
    EXPECT_FALSE(chd_decode_map(h, m, 20, bytes.size(), &out, &error));
    // Every length of cut-off map is refused without reading past it.
    uint32_t map_len = uint32_t(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    for (size_t keep = 16; keep < 16 + map_len; keep += 3) {
        std::vector<uint8_t> part(m, m + keep);
        EXPECT_FALSE(chd_decode_map(h, part.data(), part.size(), bytes.size(), &out, &error)) << keep;
    }
}

TEST(ChdMetadata, TrackTextsAndPregapRule) {
    const struct { const char *text; bool newer, ok; int frames, pregap; bool in_file; uint32_t type; } cases[] = {
        {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1001 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0", true, true,
         1001, 0, false, kChdMode2Raw},
        {"TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:500 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0", true, true, 500,
         150, true, kChdAudio},
        {"TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:500 PREGAP:150 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0", true, true, 500,
         150, false, kChdAudio},
        {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:20", false, true, 20, 0, false, kChdMode1},
        {"TRACK:1 TYPE:mode1 SUBTYPE:NONE FRAMES:20", false, false, 0, 0, false, 0},
        {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:0", false, false, 0, 0, false, 0},
        {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE", false, false, 0, 0, false, 0},
        {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:20", true, false, 0, 0, false, 0},
    };
    for (const auto &c : cases) {
        ChdTrackInfo t;
        std::string error;
        ASSERT_EQ(chd_parse_track_text(c.text, std::strlen(c.text), c.newer, &t, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(t.frames, c.frames);
        EXPECT_EQ(t.pregap, c.pregap);
        EXPECT_EQ(t.pregap_in_file, c.in_file) << c.text;
        EXPECT_EQ(t.type, c.type);
    }
    EXPECT_EQ(chd_track_data_bytes(kChdMode1), 2048u);
    EXPECT_EQ(chd_track_data_bytes(kChdMode2Form2), 2324u);
    EXPECT_EQ(chd_track_data_bytes(kChdAudio), 2352u);
}

TEST(ChdCrc, KnownValue) {
    // CRC-16 with polynomial 0x1021 and preset 0xFFFF of "123456789".
    EXPECT_EQ(chd_crc16(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x29B1);
}

// The fuzz entry points on a real header and map with bytes changed at
// random: nothing crashes, and whatever still decodes stays inside the file.
TEST_F(ChdDisc, MutatedHeadersAndMapsAreRefusedOrStayInBounds) {
    auto bytes = read_file(make("cdlz", "lz"));
    ChdHeader h;
    std::string error;
    ASSERT_TRUE(chd_parse_header(bytes.data(), bytes.size(), bytes.size(), &h, &error));
    // Header followed directly by the map, as the map target takes it.
    std::vector<uint8_t> seed(bytes.begin(), bytes.begin() + 124);
    seed.insert(seed.end(), bytes.begin() + long(h.map_offset), bytes.end());
    std::vector<ChdMapEntry> map;
    ASSERT_TRUE(chd_decode_map(h, seed.data() + 124, seed.size() - 124, bytes.size(), &map, &error)) << error;
    uint32_t state = 12345, refused = 0;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> v = seed;
        int flips = 1 + int(next() >> 28);
        for (int i = 0; i < flips; i++) {
            size_t at = (next() >> 8) % (round % 2 ? v.size() : 140);
            v[at] ^= uint8_t(1 << (next() >> 29));
        }
        if (round % 7 == 0) v.resize((next() >> 8) % v.size());
        media_fuzz_chd_header(v.data(), v.size());
        media_fuzz_chd_map(v.data(), v.size());
        ChdHeader mh;
        if (v.size() >= 124 && chd_parse_header(v.data(), 124, v.size() + (1u << 20), &mh, &error)) {
            std::vector<ChdMapEntry> m;
            if (!chd_decode_map(mh, v.data() + 124, v.size() - 124, v.size(), &m, &error)) {
                EXPECT_FALSE(error.empty());
                refused++;
            }
        } else {
            refused++;
        }
    }
    EXPECT_GT(refused, 1000u);
}
