// Small disc images written by the tests themselves.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qv_media_XXXXXX").string();
        char *p = mkdtemp(tmpl.data());
        path = p ? fs::path(p) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string &name) const { return path / name; }
};

inline void write_text(const fs::path &p, const std::string &text) {
    std::ofstream o(p, std::ios::binary);
    o << text;
}

inline void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The byte a test puts at position i of the user data of sector `lba`.
inline uint8_t user_byte(uint32_t lba, uint32_t i) { return uint8_t((lba * 7 + i * 13 + 1) & 0xFF); }

// A raw 2352-byte sector of the given mode whose header carries the
// absolute time of lba + 150 and whose user data follow user_byte().
// Mode 0 gives an audio-like sector: no sync, a pattern everywhere.
inline std::vector<uint8_t> raw_sector(uint32_t lba, int mode) {
    std::vector<uint8_t> s(2352, 0);
    if (mode == 0) {
        for (uint32_t i = 0; i < 2352; i++) s[i] = uint8_t(0xA0 ^ (lba + i));
        return s;
    }
    s[0] = 0;
    for (int i = 1; i <= 10; i++) s[i] = 0xFF;
    s[11] = 0;
    uint32_t a = lba + 150;
    s[12] = bcd(int(a / 4500));
    s[13] = bcd(int(a / 75 % 60));
    s[14] = bcd(int(a % 75));
    s[15] = uint8_t(mode);
    uint32_t off = mode == 1 ? 16 : 24;
    if (mode == 2) {
        s[16] = s[20] = 0x01;  // file
        s[17] = s[21] = 0x00;  // channel
        s[18] = s[22] = 0x08;  // submode: data
    }
    for (uint32_t i = 0; i < 2048; i++) s[off + i] = user_byte(lba, i);
    return s;
}

inline std::vector<uint8_t> user_sector(uint32_t lba) {
    std::vector<uint8_t> s(2048);
    for (uint32_t i = 0; i < 2048; i++) s[i] = user_byte(lba, i);
    return s;
}

// A track file of `count` raw sectors numbered from `first_lba` (the LBA the
// header claims; the disc layout decides where it really lands).
inline void write_raw_track(const fs::path &p, uint32_t first_lba, uint32_t count, int mode) {
    std::ofstream o(p, std::ios::binary);
    for (uint32_t i = 0; i < count; i++) {
        auto s = raw_sector(first_lba + i, mode);
        o.write(reinterpret_cast<const char *>(s.data()), 2352);
    }
}

// "disc.cue" in `dir` for a data track t1.bin followed by an audio track
// t2.bin (each its own file); the cue's path.
inline std::string write_data_audio_cue(const fs::path &dir) {
    std::ofstream(dir / "disc.cue") << "FILE t1.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                                       "FILE t2.bin BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n";
    return (dir / "disc.cue").string();
}

inline void write_user_track(const fs::path &p, uint32_t first_lba, uint32_t count) {
    std::ofstream o(p, std::ios::binary);
    for (uint32_t i = 0; i < count; i++) {
        auto s = user_sector(first_lba + i);
        o.write(reinterpret_cast<const char *>(s.data()), 2048);
    }
}

inline std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps 2048-byte sectors (an .iso) into raw Mode 2 Form 1 sectors.
inline void iso_to_raw_bin(const fs::path &iso, const fs::path &bin) {
    auto data = read_file(iso);
    std::ofstream o(bin, std::ios::binary);
    for (size_t lba = 0; lba * 2048 < data.size(); lba++) {
        auto s = raw_sector(uint32_t(lba), 2);
        size_t n = std::min<size_t>(2048, data.size() - lba * 2048);
        memset(s.data() + 24, 0, 2048);
        memcpy(s.data() + 24, data.data() + lba * 2048, n);
        o.write(reinterpret_cast<const char *>(s.data()), 2352);
    }
}

}  // namespace fixture
