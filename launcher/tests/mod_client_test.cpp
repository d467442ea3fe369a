// The launcher's mod service rules against an in-memory service: which
// features and packages show, search and order, switching with the chain of
// required files, "Disable all" with its rollback, installing, the integer
// option rule, folder addresses and which links are opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/builtin_video.h"
#include "launcher/mod_client.h"
#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/tests/fake_mod_service.h"

namespace fs = std::filesystem;

namespace {

// The desktop dialog's answers, in turn: a path, or "" for cancel.
std::vector<std::string> g_answers;
std::vector<std::string> g_titles;
int answer_dialog(const LauncherPickRequest &r, std::string *out) {
    g_titles.push_back(r.title);
    if (g_answers.empty()) return 0;
    *out = g_answers.front();
    g_answers.erase(g_answers.begin());
    return out->empty() ? 0 : 1;
}

std::vector<std::string> g_opened;
bool record_opener(const std::string &url, std::string *) {
    g_opened.push_back(url);
    return true;
}

FakeModResource resource(const char *id, const char *label, const char *patterns = "*.bin") {
    FakeModResource r;
    r.id = id;
    r.label = label;
    r.patterns = patterns;
    return r;
}

struct ModClientTest : ::testing::Test {
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    FakeModService fake;
    void SetUp() override {
        g_answers.clear();
        g_titles.clear();
        g_opened.clear();
        launcher_set_native_open(answer_dialog);
        ui_set_url_opener(record_opener);
        host.platform_key = "psx";
        host.skip_path_files = 1;
        host.mod_service = &fake.table;
        launcher_model_init(model.get(), nullptr, &host, nullptr);
        model->content_path_set = true;
        model->disc_verdict = 1;
    }
    void TearDown() override {
        launcher_set_native_open(nullptr);
        ui_set_url_opener(nullptr);
    }
    std::string status() const { return model->mod_status; }
    ModFeatureInfo info(int i) {
        ModFeatureInfo f{};
        fake.table.feature_info(nullptr, i, &f);
        return f;
    }
};

TEST_F(ModClientTest, VisibilityOfHiddenFeaturesAndPackages) {
    struct Case {
        bool hidden, enabled;
        uint32_t hide;
        bool visible, locked;
    } cases[] = {{false, false, 1, true, false}, {true, false, 0, false, false}, {true, true, 0, true, false},
                 {true, true, 1, false, true},   {true, false, 1, false, true}};
    for (const Case &c : cases) {
        ModFeatureInfo f{};
        f.hidden = c.hidden;
        f.enabled = c.enabled;
        EXPECT_EQ(ui_mod_feature_visible(f, c.hide), c.visible) << c.hidden << c.enabled << c.hide;
        EXPECT_EQ(ui_mod_feature_locked(f, c.hide), c.locked) << c.hidden << c.enabled << c.hide;
    }
    fake.add("all.hidden", "a", "A").hidden = true;
    fake.add("mixed", "b", "B").hidden = true;
    fake.add("mixed", "c", "C");
    ModPackageInfo hidden{}, mixed{}, empty{};
    std::strcpy(hidden.id, "all.hidden");
    std::strcpy(mixed.id, "mixed");
    std::strcpy(empty.id, "no.features");
    fake.table.hide_hidden_features = 1;
    EXPECT_FALSE(ui_mod_package_visible(model.get(), hidden));
    EXPECT_TRUE(ui_mod_package_visible(model.get(), mixed));
    EXPECT_TRUE(ui_mod_package_visible(model.get(), empty));
    fake.table.hide_hidden_features = 0;
    EXPECT_TRUE(ui_mod_package_visible(model.get(), hidden));
}

TEST_F(ModClientTest, SearchAndDisplayOrder) {
    fake.add("p", "wide", "Widescreen", "Video").channel = 1;
    fake.add("p", "probe", "Probe", "Tools").channel = 2;
    fake.add("q", "beep", "Beep", "Audio");
    fake.add("p", "beep", "Beep", "Audio");
    fake.add("p", "x", "Plain", "");
    auto rows = ui_mod_read_features(model.get());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(ui_mod_feature_matches("experimental", rows[0].info));
    EXPECT_FALSE(ui_mod_feature_matches("experimental", rows[1].info));
    EXPECT_TRUE(ui_mod_feature_matches("dev", rows[1].info));  // through "DEVELOPER"
    EXPECT_TRUE(ui_mod_feature_matches("WIDE", rows[0].info));
    EXPECT_TRUE(ui_mod_feature_matches("", rows[2].info));
    EXPECT_FALSE(ui_mod_feature_matches("zzz", rows[2].info));
    ModPackageInfo pk{};
    std::strcpy(pk.name, "Level Remix");
    std::strcpy(pk.description, "More gems");
    EXPECT_TRUE(ui_mod_package_matches("GEMS", pk));
    EXPECT_FALSE(ui_mod_package_matches("hud", pk));
    ui_mod_sort_features(rows);
    std::vector<std::string> order;
    for (const auto &r : rows) order.push_back(r.info.package_id + std::string("/") + r.info.id);
    // Empty group first (raw bytes), then Audio (by package id), Tools, Video.
    EXPECT_EQ(order, (std::vector<std::string>{"p/x", "p/beep", "q/beep", "p/probe", "p/wide"}));
}

// The kept list: read once, sorted like the page shows it, searched and
// filtered for hidden features without asking the service again; a switch
// made through the launcher, and a change behind its back to the service's
// first or last feature, are seen at the next look.
TEST_F(ModClientTest, KeptFeatureListFollowsChanges) {
    fake.add("p", "wide", "Widescreen", "Video");
    fake.add("p", "beep", "Beep", "Audio");
    fake.add("q", "secret", "Secret", "Audio").hidden = true;
    for (int i = 0; i < 200; i++) fake.add("r", "f" + std::to_string(i), "Filler", "Zz");
    fake.add("q", "last", "Last", "Video");
    const UiModFeatureList &l = ui_mod_feature_list(model.get());
    ASSERT_EQ(l.rows.size(), 204u);
    std::vector<std::string> order;
    for (size_t i = 0; i < 4; i++) order.push_back(l.rows[i].package_id + "/" + l.rows[i].id);
    EXPECT_EQ(order, (std::vector<std::string>{"p/beep", "q/secret", "q/last", "p/wide"}));
    fake.table.hide_hidden_features = 0;
    const UiModFeatureList &found = ui_mod_feature_list_search(model.get(), "VIDEO");
    EXPECT_EQ(found.visible, 203);  // the hidden one is off
    ASSERT_EQ(found.kept.size(), 2u);
    EXPECT_EQ(found.rows[size_t(found.kept[0])].id, "last");
    // Looking again reads two records (the ends), not all 204.
    const int reads = fake.info_reads;
    for (int i = 0; i < 50; i++) ui_mod_feature_list_search(model.get(), "video");
    EXPECT_LE(fake.info_reads - reads, 2 * 50) << "the list is read again without a change";
    ModFeatureInfo secret{};
    std::strcpy(secret.package_id, "q");
    std::strcpy(secret.id, "secret");
    ui_mod_set_feature_enabled(model.get(), secret, true);
    EXPECT_EQ(ui_mod_feature_list_search(model.get(), "").visible, 204) << "an enabled hidden feature shows";
    // Behind the launcher's back: the service's last feature renamed.
    fake.features.back().name = "Renamed";
    bool seen = false;
    for (const UiModListRow &r : ui_mod_feature_list(model.get()).rows) seen |= r.name == "Renamed";
    EXPECT_TRUE(seen);
    // Overlaps come with the list and read as one sentence naming both.
    static ModOverlapInfo overlap{};
    std::strcpy(overlap.package_a, "p");
    std::strcpy(overlap.feature_a, "wide");
    std::strcpy(overlap.name_a, "P");
    std::strcpy(overlap.package_b, "q");
    std::strcpy(overlap.feature_b, "last");
    std::strcpy(overlap.name_b, "Q");
    std::strcpy(overlap.what, "both change the game's executable at 0x80");
    fake.table.overlap_info = [](void *, int i, ModOverlapInfo *out) {
        if (i != 0) return 0;
        *out = overlap;
        return 1;
    };
    ui_mod_features_changed();
    const UiModFeatureList &with = ui_mod_feature_list(model.get());
    ASSERT_EQ(with.overlaps.size(), 1u);
    EXPECT_EQ(ui_mod_overlap_text(with.overlaps[0]), "P and Q both change the game's executable at 0x80.");
    EXPECT_EQ(ui_mod_overlaps_of(with, "q", "last").size(), 1u);
    EXPECT_EQ(ui_mod_overlaps_of(with, "q", nullptr).size(), 1u);
    EXPECT_TRUE(ui_mod_overlaps_of(with, "p", "beep").empty());
    fake.table.overlap_info = nullptr;
    ui_mod_features_changed();
}

TEST_F(ModClientTest, SwitchingOnAsksForEachRequiredFileInTurn) {
    FakeModFeature &f = fake.add("pack", "hd", "HD");
    f.resources = {resource("a", "First file", "*.bin,*.img,"), resource("b", "Second file"), resource("c", "Optional")};
    f.resources[2].required = false;
    g_answers = {"/data/first.bin", ""};
    ui_mod_set_feature_enabled(model.get(), info(0), true);
    EXPECT_TRUE(fake.features[0].enabled);
    EXPECT_EQ(g_titles, (std::vector<std::string>{"First file", "Second file"}));
    EXPECT_EQ(fake.features[0].resources[0].path, "/data/first.bin");
    EXPECT_EQ(status(), "Second file not selected. Select it under Files before PLAY.");

    // A file the service rejects stops the chain with its reason.
    FakeModFeature &g = fake.add("pack", "two", "Two");
    g.resources = {resource("a", "Donor disc"), resource("b", "Other")};
    g.resources[0].reject = "selected resource path is not a file";
    g_titles.clear();
    g_answers = {"/data/folder.bin"};
    ui_mod_set_feature_enabled(model.get(), info(1), true);
    EXPECT_EQ(g_titles, (std::vector<std::string>{"Donor disc"}));
    EXPECT_EQ(status(), "selected resource path is not a file");

    // An accepted pick on its own says so.
    ModResourceInfo r{};
    fake.table.resource_info(nullptr, "pack", "two", 1, &r);
    g_answers = {"/data/other.bin"};
    ui_mod_pick_resource(model.get(), "pack", "two", r, nullptr);
    EXPECT_EQ(status(), "Other verified. Changes apply on PLAY.");
}

TEST_F(ModClientTest, SwitchingIsRefusedWhileModsCannotBeEdited) {
    fake.add("pack", "f", "F");
    model->disc_verdict = 3;
    fake.error = "";
    ui_mod_set_feature_enabled(model.get(), info(0), true);
    EXPECT_FALSE(fake.features[0].enabled);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(status(), "The mod operation failed.");
    fake.error = "the disc is not verified";
    ui_mod_set_feature_enabled(model.get(), info(0), true);
    EXPECT_EQ(status(), "the disc is not verified");
}

TEST_F(ModClientTest, DisableAllRollsBackOnARefusal) {
    fake.add("p", "one", "One", "", true);
    fake.add("p", "two", "Two", "", true);
    fake.add("p", "three", "Three", "", true);
    fake.refuse_enable = {"p/three"};
    EXPECT_FALSE(ui_mod_disable_all(model.get()));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable p/one 0", "enable p/two 0", "enable p/three 0",
                                                    "enable p/two 1", "enable p/one 1"}));
    EXPECT_EQ(status(), "cannot switch three");
    EXPECT_TRUE(fake.features[0].enabled && fake.features[1].enabled);

    fake.refuse_enable.clear();
    fake.calls.clear();
    FakeModFeature &h = fake.add("p", "secret", "Secret", "", true);
    h.hidden = true;
    fake.table.hide_hidden_features = 1;
    EXPECT_TRUE(ui_mod_disable_all(model.get()));
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
    EXPECT_TRUE(fake.features[3].enabled) << "a locked feature is left alone";
    fake.table.hide_hidden_features = 0;
    EXPECT_TRUE(ui_mod_disable_all(model.get()));
    EXPECT_FALSE(fake.features[3].enabled);
}

TEST_F(ModClientTest, InstallingAnArchive) {
    std::strcpy(model->mod_status, "before");
    ui_mod_install_done(model.get(), nullptr);
    EXPECT_EQ(status(), "before");
    g_answers = {"/x/demo.turn-labels.zip"};
    ui_mod_install_pick(model.get());
    EXPECT_EQ(g_titles, (std::vector<std::string>{"Install Mod Package"}));
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");
    ui_mod_install_done(model.get(), "/x/bad.zip");
    EXPECT_EQ(status(), "not a mod package archive");
}

// Without a desktop dialog the built-in browser opens in the downloads
// folder with no name filled in (not beside the game's disc), names both
// patterns it lists, takes a bare name from the folder shown, and next time
// opens where the last package came from.
TEST_F(ModClientTest, InstallBrowserStartsInTheDownloadsFolderThenTheLastOneUsed) {
    char tmpl[] = "/tmp/qv-install-pick-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path home = tmpl;
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "games");
    std::FILE *f = std::fopen((home / "Downloads" / "pack.zip").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::fclose(std::fopen((home / "games" / "demo.cue").c_str(), "wb"));
    std::fclose(std::fopen((home / "games" / "other.psxmod").c_str(), "wb"));
    launcher_copy_text(model->content_path, sizeof model->content_path, (home / "games" / "demo.cue").c_str());
    const char *old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DOWNLOAD_DIR");
    ui_mod_install_forget_folder();
    launcher_set_native_open([](const LauncherPickRequest &, std::string *) { return -1; });

    ui_mod_install_pick(model.get());
    ASSERT_TRUE(g_launcher_browser.open);
    EXPECT_EQ(std::string(g_launcher_browser.directory), (home / "Downloads").string());
    EXPECT_STREQ(g_launcher_browser.file, "");
    EXPECT_EQ(g_launcher_browser.filter_description, "Mod packages (.psxmod / .zip)");
    bool opened = false;
    auto list = launcher_browser_list(g_launcher_browser.directory, g_launcher_browser.kind, g_launcher_browser.filters,
                                      &opened);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "pack.zip");
    launcher_copy_text(g_launcher_browser.file, sizeof g_launcher_browser.file, "pack.zip");
    EXPECT_TRUE(launcher_browser_confirm());
    ASSERT_EQ(fake.installed.size(), 1u);
    EXPECT_EQ(fake.installed[0], (home / "Downloads" / "pack.zip").string());

    // A package from another folder: the next Install opens there.
    ui_mod_install_done(model.get(), (home / "games" / "other.psxmod").c_str());
    ui_mod_install_pick(model.get());
    ASSERT_TRUE(g_launcher_browser.open);
    EXPECT_EQ(std::string(g_launcher_browser.directory), (home / "games").string());
    EXPECT_STREQ(g_launcher_browser.file, "");
    launcher_browser_finish(nullptr);

    ui_mod_install_forget_folder();
    if (old_home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
    fs::remove_all(home);
}

TEST_F(ModClientTest, IntegerOptionsClampAndSnapToTheirSteps) {
    struct Case {
        int64_t value, min, max, step, stored;
    } cases[] = {{57, 0, 100, 10, 50}, {150, 0, 100, 10, 100}, {-5, 0, 100, 10, 0}, {10, 3, 20, 4, 7},
                 {234, 0, 1000, 1, 234}, {5, 0, 10, 0, 5},      {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1}};
    for (const Case &c : cases)
        EXPECT_EQ(ui_mod_integer_commit(c.value, c.min, c.max, c.step), c.stored) << c.value << " " << c.step;
    EXPECT_EQ(ui_mod_integer_parse("", 1, 2), 1);  // 0, clamped
    EXPECT_EQ(ui_mod_integer_parse("7", 1, 9), 7);
    EXPECT_EQ(ui_mod_integer_parse("7x", 1, 9), 1);
    EXPECT_EQ(ui_mod_integer_parse("99999999999999999999", 1, 9), 1);
    EXPECT_EQ(ui_mod_integer_parse("-50", -10, 9), -10);
}

TEST_F(ModClientTest, FolderAddressesAndLinks) {
    std::string uri, why;
    EXPECT_FALSE(ui_folder_uri("", &uri, &why));
    EXPECT_EQ(why, "No folder selected.");
    EXPECT_FALSE(ui_folder_uri("/nonexistent/qv_folder", &uri, &why));
    EXPECT_EQ(why, "The selected folder does not exist.");
    EXPECT_FALSE(ui_folder_uri("/etc/hostname", &uri, &why));
    EXPECT_EQ(why, "The selected folder does not exist.");
    ASSERT_TRUE(ui_folder_uri("/tmp", &uri, &why)) << why;
    EXPECT_EQ(uri, "file:///tmp");

    for (const char *ok : {"https://example.invalid/mod", "http://example.invalid"})
        EXPECT_TRUE(ui_open_url(ok, false, &why)) << ok;
    for (const char *bad : {"javascript:alert(1)", "file:///etc", "ftp://x", "https://a b", "https:", "-help",
                            "https://x\n--y", ""})
        EXPECT_FALSE(ui_open_url(bad, false, &why)) << bad;
    EXPECT_TRUE(ui_open_url("file:///tmp", true, &why));
    EXPECT_EQ(g_opened, (std::vector<std::string>{"https://example.invalid/mod", "http://example.invalid", "file:///tmp"}));
}

}  // namespace

// The Settings page's Dithering row and the built-in Image Filtering
// feature are one choice: the row shows the feature's option while the
// feature is on (and brings the settings value in line), else the settings
// value; a choice made on the row sets the option and switches the feature
// on; without the feature only the settings value changes; a running job
// refuses the change and says why.
TEST_F(ModClientTest, DitheringRowShowsAndChangesTheImageFilteringFeature) {
    // No built-in feature: the settings value alone.
    model->settings.dithering = 2;
    EXPECT_EQ(launcher_dithering_shown(model.get()), 2);
    EXPECT_TRUE(launcher_dithering_choose(model.get(), 0));
    EXPECT_EQ(model->settings.dithering, 0);
    EXPECT_TRUE(fake.calls.empty());

    FakeModFeature &f = fake.add(kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, "Image Filtering");
    ModOptionInfo o{};
    launcher_copy_text(o.id, sizeof o.id, kBuiltinDitheringOption);
    launcher_copy_text(o.value, sizeof o.value, "off");
    o.type = 1;
    f.options.push_back(o);
    // Off for the feature, but the feature is off: the settings value shows.
    model->settings.dithering = 2;
    EXPECT_EQ(launcher_dithering_shown(model.get()), 2);
    // On: the feature's value shows and the settings follow it.
    f.enabled = true;
    EXPECT_EQ(launcher_dithering_shown(model.get()), 0);
    EXPECT_EQ(model->settings.dithering, 0);
    // A choice on the row lands in the feature.
    f.enabled = false;
    EXPECT_TRUE(launcher_dithering_choose(model.get(), 2));
    EXPECT_EQ(std::string(f.options[0].value), "fine");
    EXPECT_TRUE(f.enabled);
    EXPECT_EQ(launcher_dithering_shown(model.get()), 2);
    EXPECT_EQ(model->settings.dithering, 2);
    EXPECT_FALSE(launcher_dithering_choose(model.get(), 3)) << "no such mode";
    EXPECT_EQ(std::string(f.options[0].value), "fine");
    // A running job: refused with a status text, the option unchanged.
    model->job_running = true;
    fake.error = "busy installing";
    EXPECT_FALSE(launcher_dithering_choose(model.get(), 1));
    EXPECT_EQ(std::string(f.options[0].value), "fine");
    EXPECT_EQ(status(), "busy installing");
    model->job_running = false;
    EXPECT_TRUE(launcher_dithering_choose(model.get(), 1));
    EXPECT_EQ(std::string(f.options[0].value), "native");
}

TEST_F(ModClientTest, AudioBufferRowIsTheLowLatencyFeaturesTarget) {
    ModFeatureInfo f{};
    // Neither a feature of another package with the same id nor the
    // feature while it is hidden and off is the row's feature.
    fake.add("other.audio", kBuiltinLowLatencyAudioFeature, "Elsewhere");
    fake.add(kBuiltinLowLatencyAudioPackage, kBuiltinLowLatencyAudioFeature, "Low-Latency Audio");
    FakeModFeature &low = fake.features.back();
    low.hidden = true;
    fake.table.hide_hidden_features = 1;
    EXPECT_FALSE(ui_audio_buffer_feature(model.get(), &f));
    low.hidden = false;
    ASSERT_TRUE(ui_audio_buffer_feature(model.get(), &f));
    EXPECT_EQ(std::string(f.name), "Low-Latency Audio");
    // Without the option writer there is no row at all.
    auto writer = fake.table.feature_set_option;
    fake.table.feature_set_option = nullptr;
    EXPECT_FALSE(ui_audio_buffer_feature(model.get(), &f));
    fake.table.feature_set_option = writer;

    // Only exactly 20..180 in steps of 5 is the row.
    struct Bounds {
        const char *id;
        int64_t min, max, step;
        bool row;
    } bounds[] = {{"target_ms", 20, 180, 5, true},  {"target_ms", 20, 200, 5, false}, {"target_ms", 10, 180, 5, false},
                  {"target_ms", 20, 180, 1, false}, {"diagnostics", 20, 180, 5, false}};
    for (const Bounds &b : bounds) {
        ModOptionInfo o{};
        launcher_copy_text(o.id, sizeof o.id, b.id);
        o.min = b.min, o.max = b.max, o.step = b.step;
        EXPECT_EQ(ui_audio_buffer_option(o), b.row) << b.id << " " << b.min << ".." << b.max << "/" << b.step;
    }

    // Positions, values and texts.
    struct Shown {
        int ms, position;
        const char *text;
    } shown[] = {{20, 0, "20 ms - Experimental / Unstable"}, {25, 1, "25 ms - Experimental"},
                 {65, 9, "65 ms - Experimental"},           {70, 10, "70 ms - Recommended"},
                 {73, 10, "73 ms - More reserve"},          {180, 32, "180 ms - More reserve"},
                 {5, 0, "5 ms - Experimental"},             {400, 32, "400 ms - More reserve"}};
    for (const Shown &s : shown) {
        char text[64];
        ui_audio_buffer_text(s.ms, text, sizeof text);
        EXPECT_EQ(std::string(text), s.text);
        EXPECT_EQ(ui_audio_buffer_position(s.ms), s.position) << s.ms;
    }
    // One position from 73 either way: 65 or 75.
    EXPECT_EQ(ui_audio_buffer_value(ui_audio_buffer_position(73) + 1), 75);
    EXPECT_EQ(ui_audio_buffer_value(ui_audio_buffer_position(73) - 1), 65);
    EXPECT_EQ(ui_audio_buffer_value(-3), 20);
    EXPECT_EQ(ui_audio_buffer_value(40), 180);

    // A new value goes to the feature's option as "%d"; a refusal's reason
    // is the status.
    ModOptionInfo target{};
    launcher_copy_text(target.id, sizeof target.id, kBuiltinAudioTargetOption);
    launcher_copy_text(target.value, sizeof target.value, "70");
    low.options.push_back(target);
    ASSERT_TRUE(ui_audio_buffer_feature(model.get(), &f));
    EXPECT_TRUE(ui_audio_buffer_store(model.get(), f, 95));
    EXPECT_EQ(std::string(low.options[0].value), "95");
    EXPECT_EQ(fake.calls.back(), "option psx.audio.low-latency/low-latency-audio target_ms=95");
    fake.table.feature_set_option = [](void *, const char *, const char *, const char *, const char *) { return 0; };
    fake.error = "";
    EXPECT_FALSE(ui_audio_buffer_store(model.get(), f, 60));
    EXPECT_EQ(status(), "The mod operation failed.");
    fake.error = "the mods folder is read-only";
    EXPECT_FALSE(ui_audio_buffer_store(model.get(), f, 60));
    EXPECT_EQ(status(), "the mods folder is read-only");
    fake.table.feature_set_option = writer;
}
