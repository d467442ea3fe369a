// The texture-pack check: a good pack, a pack for another game, a broken
// image, and the search for the pack folder inside a selection.
#include <gtest/gtest.h>

#include "replace/hdtex_keys.h"
#include "replace/pack_check.h"
#include "replace/tests/replace_test_util.h"

namespace {

using replace_test::png_bytes;
using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

// Lays out texture packs on disk and compares the verdict, the pack path and the full message that
// hdtex_pack_status returns. Most tests start from a pack that would pass, with images under
// replacements named by key_name, and then spoil one thing: the manifest, a file name, the image
// bytes, its scale or its file type. The name therefore has to agree with the image written under
// it, except where the mismatch is the point.
std::string key_name(int w, int h, uint64_t hash = 0x1234) {
    HdTexKey k;
    k.format = 2;
    k.hash = hash;
    k.src_w = uint16_t(w);
    k.src_h = uint16_t(h);
    k.w = uint16_t(w);
    k.h = uint16_t(h);
    char name[192];
    hdtex_format_file_key(k, name, sizeof name);
    return std::string(name) + ".png";
}

struct Check {
    bool ok;
    std::string path, message;
};
Check check(const fs::path &folder, const char *game = "ABCD-12345") {
    // Neither buffer is initialised, and both are turned into strings below. The call must
    // therefore leave terminated text in each, also when it refuses the pack; the path is then
    // expected to be empty.
    char path[4096], message[1024];
    const bool ok = hdtex_pack_status(folder.c_str(), game, path, sizeof path, message, sizeof message);
    return {ok, path, message};
}

TEST(PackCheck, AGoodPackIsInstalledWithItsFolder) {
    TempDir t;
    // Punctuation in the folder name is ignored when it is compared with the game ID, so
    // ABCD_123.45 matches ABCD-12345.
    const fs::path pack = t.path / "ABCD_123.45";
    // A 256 x 256 image for a 64 x 64 key is scaled by 4 on both sides, which is accepted. The
    // file in sub below counts too, giving the 2 in the message.
    write_file(pack / "replacements" / key_name(64, 64), png_bytes(256, 256));
    write_file(pack / "replacements" / "sub" / key_name(16, 16, 7), png_bytes(16, 16));
    // The pack itself, the folder inside it and the folder above it must all lead to the same pack
    // path.
    for (const fs::path &selected : {pack, pack / "replacements", t.path}) {
        const Check c = check(selected);
        EXPECT_TRUE(c.ok) << selected << ": " << c.message;
        EXPECT_EQ(c.path, pack.string());
        EXPECT_EQ(c.message, "Installed - 2 validated images; target ABCD-12345. Asset coverage depends on the pack.");
    }
}

TEST(PackCheck, APackForAnotherGameOrSeveralPacksAreRefused) {
    TempDir t;
    const fs::path pack = t.path / "ABCD-12345";
    write_file(pack / "replacements" / key_name(64, 64), png_bytes(64, 64));
    // The folder name still matches the game, so the refusal shows that the IDs in a manifest take
    // precedence over the name.
    write_file(pack / "texture-pack.toml", "game_ids = [\"WXYZ-00000\"]\n");
    Check c = check(pack);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.message, "Not installed - Incompatible or unidentified pack: no target for ABCD-12345. Select a "
                         "matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    EXPECT_EQ(c.path, "");
    write_file(pack / "texture-pack.toml", "game_ids = [\"abcd_12345\"]\n");
    EXPECT_TRUE(check(pack).ok);
    write_file(t.path / "other" / "replacements" / key_name(64, 64), png_bytes(64, 64));
    // The folder name other does not match, but its manifest does, so the parent now holds two
    // compatible packs and the check will not choose between them.
    write_file(t.path / "other" / "texture-pack.toml", "game_ids = [\"ABCD12345\"]\n");
    c = check(t.path);
    EXPECT_EQ(c.message, "Not installed - Several compatible packs found; select the desired pack folder.");
    // Five levels down is beyond the search.
    TempDir deep;
    write_file(deep.path / "a/b/c/d/ABCD-12345/replacements" / key_name(64, 64), png_bytes(64, 64));
    EXPECT_FALSE(check(deep.path).ok);
    EXPECT_EQ(check("").message, "No texture pack installed");
    EXPECT_EQ(check(deep.path / "missing").message, "No texture pack installed - selected folder is missing.");
}

TEST(PackCheck, AHostileManifestIsRefusedWithItsReason) {
    // Nesting deep enough to exhaust the stack of a recursive parser, and
    // text that is not UTF-8: refused before the TOML library reads them.
    struct Case {
        std::string text, reason;
    } cases[] = {
        {"game_ids = " + std::string(200000, '[') + "\n", "nest"},
        {"game_ids = ['\xff\xfe']\n", "not UTF-8"},
        {"game_ids = [\"ABCD-12345\"\n", "missing array separator `,` after a value (line 1)"},
        {"name = \"no ids\"\n", "texture-pack.toml: game_ids is missing"},
        {"game_ids = \"ABCD-12345\"\n", "texture-pack.toml: game_ids must be a list of game IDs"},
        {"game_ids = [\"ABCD-12345\", 7]\n", "texture-pack.toml: game_ids must be a list of game IDs"},
    };
    for (const Case &c : cases) {
        TempDir t;
        const fs::path pack = t.path / "ABCD-12345";
        // Folder name and image are good, so the manifest is the only fault. A manifest that
        // cannot be used refuses the pack; there is no falling back to the folder name, even when
        // game_ids is just absent.
        write_file(pack / "replacements" / key_name(64, 64), png_bytes(64, 64));
        write_file(pack / "texture-pack.toml", c.text);
        const Check r = check(pack);
        EXPECT_FALSE(r.ok) << c.reason;
        // A search from the end limited to position 0 tests whether the message starts with this
        // text.
        EXPECT_EQ(r.message.rfind("Not installed - ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("texture-pack.toml"), std::string::npos) << r.message;
    }
}

// A manifest name taken by a folder is a fault too, not a pack without one.
TEST(PackCheck, AManifestThatIsNotAFileIsRefused) {
    TempDir t;
    const fs::path pack = t.path / "ABCD-12345";
    write_file(pack / "replacements" / key_name(64, 64), png_bytes(64, 64));
    fs::create_directories(pack / "texture-pack.toml");
    const Check r = check(pack);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not installed - " + (pack / "texture-pack.toml").string() + ": not a regular file");
}

TEST(PackCheck, BrokenOrMisnamedImagesAreNamed) {
    // The first row has a valid name with bad content, the second a valid image whose name is not
    // a key. In the third both are valid, but 128 x 64 scales a 64 x 64 key by 2 across and 1
    // down, and the two factors must agree.
    struct Case {
        std::string file, bytes, message;
    } cases[] = {
        {key_name(64, 64), "not an image",
         "Not installed - Invalid image " + key_name(64, 64) + ": texture image must be PNG, JPEG, or WebP"},
        {"readme.png", png_bytes(4, 4), "Not installed - Invalid replacement filename: readme.png"},
        {key_name(64, 64), png_bytes(128, 64),
         "Not installed - Replacement image has an incompatible scale: " + key_name(64, 64)},
    };
    for (const Case &c : cases) {
        TempDir t;
        const fs::path pack = t.path / "ABCD-12345";
        write_file(pack / "replacements" / c.file, c.bytes);
        const Check r = check(pack);
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_EQ(r.message, c.message);
    }
    TempDir t;
    const fs::path pack = t.path / "ABCD-12345";
    write_file(pack / "replacements" / key_name(64, 64), png_bytes(64, 64));
    // The link has a well-formed key name and points to a valid image, so it is refused for being
    // a link and not for what it leads to.
    fs::create_symlink(pack / "replacements" / key_name(64, 64), pack / "replacements" / key_name(32, 32));
    EXPECT_EQ(check(pack).message, "Not installed - Linked replacement files are not supported.");
}

} // namespace
