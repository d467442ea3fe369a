// The memory-card manager in a real launcher window on a private Xvfb
// server, driven by the launcher's test script, with an in-memory card
// service standing where a host's service would be (this build's host has
// none, and without one the manager's button is not there at all).
#include <gtest/gtest.h>
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/card_manager.h"
#include "launcher/script.h"
#include "launcher/tests/fake_card_service.h"
#include "launcher/tests/fake_mod_service.h"
#include "launcher/text_file.h"
#include "launcher/ui/run_window.h"
#include "launcher/ui/window.h"
#include "tests/window/launcher_page_fixture.h"

namespace fs = std::filesystem;

namespace {

int card_disc_check(const char *, LauncherDiscVerdict *out) {
    std::strcpy(out->serial, "SLUS-99001");
    std::strcpy(out->region, "NTSC-U");
    out->header_ok = 1;
    out->verdict = 1;
    out->track_count = 1;
    out->tracks_ok = 1;
    return 1;
}

// "close": the window's close box, as a person would press it.
LauncherScriptAnswer cmd_close(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return LauncherScriptAnswer::done;
}

// "cmdump": the manager's state on stderr.
LauncherScriptAnswer cmd_cmdump(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *) {
    const CardManager &m = ui_card_manager();
    std::fprintf(stderr, "[cm] open=%d saves=%zu,%zu dirty=%d,%d unsaved_question=%d details=%d status=\"%s\"\n",
                 m.open ? 1 : 0, m.cards[0].saves.size(), m.cards[1].saves.size(), m.cards[0].dirty ? 1 : 0,
                 m.cards[1].dirty ? 1 : 0, m.unsaved_confirm.open ? 1 : 0, m.details.open ? 1 : 0, m.status.c_str());
    return LauncherScriptAnswer::done;
}

class CardManagerPages : public LauncherPageTest {
protected:
    static void SetUpTestSuite() {
        xvfb = std::make_unique<Xvfb>("1600x1200x24");
        launcher_script_register("close", false, cmd_close);
        launcher_script_register("cmdump", false, cmd_cmdump);
    }
    static void TearDownTestSuite() { xvfb.reset(); }

    std::unique_ptr<FakeCardService> fake;

    void SetUp() override {
        if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb->why();
        open_page_folder("/tmp/qv_card_pages_", "1600x1200");
        if (HasFatalFailure()) return;
        title = "Card Test";
        fake = std::make_unique<FakeCardService>();
        const std::string one = (dir / "card1.mcd").string(), two = (dir / "card2.mcd").string();
        fake->add_file(one, {{"BASLUS-99001DEMO", "QUORVANIX DEMO  WORLD 1", "NTSC-U", "SLUS-99001", "raw", 1, 3},
                             {"BASLUS-99001OPT", "QUORVANIX DEMO  OPTIONS", "NTSC-U", "SLUS-99001", "raw", 2, 2}});
        fake->add_file(two, {});
        host.game_title = "Card Test";
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.player_count = 1;
        host.disc_check_fn = card_disc_check;
        host.memcard_slot_count = 2;
        host.card_service = &fake->table;
        std::snprintf(settings.memcard_path[0], sizeof settings.memcard_path[0], "%s", one.c_str());
        std::snprintf(settings.memcard_path[1], sizeof settings.memcard_path[1], "%s", two.c_str());
        settings.memcard_enabled[0] = settings.memcard_enabled[1] = 1;
        settings.window_width = 1280;
    }
    void TearDown() override {
        if (dir.empty()) return;
        ui_card_manager_shutdown();
        ui_card_manager().status.clear();
        close_page_folder();
    }
    std::string dump(int nth) {
        size_t at = 0;
        for (int i = 0; i <= nth; i++) {
            at = err.find("[cm] ", i ? at + 1 : 0);
            if (at == std::string::npos) return {};
        }
        return err.substr(at, err.find('\n', at) - at);
    }
};

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

size_t changed(const Picture &a, const Picture &b) {
    size_t n = 0;
    for (int y = 0; y < std::min(a.height, b.height); y++)
        for (int x = 0; x < std::min(a.width, b.width); x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

// The manager opens over the dashboard with both cards, shows a save's
// details, copies it to the other card's draft; closing the launcher then
// asks about the unsaved draft: "Keep Editing" keeps the launcher open,
// "Discard Changes" lets it close and reads the card again.
TEST_F(CardManagerPages, CopiesASaveAndAsksBeforeClosingWithAnUnsavedDraft) {
    int code = run("wait:4;shot:dash.png;press:Open Memory Card Manager;wait:4;shot:manager.png;"
                   "press:card 1 save 2;wait:2;press:Details card 1;wait:3;shot:details.png;cmdump;"
                   "press:details_close;wait:2;press:Copy to Card 2 from 1;wait:3;shot:copied.png;cmdump;"
                   "close;wait:3;shot:unsaved.png;cmdump;press:Keep Editing;wait:3;cmdump;close;wait:3;"
                   "press:Discard Changes;wait:4;cmdump;wait:4");
    // The discard let the launcher close: the last dump is never reached.
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(has(dump(0), "open=1 saves=2,0 dirty=0,0 unsaved_question=0 details=1")) << err;
    EXPECT_TRUE(has(dump(1), "saves=2,1 dirty=0,1")) << err;
    EXPECT_TRUE(has(dump(1), "status=\"Save copied to the other card draft. Use Save Card to write it.\"")) << err;
    EXPECT_TRUE(has(dump(2), "unsaved_question=1")) << err;
    EXPECT_TRUE(has(dump(3), "open=1 saves=2,1 dirty=0,1 unsaved_question=0")) << dump(3);
    EXPECT_EQ(dump(4), "");
    // Both cards opened, the copy asked for save 2 (index 1) from card 1 to
    // card 2, and the discard read card 2 again.
    ASSERT_GE(fake->requests.size(), 4u) << err;
    EXPECT_EQ(fake->count(CARD_OP_OPEN), 2);
    EXPECT_EQ(fake->count(CARD_OP_COPY), 1);
    EXPECT_EQ(fake->count(CARD_OP_DISCARD), 1);
    for (const FakeCardRequest &r : fake->requests) {
        if (r.op != CARD_OP_COPY) continue;
        EXPECT_TRUE(r.card == 0 && r.target == 1 && r.save_index == 1u);
    }
    Picture dash = picture("dash.png"), manager = picture("manager.png"), details = picture("details.png"),
            copied = picture("copied.png"), unsaved = picture("unsaved.png");
    EXPECT_GT(changed(dash, manager), 20000u);
    EXPECT_GT(changed(manager, details), 2000u);
    EXPECT_GT(changed(manager, copied), 500u);
    EXPECT_GT(changed(copied, unsaved), 2000u);
    EXPECT_EQ(fake->destroys, 1);
}

// Without a card service, or with a table of another version, the save
// section has no manager button and nothing opens.
TEST_F(CardManagerPages, WithoutAServiceThereIsNoManager) {
    for (int version : {0, 2}) {
        if (version == 0) host.card_service = nullptr;
        else {
            host.card_service = &fake->table;
            fake->table.version = version;
        }
        int code = run("wait:4;press:Open Memory Card Manager;wait:3;cmdump;quit");
        EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
        EXPECT_TRUE(has(err, "[dbg] no control: Open Memory Card Manager")) << err;
        EXPECT_TRUE(has(dump(0), "open=0")) << err;
        EXPECT_EQ(fake->creates, 0);
    }
}


// The save section's Quick Mods tile, after the cards, when the game offers
// it: the features marked for it, a click switches one through the mod
// service; without the game's switch there is no tile.
TEST_F(CardManagerPages, QuickModsTileSwitchesAMarkedFeature) {
    FakeModService mods;
    mods.add("demo.level-remix", "remix", "Level remix").quick = true;
    mods.add("demo.gem-hunt", "hunt", "Gem hunt");
    host.card_service = nullptr;
    host.mod_service = &mods.table;
    host.quick_controls_enabled = 1;
    int code = run("wait:4;shot:quick.png;press:quick demo.gem-hunt/hunt;press:quick demo.level-remix/remix;wait:3;"
                   "shot:quick_on.png;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(mods.features[0].enabled) << err;
    EXPECT_FALSE(mods.features[1].enabled);
    EXPECT_TRUE(has(err, "[dbg] no control: quick demo.gem-hunt/hunt")) << "an unmarked feature is listed";
    Picture off = picture("quick.png"), on = picture("quick_on.png");
    EXPECT_GT(changed(off, on), 50u) << "the checkbox is not drawn ticked";

    mods.features[0].enabled = false;
    host.quick_controls_enabled = 0;
    code = run("wait:4;press:quick demo.level-remix/remix;wait:2;quit");
    EXPECT_TRUE(has(err, "[dbg] no control: quick demo.level-remix/remix")) << err;
    EXPECT_FALSE(mods.features[0].enabled);
    host.mod_service = nullptr;
}

// The dashboard's Mods button stands beside Settings only while the host
// has a mod service: with one it opens the Mods view; with a null service
// the header holds Settings alone in the top right corner and nothing
// leads to the Mods view.
class DashboardModsButton : public CardManagerPages {};

// The pixels that differ in rows [y0, y1).
size_t changed_rows(const Picture &a, const Picture &b, int y0, int y1) {
    size_t n = 0;
    for (int y = y0; y < std::min({y1, a.height, b.height}); y++)
        for (int x = 0; x < std::min(a.width, b.width); x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

TEST_F(DashboardModsButton, ANullModServiceHidesIt) {
    FakeModService mods;
    mods.add("demo.level-remix", "remix", "Level remix");
    host.card_service = nullptr;
    host.mod_service = &mods.table;
    int code = run("wait:4;shot:with_mods.png;press:Mods;wait:3;dump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_FALSE(has(err, "[dbg] no control: Mods")) << err;
    EXPECT_TRUE(has(err, "[dbg] model: view=4 ")) << "the button opens the Mods view\n" << err;

    host.mod_service = nullptr;
    code = run("wait:4;shot:without_mods.png;press:Mods;wait:3;dump;press:Settings;wait:3;dump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(has(err, "[dbg] no control: Mods")) << err;
    // Still on the dashboard after the press; Settings is there and works.
    const size_t first = err.find("[dbg] model: view=");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.compare(first, 20, "[dbg] model: view=0 "), 0) << err.substr(first, 80);
    EXPECT_TRUE(has(err.substr(first + 1), "[dbg] model: view=1 ")) << err;

    // The two dashboards differ in the header's button row only.
    Picture with = picture("with_mods.png"), without = picture("without_mods.png");
    ASSERT_EQ(with.width, without.width);
    ASSERT_EQ(with.height, without.height);
    EXPECT_GT(changed_rows(with, without, 0, 80), 1500u) << "the Mods button is drawn in both";
    EXPECT_EQ(changed_rows(with, without, 100, with.height), 0u) << "the page under the header changed";
}

}  // namespace
