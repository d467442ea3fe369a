// Resolution into a content plan: its refusal messages, the dependency
// order, patch building and collisions, and the plan's identity.
#include <gtest/gtest.h>

#include <algorithm>

#include "modpkg/plugins.h"
#include "modpkg/rules.h"
#include "modpkg/tests/pkg_fixture.h"

namespace {

// The feature is on by default, so a package built from this takes part in resolve() without being
// switched on first. It ends inside the feature table: a top-level manifest key has to be placed
// before it, and a new table may follow.
const std::string kMain = "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
// Builds a patch for the main feature. The address is written in decimal, so 0x80010000 appears in
// the manifest as 2147549184, while the guard and replacement stay hex text, two digits a byte.
std::string patch_at(uint32_t address, const std::string &expected, const std::string &replace) {
    return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

std::string errors_of(const ContentPlan &p) {
    std::string s;
    // A newline ends each message, so expected texts end in one too, and an empty result means no
    // errors.
    for (const std::string &e : p.errors) s += e + "\n";
    return s;
}

// Empties the plugin registry when a test that registers one ends.
struct RegistryReset {
    // The registry is shared by all tests in the process, and an entry left behind would make a
    // plugin available to a later test. As a destructor this also runs when a failed ASSERT
    // returns early.
    ~RegistryReset() { pkg_plugin_registry().clear(); }
};

}  // namespace

// Each case builds its own packages and compares the complete error text, so an extra message, a
// missing one or a changed order fails it.
TEST(PkgResolve, RefusalMessages) {
    struct Case {
        const char *what;
        std::function<void(PkgFixture &)> setup;
        std::string errors;
    } cases[] = {
        {"not installed",
         [](PkgFixture &f) {
             f.add("a", "1.0.0", kMain);
             f.scan();
             // The selection is changed after the scan to name 2.0.0, while only 1.0.0 exists in
             // the catalog.
             f.manager.selections["a"].version = "2.0.0";
         },
         "selected package/version is not installed: a\n"},
        {"wrong game", [](PkgFixture &f) {
             // The last argument leaves out the fixture's "*" target, which would match the game
             // "demo" that resolve() asks for.
             f.add("a", "1.0.0", "[[target]]\ngame_id = \"other\"\n" + kMain, false, true);
             f.scan();
         },
         "package does not target this game/image: a\n"},
        {"dependency missing and version",
         [](PkgFixture &f) {
             // Both kinds of failure are reported in one pass, in the order declared: b does not
             // exist at all, while c is present and enabled but its 1.5.0 is below 2.0.0.
             f.add("a", "1.0.0", kMain + "[[dependency]]\nid = \"b\"\n[[dependency]]\nid = \"c\"\nversion = \">=2.0.0\"\n");
             f.add("c", "1.5.0", kMain);
             f.scan();
         },
         "a requires enabled package b\na requires c >=2.0.0\n"},
        {"conflict",
         [](PkgFixture &f) {
             // The key stands before kMain because a TOML key belongs to the table header above
             // it; after kMain it would become part of the feature.
             f.add("a", "1.0.0", "conflicts = [\"b\"]\n" + kMain);
             f.add("b", "1.0.0", kMain);
             f.scan();
         },
         "a conflicts with b\n"},
        {"invalid stored value",
         [](PkgFixture &f) {
             f.add("a", "1.0.0", kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                                         "min = 0\nmax = 5\ndefault = 1\n");
             f.scan();
             // Written straight into the selection, because pkg_manager_set_feature_option refuses
             // invalid values. The option's range is 0 to 5, so resolution itself has to catch the
             // stored 9.
             f.manager.selections["a"].features["main"].values["n"] = "9";
         },
         "a/main: invalid value for n\n"},
        {"constraint",
         [](PkgFixture &f) {
             // hd has no default_enabled and stays off while main is on. The message shows its
             // name, "HD textures", not its id.
             f.add("a", "1.0.0", kMain + "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
                                         "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n"
                                         "requires_feature = \"hd\"\n");
             f.scan();
         },
         "a/main: requires HD textures to be enabled\n"},
        {"builtin resolver",
         [](PkgFixture &f) {
             f.add("a", "1.0.0", "resolver = \"builtin:magic\"\n" + kMain);
             f.scan();
         },
         "a: built-in resolver is unavailable: magic\n"},
        {"cycle",
         [](PkgFixture &f) {
             // Each package needs the other, so neither can come first. The loop is reported once,
             // through a, and not again for b.
             f.add("a", "1.0.0", kMain + "[[dependency]]\nid = \"b\"\n");
             f.add("b", "1.0.0", kMain + "[[dependency]]\nid = \"a\"\n");
             f.scan();
         },
         "dependency cycle includes a\n"},
        {"plugin",
         [](PkgFixture &f) {
             f.add("a", "1.0.0", kMain + "[[plugin]]\nfeature = \"main\"\nid = \"widescreen\"\n");
             f.scan();
         },
         "a/main: trusted plugin is unavailable: widescreen\n"},
        {"collision",
         [](PkgFixture &f) {
             // The guards agree on zeros, but the last two bytes of a's patch become 00 00 while b
             // wants 02 02. The message gives just the contested range, not the whole of a's
             // patch.
             f.add("a", "1.0.0", kMain + patch_at(0x80010000, "00000000", "01000000"));
             f.add("b", "1.0.0", kMain + patch_at(0x80010002, "0000", "0202"));
             f.scan();
         },
         "b/main collides at main_exe:0x80010002-0x80010003 with a/main\n"},
        {"guard",
         [](PkgFixture &f) {
             // At 0x80010001 both guards expect 00, but at 0x80010002 a expects 00 and b expects
             // 11, so no image could satisfy both. b's replacement equals its own guard, and the
             // disagreement is refused all the same.
             f.add("a", "1.0.0", kMain + patch_at(0x80010000, "00000000", "01000000"));
             f.add("b", "1.0.0", kMain + patch_at(0x80010001, "0011", "0011"));
             f.scan();
         },
         "b/main has an incompatible guard at main_exe:0x80010002-0x80010003 with a/main\n"},
        {"requirement",
         [](PkgFixture &f) {
             // A requirement names a feature inside another package. With lib absent, the message
             // speaks of the catalog, unlike the one for a missing dependency.
             f.add("a", "1.0.0", kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"x\"\n");
             f.scan();
         },
         "a/main requires lib/x, but package lib is not in this build's mod catalog\n"},
        {"required resource",
         [](PkgFixture &f) {
             f.add("a", "1.0.0", kMain + "[[resource]]\nfeature = \"main\"\nid = \"bios\"\nlabel = \"B\"\nrequired = true\n");
             f.scan();
         },
         "a/main: required resource not selected: bios\n"},
    };
    for (Case &c : cases) {
        // A new fixture per case keeps the packages and selections of one case out of the next.
        PkgFixture f;
        c.setup(f);
        ContentPlan p = f.resolve();
        EXPECT_EQ(errors_of(p), c.errors) << c.what;
        EXPECT_FALSE(p.resolved) << c.what;
        // A refused plan carries no identity, packages or patches, so a caller cannot apply half
        // of one.
        EXPECT_TRUE(p.identity.empty() && p.packages.empty() && p.patches.empty()) << c.what;
    }
}

// Packages come after what they depend on: alpha, beta, zeta along one chain and lib before req on
// the other. It also shows that a requirement can switch on a feature nobody selected, in the plan
// alone.
TEST(PkgResolve, DependencyOrderAndImpliedFeatures) {
    PkgFixture f;
    // The caret range accepts 1.2.0, which has the same major version and is not lower than 1.0.0.
    f.add("zeta", "1.0.0", kMain + "[[dependency]]\nid = \"beta\"\nversion = \"^1.0.0\"\n");
    f.add("beta", "1.2.0", kMain + "[[dependency]]\nid = \"alpha\"\n");
    f.add("alpha", "1.0.0", kMain);
    f.add("gamma", "1.0.0", kMain);
    f.add("req", "1.0.0", kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"x\"\n"
                                  "version = \">=1.0.0\"\n");
    // Neither feature is on by default. req asks for x, and x in turn needs y, so resolving has to
    // follow two steps to get a valid selection.
    f.add("lib", "1.0.0", "[[feature]]\nid = \"x\"\nname = \"X\"\n[[feature]]\nid = \"y\"\nname = \"Y\"\n"
                          "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\nrequires_feature = \"y\"\n");
    f.scan();
    ContentPlan p = f.resolve();
    ASSERT_TRUE(p.resolved) << errors_of(p);
    std::vector<std::string> order;
    for (const PlanPackage &m : p.packages) order.push_back(m.id);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma", "lib", "req", "zeta"}));
    // Only x, which the requirement names, is listed as implied; y, pulled in by lib's own
    // constraint, shows up as effective in the plan's selection below.
    ASSERT_EQ(p.implied_features.size(), 1u);
    EXPECT_EQ(p.implied_features[0].package_id, "lib");
    EXPECT_EQ(p.implied_features[0].feature_id, "x");
    // Index 3 is lib in the order checked above.
    const PackageManifest *lib = pkg_plan_manifest(f.manager.catalog, p.packages[3]);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(pkg_feature_effective_by_id(*lib, p.selections["lib"], "y"));
    // Resolving works on the plan's copy of the selections. The manager still reports x as not
    // enabled by choice, and separately as required by another package.
    EXPECT_FALSE(pkg_manager_feature_enabled(f.manager, "lib", "x"));
    EXPECT_TRUE(pkg_manager_feature_required(f.manager, "lib", *pkg_manager_find_feature(f.manager, "lib", "x")));
}

TEST(PkgResolve, PatchesFromOptionsAndSparseFields) {
    PkgFixture f;
    // One option feeds four patches: a MIPS lui/ori pair, a sparse patch with one literal and one
    // option field, a plain 16-bit value whose guard is already 3, and the same with
    // omit_when_default. Which of them reach the plan depends on the option's value.
    f.add("a", "1.0.0",
          kMain +
              "[[option]]\nfeature = \"main\"\nid = \"lives\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 65535\n"
              "default = 3\n"
              "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"3412083c78560835\"\n"
              "replace_from = {option = \"lives\", encoding = \"mips_lui_ori_u32\"}\n"
              "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 100\nexpected = \"aabbccdd\"\n"
              "fields = [{offset = 0, replace = \"aa\"}, {offset = 2, option = \"lives\", encoding = \"u16le\"}]\n"
              "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80030000\nexpected = \"0300\"\n"
              "replace_from = {option = \"lives\", encoding = \"u16le\"}\n"
              "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80040000\nexpected = \"0300\"\n"
              "replace_from = {option = \"lives\", encoding = \"u16le\", omit_when_default = true}\n");
    f.scan();
    ASSERT_TRUE(f.manager.scan_errors.empty()) << f.manager.scan_errors[0];
    ContentPlan p = f.resolve();
    ASSERT_TRUE(p.resolved) << errors_of(p);
    // Default 3: the u16 patch equal to its guard is dropped, the omit one too.
    ASSERT_EQ(p.patches.size(), 2u);
    // The value is split over two instructions: 3 gives an upper half of 0 for lui and a lower
    // half of 3 for ori, each stored low byte first. The opcode and register bytes 08 3C and 08 35
    // keep their guard values.
    EXPECT_EQ(p.patches[0].replacement, (PkgBytes{0x00, 0x00, 0x08, 0x3C, 0x03, 0x00, 0x08, 0x35}));
    ASSERT_EQ(p.patches[1].fields.size(), 1u);  // the literal field equals the guard
    EXPECT_EQ(p.patches[1].fields[0].offset, 2u);
    EXPECT_EQ(p.patches[1].fields[0].bytes, (PkgBytes{0x03, 0x00}));
    std::string error;
    // Even read as hexadecimal this is 74565, above the option's maximum of 65535.
    EXPECT_FALSE(pkg_manager_set_feature_option(f.manager, "a", "main", "lives", "0x12345", &error));
    EXPECT_EQ(error, "invalid feature option value");
    ASSERT_TRUE(pkg_manager_set_feature_option(f.manager, "a", "main", "lives", "4660", &error)) << error;
    p = f.resolve();
    ASSERT_TRUE(p.resolved) << errors_of(p);
    // 4660 is 0x1234, which differs from both the guard 03 00 and the default, so the two dropped
    // patches return and all four are present.
    ASSERT_EQ(p.patches.size(), 4u);
    EXPECT_EQ(p.patches[0].replacement, (PkgBytes{0x00, 0x00, 0x08, 0x3C, 0x34, 0x12, 0x08, 0x35}));
}

TEST(PkgResolve, EqualPatchesAreOneAndEqualOverlapsAreCompatible) {
    PkgFixture f;
    f.add("a", "1.0.0", kMain + patch_at(0x80010000, "00000000", "01020304"));
    // b repeats a's patch exactly, and the two become one. Its second patch writes 03 04 where a's
    // patch already puts 03 04, so the overlap is accepted but stays an entry of its own, giving
    // two patches from three.
    f.add("b", "1.0.0", kMain + patch_at(0x80010000, "00000000", "01020304") + patch_at(0x80010002, "0000", "0304"));
    f.scan();
    ContentPlan p = f.resolve();
    ASSERT_TRUE(p.resolved) << errors_of(p);
    EXPECT_EQ(p.patches.size(), 2u);
}

// A plan outlives the catalog it came from: a rescan replaces every
// manifest and a removal drops one, and the plan then finds its packages in
// the catalog as it is, or finds them gone, instead of reading what was freed.
TEST(PkgResolve, PlanSurvivesARescanAndARemoval) {
    PkgFixture f;
    f.add("a", "1.0.0", kMain + patch_at(0x80010000, "00", "01"), true);
    f.add("b", "2.0.0", kMain, true);
    f.scan();
    f.on("a", "main");
    f.on("b", "main");
    const ContentPlan plan = f.resolve();
    ASSERT_TRUE(plan.resolved) << errors_of(plan);
    // The plan names its packages by id and version, which is what allows a later lookup in a
    // changed catalog.
    ASSERT_EQ(plan.packages, (std::vector<PlanPackage>{{"a", "1.0.0"}, {"b", "2.0.0"}}));
    const std::string disc(64, 'd');
    // Taken before the rescan, as the reference for the text rebuilt from the new manifests.
    const std::string text = pkg_content_identity_text(plan, f.manager.catalog, disc);

    f.scan();
    const PackageManifest *a = pkg_plan_manifest(f.manager.catalog, plan.packages[0]);
    ASSERT_NE(a, nullptr);
    // Comparing addresses shows that the lookup returns the manifest now in the catalog.
    EXPECT_EQ(a, &f.manager.catalog.at("a").at("1.0.0"));
    EXPECT_EQ(pkg_content_identity_text(plan, f.manager.catalog, disc), text);
    EXPECT_EQ(pkg_content_identity(plan, f.manager.catalog, disc), plan.identity);

    std::string error;
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "b", "main", false, &error)) << error;
    ASSERT_TRUE(pkg_manager_remove_version(f.manager, "b", "2.0.0", &error)) << error;
    // The const plan still lists b after the removal, so the lookup has to answer null, and
    // callers must check for it.
    EXPECT_EQ(pkg_plan_manifest(f.manager.catalog, plan.packages[1]), nullptr);
    EXPECT_NE(pkg_plan_manifest(f.manager.catalog, plan.packages[0]), nullptr);
    // A package that is gone is left out of the text instead of making the call fail; a keeps its
    // line.
    const std::string left = pkg_content_identity_text(plan, f.manager.catalog, disc);
    EXPECT_EQ(left.find("b@2.0.0"), std::string::npos) << left;
    EXPECT_NE(left.find("a@1.0.0"), std::string::npos) << left;
}

TEST(PkgResolve, IdentityFollowsEveryChangeAndOnlyChanges) {
    PkgFixture f;
    f.add("a", "1.0.0",
          "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
          "[[option]]\nfeature = \"main\"\nid = \"lives\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
          "default = 3\n" +
              patch_at(0x80010000, "00", "01"));
    f.scan();
    // main has no default_enabled here, unlike in kMain, so nothing is active. Such a plan still
    // resolves, and its identity covers the disc line alone.
    ContentPlan empty = f.resolve();
    ASSERT_TRUE(empty.resolved);
    EXPECT_EQ(pkg_content_identity_text(empty, f.manager.catalog, std::string(64, 'd')), "source_disc=" + std::string(64, 'd') + "\n");
    const std::string only = "source_disc=" + std::string(64, 'd') + "\n";
    // The identity is the SHA-256 of the identity text, so whatever changes that text changes the
    // identity.
    EXPECT_EQ(empty.identity, host_sha256_text(only.data(), only.size()));
    f.on("a", "main");
    ContentPlan one = f.resolve(), again = f.resolve();
    ASSERT_TRUE(one.resolved) << errors_of(one);
    EXPECT_EQ(one.identity, again.identity);
    EXPECT_NE(one.identity, empty.identity);
    // After the disc come the package, its features with their option values, and the patches as
    // target@address:guard>replacement:package:feature. Disabled features are listed too, which is
    // why switching on extra below changes the identity although it brings no patch.
    EXPECT_EQ(pkg_content_identity_text(one, f.manager.catalog, std::string(64, 'd')),
              "source_disc=" + std::string(64, 'd') +
                  "\na@1.0.0\nfeature:main=enabled\nfeature:main:lives=3\nfeature:extra=disabled\n"
                  "main_exe@80010000:00>01:a:main\n");
    EXPECT_NE(f.resolve(std::string(64, 'c')).identity, one.identity);
    std::string error;
    ASSERT_TRUE(pkg_manager_set_feature_option(f.manager, "a", "main", "lives", "4", &error));
    // No patch uses lives, yet its value is part of the identity.
    std::string four = f.resolve().identity;
    EXPECT_NE(four, one.identity);
    ASSERT_TRUE(pkg_manager_set_feature_option(f.manager, "a", "main", "lives", "3", &error));
    // Setting 3 explicitly gives the same identity as the untouched default of 3: the effective
    // value counts, not how it was reached.
    EXPECT_EQ(f.resolve().identity, one.identity);
    f.on("a", "extra");
    EXPECT_NE(f.resolve().identity, one.identity);
}

TEST(PkgResolve, RequirementsAndConstraintsThroughTheSelection) {
    PkgFixture f;
    // The constraints form a chain: z needs x, and x needs y with mode set to "b", while mode
    // defaults to "a".
    f.add("a", "1.0.0",
          "[[feature]]\nid = \"x\"\nname = \"X\"\n[[feature]]\nid = \"y\"\nname = \"Y\"\n[[feature]]\nid = \"z\"\nname = \"Z\"\n"
          "[[option]]\nfeature = \"y\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
          "choice = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n"
          "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\nrequires_feature = \"y\"\n"
          "requires_option = \"mode\"\nrequires_value = \"b\"\n"
          "[[constraint]]\nfeature = \"z\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n");
    f.scan();
    std::string error;
    // Enabling z walks the chain downwards, turning on x and changing the option that x's
    // constraint names.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "a", "z", true, &error)) << error;
    EXPECT_TRUE(pkg_manager_feature_enabled(f.manager, "a", "x"));
    EXPECT_EQ(pkg_manager_option_value(f.manager, "a", "y", "mode"), "b");
    // Disabling goes the other way: without y, x can't stay on, and without x neither can z.
    ASSERT_TRUE(pkg_manager_set_feature_enabled(f.manager, "a", "y", false, &error));
    EXPECT_FALSE(pkg_manager_feature_enabled(f.manager, "a", "x"));
    EXPECT_FALSE(pkg_manager_feature_enabled(f.manager, "a", "z"));
    EXPECT_FALSE(pkg_manager_set_feature_enabled(f.manager, "a", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    // Packages with features have no switch of their own; each feature is enabled by itself.
    EXPECT_FALSE(pkg_manager_set_package_enabled(f.manager, "a", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
    EXPECT_FALSE(pkg_manager_select_version(f.manager, "a", "9.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    // Only the refusal is checked here, not its message.
    EXPECT_FALSE(pkg_manager_set_generated_default(f.manager, "a", "x", "r", "../x", &error));
}

TEST(PkgResolve, OrderedIntegerConstraints) {
    // The manifest and selection are built in memory, since pkg_check_constraints needs neither a
    // manager nor files.
    PackageManifest m;
    PackageFeature feature;
    feature.id = "f";
    feature.name = "F";
    m.features.push_back(feature);
    for (const char *id : {"a", "b", "c"}) {
        PackageOption o;
        o.feature = "f";
        o.id = id;
        o.label = std::string("L") + id;
        o.type = pkg_option_integer;
        o.max = 9;
        m.options.push_back(o);
    }
    // The kind and direction keep their defaults, which ask for values that don't decrease along
    // the list: 2, 5, 5 passes because equal neighbours are allowed.
    PackageConstraint c;
    c.feature = "f";
    c.options = {"a", "b", "c"};
    PackageSelection s;
    s.features["f"] = {true, true, {{"a", "2"}, {"b", "5"}, {"c", "5"}}, {}};
    std::string message;
    EXPECT_TRUE(pkg_check_constraints(m, s, c, &message));
    c.direction = pkg_order_nonincreasing;
    // Reversed, the first pair already fails, as 2 is less than 5. The message names that pair by
    // label, La and Lb, not by option id.
    EXPECT_FALSE(pkg_check_constraints(m, s, c, &message));
    EXPECT_EQ(message, "La must be greater than or equal to Lb");
    // A constraint applies only while its feature is enabled, so the same values pass again.
    s.features["f"].enabled = false;
    EXPECT_TRUE(pkg_check_constraints(m, s, c, &message));
}

TEST(PkgPlugins, EmptyRegistryAndAudit) {
    RegistryReset reset;
    EXPECT_FALSE(pkg_plugin_has_content("anything"));
    EXPECT_TRUE(pkg_plugin_registered_ids().empty());
    // Starts as true so that the check below proves the report wrote it. An audit that read no
    // manifests does not pass.
    bool pass = true;
    std::string text = pkg_audit_report_text(pkg_audit_plugins({}), 0, &pass);
    EXPECT_FALSE(pass);
    EXPECT_EQ(text, "mod plugin audit: 0 manifest(s), 0 declared id(s), 0 registered id(s)\nmod plugin audit: FAIL\n");
    PkgFixture f;
    f.add("a", "1.0.0", kMain + "[[plugin]]\nfeature = \"main\"\nid = \"zoom\"\n");
    // The word after the package keys is not valid TOML, so this manifest is reported as an error
    // and left out of manifest_count.
    f.add("b", "1.0.0", "broken");
    PluginAuditReport r = pkg_audit_plugins({f.manager.mods_dir, f.dir.path / "nope"});
    EXPECT_EQ(r.manifest_count, 1u);
    EXPECT_EQ(r.declared, (std::vector<std::string>{"zoom"}));
    ASSERT_EQ(r.errors.size(), 2u);
    // Errors follow the order of the folders given, so the missing folder comes after the broken
    // manifest.
    EXPECT_EQ(r.errors[1], (f.dir.path / "nope").string() + ": not a directory");
    // A plugin with only "present" is available to the resolver but not
    // registered for the audit.
    pkg_plugin_registry()["zoom"].present = true;
    EXPECT_TRUE(pkg_plugin_has_content("zoom"));
    EXPECT_TRUE(pkg_plugin_registered_ids().empty());
    // The broken package b does not make the scan fail, and a, which needs zoom, now resolves
    // because the plugin is present.
    f.scan();
    ContentPlan p = f.resolve();
    EXPECT_TRUE(p.resolved) << errors_of(p);
    EXPECT_EQ(p.plugins.size(), 1u);
}

// Package archives kept in an audited folder count with their manifests
// (and the files those name); a registered plugin that no folder or archive
// declares still fails the audit, and a broken archive is reported.
TEST(PkgPlugins, AuditReadsManifestsInsideArchives) {
    RegistryReset reset;
    // Setting activate is what makes a plugin count as registered for the audit; the test above
    // shows that present alone does not.
    pkg_plugin_registry()["zoom"].activate = [] {};
    pkg_plugin_registry()["orphan"].activate = [] {};
    PkgTempDir dir;
    const std::string level(64, 'L');
    // disc_sha256 has to follow the target header directly to belong to that target. The overlay
    // names LEVEL.DAT with its checksum, so the audit needs the archive's other file as well as
    // its manifest.
    const std::string manifest =
        "format_version = 13\nid = \"z\"\nversion = \"1.0.0\"\nname = \"Z\"\n[[target]]\ngame_id = \"*\"\n"
        "disc_sha256 = \"" + std::string(64, 'd') + "\"\n" + kMain +
        "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"LEVEL.DAT\"\n"
        "sha256 = \"" + host_sha256_text(level.data(), level.size()) + "\"\n[[plugin]]\nfeature = \"main\"\nid = \"zoom\"\n";
    pkg_write(dir.path / "kept" / "z.psxmod",
              test_zip({{"manifest.toml", manifest}, {"LEVEL.DAT", level}}));
    // A file that is not a package archive is passed over without an error.
    pkg_write(dir.path / "kept" / "notes.txt", "not a package");
    PluginAuditReport r = pkg_audit_plugins({dir.path / "kept"});
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(r.manifest_count, 1u);
    EXPECT_EQ(r.declared, (std::vector<std::string>{"zoom"}));
    EXPECT_EQ(r.undeclared, (std::vector<std::string>{"orphan"}));
    bool pass = true;
    std::string text = pkg_audit_report_text(r, 1, &pass);
    EXPECT_FALSE(pass);
    EXPECT_NE(text.find("  UNDECLARED (can never run): orphan\n"), std::string::npos) << text;
    // Nothing of the unpacked copy is left behind.
    std::error_code ec;
    // rfind with position 0 tests for a prefix: it gives 0 when the name starts with it and npos
    // otherwise.
    for (const auto &e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
        EXPECT_EQ(e.path().filename().string().rfind("quorvanix-audit-", 0), std::string::npos) << e.path();
    // With the orphan gone the same folder passes.
    pkg_plugin_registry().erase("orphan");
    pkg_audit_report_text(pkg_audit_plugins({dir.path / "kept"}), 1, &pass);
    EXPECT_TRUE(pass);
    // A broken archive and one without a manifest are errors naming the file.
    pkg_write(dir.path / "bad" / "cut.zip", test_zip({{"manifest.toml", manifest}}).substr(0, 40));
    pkg_write(dir.path / "bad" / "empty.zip", test_zip({{"readme.txt", "hello"}}));
    r = pkg_audit_plugins({dir.path / "bad"});
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.manifest_count, 0u);
    // Directory iteration has no fixed order, so the errors are sorted before they are compared by
    // index.
    std::sort(r.errors.begin(), r.errors.end());
    EXPECT_EQ(r.errors[0].rfind((dir.path / "bad" / "cut.zip").string() + ": ", 0), 0u) << r.errors[0];
    EXPECT_EQ(r.errors[1], (dir.path / "bad" / "empty.zip").string() + ": archive root does not contain manifest.toml");
    // Neither archive yielded a manifest, so nothing declares zoom any more, and orphan was erased
    // above.
    EXPECT_EQ(r.undeclared, (std::vector<std::string>{"zoom"}));
}

TEST(PkgResolve, HostOnlyFeaturesStayOutOfTheIdentity) {
    RegistryReset reset;
    pkg_plugin_registry()["host-tool"].present = true;
    PkgFixture f;
    // The tool feature carries an option and a plugin marked host_only, and is off by default, so
    // the first plan has main alone.
    f.add("a", "1.0.0",
          kMain + "[[feature]]\nid = \"tool\"\nname = \"Tool\"\n"
                  "[[option]]\nfeature = \"tool\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
                  "default = 1\n[[plugin]]\nfeature = \"tool\"\nid = \"host-tool\"\nnetplay = \"host_only\"\n");
    f.scan();
    ASSERT_TRUE(f.manager.scan_errors.empty()) << f.manager.scan_errors[0];
    ContentPlan before = f.resolve();
    ASSERT_TRUE(before.resolved) << errors_of(before);
    f.on("a", "tool");
    std::string error;
    ASSERT_TRUE(pkg_manager_set_feature_option(f.manager, "a", "tool", "level", "7", &error)) << error;
    ContentPlan after = f.resolve();
    ASSERT_TRUE(after.resolved) << errors_of(after);
    EXPECT_EQ(after.plugins.size(), 1u);
    // The feature is now on, its level went from 1 to 7 and its plugin is in the plan, yet the
    // identity stays equal. For an ordinary feature either change would alter it.
    EXPECT_EQ(after.identity, before.identity);
}
