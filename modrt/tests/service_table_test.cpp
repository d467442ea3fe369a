// The mod service table over a real mods folder: records cut to their
// fields, changes saved to state.toml and the offered plan resolved again,
// the content check through slot 12, installing an archive, and the
// refusals' texts in the last error.
#include "base/crc32.h"
#include "modrt/service.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {


// Builds a manifest by pasting `id` and `name` straight between quotes, so neither may hold a
// quote or a backslash. The one feature, `main`, has no `default_enabled` line, so it starts
// switched off, and its one option starts at `slow`.
std::string package(const std::string &id, const std::string &name, int links) {
    std::string t = "format_version = 4\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + name +
                    "\"\nauthor = \"someone\"\n";
    // Names and addresses are numbered from 0, so with `links` = 10 the eighth entry is `link7`,
    // the last one a package record returns.
    for (int i = 0; i < links; ++i)
        t += "[[author_link]]\nname = \"link" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
             std::to_string(i) + "\"\n";
    t += "[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"main\"\nname = \"Main\"\ndescription = \"The main feature\"\n"
         "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"choice\"\ndefault = \"slow\"\n"
         "choice = [{value = \"slow\", label = \"Slow\"}, {value = \"fast\", label = \"Fast\"}]\n";
    return t;
}

// Two bundled packages, loaded from a real folder. Tests that add more folders must run the load
// again and fetch the table anew.
class ModService : public ModTestDir {
protected:
    ModServiceTable *t = nullptr;
    void SetUp() override {
        ModTestDir::SetUp();
        // Both the 200-character name and the 10 links are larger than a package record holds;
        // `demo.b` stays within the limits as the plain case.
        modrt_write(dir / "mods/bundled/demo.a/1.0.0/manifest.toml", package("demo.a", std::string(200, 'N'), 10));
        modrt_write(dir / "mods/bundled/demo.b/1.0.0/manifest.toml", package("demo.b", "B", 0));
        modrt_write(dir / "disc.bin", "disc");
        std::string error;
        // The manifests have to be on disk before this call, since the load reads the folder into
        // the catalog that the table reports on.
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
        t = mod_service_table();
    }
};

TEST_F(ModService, PackageRecordsAreCutToTheirFields) {
    ASSERT_EQ(t->package_count(t->user), 2);
    ModPackageInfo info;
    ASSERT_EQ(t->package_info(t->user, 0, &info), 1);
    EXPECT_STREQ(info.id, "demo.a");
    // Of the 200 characters 127 come back, still ended by a zero, so the text can be read as a C
    // string.
    EXPECT_EQ(std::string(info.name), std::string(127, 'N'));
    EXPECT_EQ(info.link_count, 8);
    EXPECT_STREQ(info.links[7].name, "link7");
    EXPECT_STREQ(info.links[7].url, "https://example.org/7");
    EXPECT_EQ(info.option_count, 1u);
    EXPECT_EQ(info.removable, 0u) << "a bundled package is not removable";
    // Valid indexes run from 0 to the count less one: with two packages, 2 is the first one
    // refused. Refusal is a return of 0, not an abort.
    EXPECT_EQ(t->package_info(t->user, 2, &info), 0);
    EXPECT_EQ(t->package_info(t->user, -1, &info), 0);
    EXPECT_EQ(t->package_version_count(t->user, "demo.a"), 1);
    EXPECT_EQ(t->package_version_count(t->user, "demo.none"), 0);
    ModVersionInfo v;
    ASSERT_EQ(t->package_version_info(t->user, "demo.a", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.0.0");
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(t->package_version_info(t->user, nullptr, 0, &v), 0) << "a null text argument";
}

TEST_F(ModService, FeatureOptionsListAndChangeThroughTheGuard) {
    // One feature for each of the two packages, so index 1 below is the `main` of `demo.b`.
    ASSERT_EQ(t->feature_count(t->user), 2);
    ModFeatureInfo f;
    ASSERT_EQ(t->feature_info(t->user, 1, &f), 1);
    EXPECT_STREQ(f.package_id, "demo.b");
    EXPECT_STREQ(f.id, "main");
    EXPECT_STREQ(f.description, "The main feature");
    EXPECT_EQ(f.enabled, 0u);
    EXPECT_EQ(f.option_count, 1u);
    ModOptionInfo o;
    ASSERT_EQ(t->feature_option_info(t->user, "demo.b", "main", 0, &o), 1);
    EXPECT_STREQ(o.id, "speed");
    EXPECT_STREQ(o.value, "slow");
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(o.choice_count, 2u);
    ModChoiceText c;
    ASSERT_EQ(t->feature_option_choice(t->user, "demo.b", "main", "speed", 1, &c), 1);
    EXPECT_STREQ(c.label, "Fast");
    // Choices keep their manifest order: 0 is `slow`, 1 is `fast`, and 2 is past the end.
    EXPECT_EQ(t->feature_option_choice(t->user, "demo.b", "main", "speed", 2, &c), 0);

    // The content check commits a plan, so later changes resolve again.
    ASSERT_EQ(t->check_content(t->user, (dir / "disc.bin").c_str()), 1) << t->last_error(t->user);
    ASSERT_EQ(t->feature_enable(t->user, "demo.b", "main", 1), 1) << t->last_error(t->user);
    ASSERT_EQ(t->feature_set_option(t->user, "demo.b", "main", "speed", "fast"), 1) << t->last_error(t->user);
    // A successful change leaves the error text empty, so text found there belongs to a refusal.
    EXPECT_STREQ(t->last_error(t->user), "");
    // `f` still holds what the earlier call filled in (`enabled` 0), so the record must be read
    // again to show the change.
    ASSERT_EQ(t->feature_info(t->user, 1, &f), 1);
    EXPECT_EQ(f.enabled, 1u);
    ASSERT_EQ(t->feature_option_info(t->user, "demo.b", "main", 0, &o), 1);
    EXPECT_STREQ(o.value, "fast");
    // Reading the file back shows that the choice reached the disk and not just the runtime's
    // memory. The default is `slow`, so `fast` can only come from the change above.
    const std::string state = modrt_slurp(dir / "mods/state.toml");
    EXPECT_NE(state.find("fast"), std::string::npos) << state;
    EXPECT_TRUE(mod_state().offered_plan.resolved) << "the offered plan is resolved again after a change";
    EXPECT_EQ(mod_state().offered_plan.selections.count("demo.b"), 1u);

    // A refused change keeps its reason; the record stays as it was.
    EXPECT_EQ(t->feature_set_option(t->user, "demo.b", "main", "speed", "warp"), 0);
    EXPECT_NE(std::string(t->last_error(t->user)), "");
    EXPECT_EQ(t->feature_enable(t->user, "demo.b", "nothing", 1), 0);
    EXPECT_NE(std::string(t->last_error(t->user)), "");
    // The manifest declares no resource named `pack`, so there is nothing to set a path for.
    EXPECT_EQ(t->resource_set_path(t->user, "demo.b", "main", "pack", ""), 0);
}

TEST_F(ModService, InstallAndRemoveAnArchive) {
    const std::string manifest = package("demo.zip", "Zipped", 1);
    // A stored ZIP of one entry: local header, data, central directory,
    // end record.
    std::vector<uint8_t> zip;
    // ZIP numbers are little-endian, low byte first: 0x1234 is appended as 34 12.
    auto u16 = [&](uint32_t v) {
        zip.push_back(uint8_t(v));
        zip.push_back(uint8_t(v >> 8));
    };
    // Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04, the "PK" mark of a local
    // header.
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const std::string name = "manifest.toml";
    const uint32_t crc = host_crc32(manifest.data(), manifest.size());
    // Method 0 means stored, so the compressed and uncompressed sizes are equal and the checksum
    // covers the very bytes that follow the name.
    u32(0x04034B50); u16(20); u16(0); u16(0); u16(0); u16(0); u32(crc);
    u32(uint32_t(manifest.size())); u32(uint32_t(manifest.size())); u16(uint16_t(name.size())); u16(0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), manifest.begin(), manifest.end());
    // Must be taken before the directory is appended, as the end record needs its start: 30 header
    // bytes + 13 name bytes + the manifest's size.
    const uint32_t central = uint32_t(zip.size());
    u32(0x02014B50); u16(20); u16(20); u16(0); u16(0); u16(0); u16(0); u32(crc);
    u32(uint32_t(manifest.size())); u32(uint32_t(manifest.size())); u16(uint16_t(name.size())); u16(0); u16(0);
    // The final zero is the offset of the entry's local header, which stands at the start of the
    // archive.
    u16(0); u16(0); u32(0); u32(0);
    zip.insert(zip.end(), name.begin(), name.end());
    // One directory record of 46 fixed bytes and the 13-byte name, 59 in all.
    const uint32_t central_size = uint32_t(zip.size()) - central;
    u32(0x06054B50); u16(0); u16(0); u16(1); u16(1); u32(central_size); u32(central); u16(0);
    const fs::path archive = dir / "demo.zip.zip";
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the install opens it.
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char *>(zip.data()), std::streamsize(zip.size()));

    ASSERT_EQ(t->package_install(t->user, archive.c_str()), 1) << t->last_error(t->user);
    EXPECT_EQ(t->package_count(t->user), 3);
    ModPackageInfo info;
    ASSERT_EQ(t->package_info(t->user, 2, &info), 1);
    EXPECT_STREQ(info.id, "demo.zip");
    // An installed package may be removed, unlike the bundled ones, which report 0.
    EXPECT_EQ(info.removable, 1u);
    EXPECT_TRUE(fs::exists(dir / "mods/installed/demo.zip/1.0.0/manifest.toml"));
    ASSERT_EQ(t->package_remove(t->user, "demo.zip", "1.0.0"), 1) << t->last_error(t->user);
    EXPECT_EQ(t->package_count(t->user), 2);
    EXPECT_EQ(t->package_install(t->user, (dir / "missing.zip").c_str()), 0);
    EXPECT_NE(std::string(t->last_error(t->user)), "");
}

// Switched-on packages that change the same bytes, or a rebuilt disc and a
// file on it, are listed as meeting (each pair once, naming both); a
// package of another place, or one switched off, is not.
TEST_F(ModService, OverlapsOfSwitchedOnPackages) {
    // Shared by each target below and by the output of `demo.r`, so that these packages all speak
    // of the same disc.
    const std::string disc(64, 'd');
    auto head = [&](const std::string &id, const std::string &name) {
        return "format_version = 4\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + name +
               "\"\n[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n";
    };
    const std::string level(32, 'L');
    const std::string sha = host_sha256_text(level.data(), level.size());
    // The feature is on by default, so `x`, `y` and `z` count as switched on right after the load,
    // with no enable call.
    auto overlay = [&](int64_t offset) {
        return "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n[[overlay]]\nfeature = \"f\"\n"
               "target = \"disc_user\"\noffset = " + std::to_string(offset) + "\nfile = \"LEVEL1.DAT\"\nsha256 = \"" + sha +
               "\"\n";
    };
    for (const char *id : {"demo.x", "demo.y", "demo.z"}) {
        // With 32 bytes each, `x` covers 0..31, `y` 16..47 and `z` 4096..4127, so only `x` and `y`
        // share bytes.
        const int64_t at = std::string(id) == "demo.z" ? 4096 : std::string(id) == "demo.y" ? 16 : 0;
        const fs::path folder = dir / "mods/bundled" / id / "1.0.0";
        // `id[5]` is the letter after the dot, giving names such as "Pkg x".
        modrt_write(folder / "manifest.toml", head(id, std::string("Pkg ") + id[5]) + overlay(at));
        modrt_write(folder / "LEVEL1.DAT", level);
    }
    const fs::path r = dir / "mods/bundled/demo.r/1.0.0";
    modrt_write(r / "manifest.toml", head("demo.r", "Rebuilt") + "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                                        host_sha256_text("delta", 5) + "\"\noutput_size = 4\noutput_sha256 = \"" + disc + "\"\n");
    modrt_write(r / "d.vcdiff", "delta");
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    t = mod_service_table();
    // Asks for index 0, 1, 2 and so on until the table returns 0. Each call reads the pairs
    // afresh, so it can be used again after a feature is switched.
    auto list = [&] {
        std::vector<std::string> out;
        ModOverlapInfo o;
        for (int i = 0; t->overlap_info(t->user, i, &o); i++)
            out.push_back(std::string(o.package_a) + "+" + o.package_b + ": " + o.name_a + " / " + o.name_b + ": " + o.what);
        return out;
    };
    // x and y both write bytes 16..31 of the disc; z lies elsewhere; r is off.
    EXPECT_EQ(list(), (std::vector<std::string>{"demo.x+demo.y: Pkg x / Pkg y: both change LEVEL1.DAT on the disc"}));
    ModPackageInfo info;
    // The packages come in the order `demo.a`, `demo.b`, `demo.r`, `demo.x`, so 2 is the rebuilt
    // disc and 3 the first overlay.
    ASSERT_EQ(t->package_info(t->user, 2, &info), 1);
    EXPECT_STREQ(info.id, "demo.r");
    EXPECT_EQ(info.featureless, 1u);
    EXPECT_EQ(info.built_in, 1u);
    ASSERT_EQ(t->package_info(t->user, 3, &info), 1);
    EXPECT_EQ(info.featureless, 0u);
    // The rebuilt disc switched on (its one implicit feature) meets every
    // package that changes the disc.
    ASSERT_EQ(t->feature_enable(t->user, "demo.r", "legacy", 1), 1) << t->last_error(t->user);
    const auto all = list();
    // `demo.r` paired with each of `x`, `y` and `z`, plus the earlier `x` and `y`. Even `z` meets
    // it, since a rebuild touches the whole disc.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "demo.r+demo.x: Rebuilt / Pkg x: Rebuilt rebuilds the whole disc, Pkg x replaces LEVEL1.DAT on it");
    EXPECT_EQ(all[3], "demo.x+demo.y: Pkg x / Pkg y: both change LEVEL1.DAT on the disc");
    // Switching off `y` ends two pairs and switching off `r` the others; `x` and `z` stay on but
    // share no bytes.
    ASSERT_EQ(t->feature_enable(t->user, "demo.y", "f", 0), 1) << t->last_error(t->user);
    ASSERT_EQ(t->feature_enable(t->user, "demo.r", "legacy", 0), 1) << t->last_error(t->user);
    EXPECT_TRUE(list().empty());
    ModOverlapInfo o;
    EXPECT_EQ(t->overlap_info(t->user, -1, &o), 0);
    EXPECT_EQ(t->overlap_info(t->user, 0, nullptr), 0);
}

// A package of many features is read feature by feature in the order the
// packages and their features come, and every record is the right one.
TEST_F(ModService, ManyFeaturesReadOneByOne) {
    std::string m = "format_version = 4\nid = \"demo.many\"\nversion = \"1.0.0\"\nname = \"Many\"\n"
                    "[[target]]\ngame_id = \"*\"\n";
    // Every seventh feature from `f0` on starts enabled, which gives the loop below both states to
    // tell apart.
    for (int i = 0; i < 3000; i++)
        m += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"Feature " + std::to_string(i) + "\"\n" +
             (i % 7 == 0 ? "default_enabled = true\n" : "");
    modrt_write(dir / "mods/bundled/demo.many/1.0.0/manifest.toml", m);
    std::string error;
    ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
    t = mod_service_table();
    ASSERT_EQ(t->feature_count(t->user), 3002);
    ModFeatureInfo f;
    // Indexes on both sides of the package borders, and the last one. 2, 9 and 1500 are `f0`, `f7`
    // and `f1498`, all multiples of seven and so enabled; 3000 and 3001 are `f2998` and `f2999`,
    // which are off.
    for (int i : {0, 1, 2, 9, 1500, 3000, 3001}) {
        ASSERT_EQ(t->feature_info(t->user, i, &f), 1) << i;
        const std::string want_package = i == 0 ? "demo.a" : i == 1 ? "demo.b" : "demo.many";
        const std::string want_id = i < 2 ? "main" : "f" + std::to_string(i - 2);
        EXPECT_EQ(f.package_id, want_package) << i;
        EXPECT_EQ(f.id, want_id) << i;
        EXPECT_EQ(f.enabled, i >= 2 && (i - 2) % 7 == 0 ? 1u : 0u) << i;
    }
    EXPECT_EQ(t->feature_info(t->user, 3002, &f), 0);
    ModPackageInfo info;
    ASSERT_EQ(t->package_info(t->user, 2, &info), 1);
    EXPECT_STREQ(info.id, "demo.many");
    EXPECT_EQ(info.any_feature_enabled, 1u);
}

TEST_F(ModService, TheTableKeepsItsFixedLayout) {
    EXPECT_EQ(t->user, nullptr);
    EXPECT_NE(t->quick_toggle, nullptr);
    // An entry may be null, so a caller has to test the pointer before calling through it.
    EXPECT_EQ(t->prepare_content, nullptr) << "no content preparation in this runtime";
    EXPECT_NE(t->overlap_info, nullptr);
    // The setter changes the table already held in `t`; it need not be fetched again.
    mod_service_set_hide_hidden_features(1);
    EXPECT_EQ(t->hide_hidden_features, 1u);
    // Put back so that the setting does not outlive this test.
    mod_service_set_hide_hidden_features(0);
    // Unlike `prepare_content` this entry is filled in: it can be called, returns 0 and leaves its
    // reason in the last error.
    EXPECT_EQ(t->netplay_check(t->user, nullptr), 0);
    EXPECT_STREQ(t->last_error(t->user), "netplay is not part of this build");
}

}  // namespace
