// The menu core's navigation: sections and sub-pages from section paths,
// wrap-around, enter and back, the page stack and breadcrumb, value
// changes by kind, disabled rows, press-twice actions and notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/imgui_overlay.h"
#include "ui/overlay_menu.h"
#include "ui/soft_menu.h"

namespace {

// A fake host behind the callbacks: values by item id, what was set,
// actions run, open/close calls.
struct Fake {
    // Searched in order by find. A pointer it returns is good only until the vector is next
    // changed.
    std::vector<std::pair<std::string, int>> values;
    std::vector<std::string> set_calls, actions;
    std::vector<int> open_close;
    std::vector<std::string> disabled;
    // When set, set_value posts this text from inside the callback; it needs menu to be filled in.
    const char *notice_on_set = nullptr;
    OverlayMenu *menu = nullptr;
    int *find(const char *id) {
        for (auto &v : values)
            if (v.first == id) return &v.second;
        return nullptr;
    }
};

int get_value(void *u, const OverlayMenuItem *item, int *out) {
    int *v = static_cast<Fake *>(u)->find(item->id);
    // An id missing from values answers 0 and leaves *out untouched, so tests that change no
    // values need not list any.
    if (!v) return 0;
    *out = *v;
    return 1;
}
// The call is logged before the value is stored. A test that changes an item has to list its id in
// values first, because the result of find is written through.
int set_value(void *u, const OverlayMenuItem *item, int value, int) {
    Fake *f = static_cast<Fake *>(u);
    f->set_calls.push_back(std::string(item->id) + "=" + std::to_string(value));
    *f->find(item->id) = value;
    if (f->notice_on_set) ui_overlay_notify(f->menu, f->notice_on_set);
    return 1;
}
int action(void *u, const OverlayMenuItem *item) {
    static_cast<Fake *>(u)->actions.push_back(item->id);
    // Only "done" answers 1, so one fake covers both an action that reports completion and one
    // that does not.
    return std::strcmp(item->id, "done") == 0;
}
int enabled(void *u, const OverlayMenuItem *item) {
    for (const std::string &d : static_cast<Fake *>(u)->disabled)
        if (d == item->id) return 0;
    return 1;
}
void open_close(void *u, int opened) { static_cast<Fake *>(u)->open_close.push_back(opened); }

OverlayMenuItem item(const char *id, const char *section, uint32_t kind = OVERLAY_ITEM_TOGGLE, int lo = 0, int hi = 1,
                     int step = 1) {
    // The id fills the third field as well, so one string identifies the row in the fake and can
    // be looked for in notices. The choice tables stay empty; a test that needs them sets them on
    // the result.
    return OverlayMenuItem{id, section, id, nullptr, kind, lo, hi, step, nullptr, 0, nullptr};
}

// A menu together with everything its descriptor points at. Use it as a local and do not copy it:
// the descriptor holds the addresses of fake and of the items' storage, and the destructor
// destroys m.
struct Menu {
    Fake fake;
    std::vector<OverlayMenuItem> items;
    OverlayMenu *m = nullptr;
    explicit Menu(std::vector<OverlayMenuItem> list) : items(std::move(list)) {
        // Zeroed first, so each field not set below is null or 0.
        OverlayMenuDesc d{};
        d.title = "Test";
        d.items = items.data();
        d.item_count = items.size();
        d.user = &fake;
        d.get_value = get_value;
        d.set_value = set_value;
        d.action = action;
        d.enabled = enabled;
        d.open_close = open_close;
        d.platform_key = "psx";
        m = ui_overlay_create(&d);
        fake.menu = m;
    }
    // The body of a destructor runs before the members go, so fake and items are still alive
    // during the destroy.
    ~Menu() { ui_overlay_destroy(m); }
    // Sends a key press (the 1); tests that need a release call ui_overlay_input themselves.
    void in(int code, int repeat = 0) { ui_overlay_input(m, code, 1, repeat); }
    // Lists the current page as ids, with sub-page rows in brackets: an item "a" after a sub-page
    // B reads "[B]", "a". Ids and page names can then be compared in one list.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (uint64_t r = 0; r < ui_overlay_row_count(m); r++) {
            char name[64];
            const OverlayMenuItem *it = ui_overlay_row_at(m, r, name, sizeof name);
            out.push_back(it ? std::string(it->id) : std::string("[") + name + "]");
        }
        return out;
    }
    std::vector<std::string> sections() {
        std::vector<std::string> out;
        for (uint64_t s = 0; s < m->section_count; s++) out.push_back(m->sections[s]);
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST(OverlayMenu, CreateRefusesAnEmptyDescriptorAndStartsClosed) {
    EXPECT_EQ(ui_overlay_create(nullptr), nullptr);
    OverlayMenuDesc d{};
    // A descriptor without items is refused just like a null one.
    EXPECT_EQ(ui_overlay_create(&d), nullptr);
    Menu menu({item("a", "A")});
    ASSERT_NE(menu.m, nullptr);
    EXPECT_FALSE(ui_overlay_is_open(menu.m));
    EXPECT_EQ(menu.m->current_section, 0u);
    EXPECT_EQ(menu.m->in_section, 0);
    EXPECT_NEAR(menu.m->dim, 150.0f / 255.0f, 1e-6);
}

TEST(OverlayMenu, SectionsInOrderOfFirstAppearanceAndInvalidPathsNowhere) {
    // The null section goes to "Settings". The last three paths, with a leading, a trailing and a
    // doubled slash, must not create a section.
    Menu menu({item("a", "Display"), item("b", "System"), item("c", "Display"), item("d", "Graphics"),
               item("e", nullptr), item("f", "/Bad"), item("g", "Bad/"), item("h", "Ba//d")});
    EXPECT_EQ(menu.sections(), (Strings{"Display", "System", "Graphics", "Settings"}));
    ui_overlay_select_section(menu.m, 3);
    // Finding only "e" shows that the malformed items were not collected under "Settings" either.
    EXPECT_EQ(menu.rows(), (Strings{"e"}));
}

TEST(OverlayMenu, SubPagesTakeThePlaceOfTheirFirstItem) {
    // "ab" comes before "a", so B's row stands first on page A although "a" is the only direct
    // item there. "abc2" shares its page with "abc" and must not add a second row for C.
    Menu menu({item("ab", "A/B"), item("abc", "A/B/C"), item("a", "A"), item("abc2", "A/B/C"), item("ax", "AX")});
    menu.in(OVERLAY_INPUT_TOGGLE);
    menu.in(OVERLAY_INPUT_ACCEPT);  // enter section A
    EXPECT_EQ(menu.rows(), (Strings{"[B]", "a"}));  // "AX" only begins with the same letter
    menu.in(OVERLAY_INPUT_ACCEPT);  // the sub-page row B
    EXPECT_EQ(menu.rows(), (Strings{"ab", "[C]"}));
    char crumb[64];
    ui_overlay_breadcrumb(menu.m, crumb, sizeof crumb);
    EXPECT_STREQ(crumb, "A > B");
    menu.in(OVERLAY_INPUT_DOWN);
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_EQ(menu.rows(), (Strings{"abc", "abc2"}));
    EXPECT_EQ(menu.m->depth, 2u);
    ui_overlay_breadcrumb(menu.m, crumb, sizeof crumb);
    EXPECT_STREQ(crumb, "A > B > C");
    // Back pops a page and restores the selection it was left from.
    menu.in(OVERLAY_INPUT_BACK);
    EXPECT_STREQ(menu.m->path, "B");
    // C was opened from row 1 of page B and B from row 0 of section A, so the two steps back
    // expect different selections; a menu that only reset to 0 would fail here.
    EXPECT_EQ(menu.m->selection, 1u);
    menu.in(OVERLAY_INPUT_BACK);
    EXPECT_STREQ(menu.m->path, "");
    EXPECT_EQ(menu.m->selection, 0u);
    // Then the section list with the same section highlighted, then closed.
    menu.in(OVERLAY_INPUT_BACK);
    EXPECT_EQ(menu.m->in_section, 0);
    EXPECT_EQ(menu.m->current_section, 0u);
    EXPECT_TRUE(ui_overlay_is_open(menu.m));
    menu.in(OVERLAY_INPUT_BACK);
    EXPECT_FALSE(ui_overlay_is_open(menu.m));
    // One opening and one closing in all: moving between pages and back to the section list does
    // not reach the callback.
    EXPECT_EQ(menu.fake.open_close, (std::vector<int>{1, 0}));
}

TEST(OverlayMenu, BreadcrumbStopsWhenFewerThanFiveBytesRemain) {
    Menu menu({item("x", "Alpha/Beta")});
    ui_overlay_select_section(menu.m, 0);
    ASSERT_EQ(ui_overlay_enter_subpage(menu.m, 0), 1);
    // "Alpha" takes 5 of the 9 bytes, which leaves 4, so neither the separator nor a part of
    // "Beta" is written.
    char small[9];
    ui_overlay_breadcrumb(menu.m, small, sizeof small);
    EXPECT_STREQ(small, "Alpha");
    EXPECT_EQ(ui_overlay_leave_subpage(menu.m), 1);
    // The section's top page has nothing to leave, so the second call answers 0.
    EXPECT_EQ(ui_overlay_leave_subpage(menu.m), 0);
}

TEST(OverlayMenu, UpAndDownWrapOnTheSectionListAndTheRows) {
    // Three sections, the first with three rows and the second with one, so each wrap has its own
    // expected index: up from section 0 gives 2, and up from row 0 gives 2.
    Menu menu({item("a", "A"), item("b", "A"), item("c", "A"), item("d", "B"), item("e", "C")});
    menu.in(OVERLAY_INPUT_TOGGLE);
    menu.in(OVERLAY_INPUT_UP);
    EXPECT_EQ(menu.m->current_section, 2u);
    menu.in(OVERLAY_INPUT_DOWN, 1);  // repeats move too
    EXPECT_EQ(menu.m->current_section, 0u);
    menu.in(OVERLAY_INPUT_ACCEPT);
    menu.in(OVERLAY_INPUT_UP);
    EXPECT_EQ(menu.m->selection, 2u);
    menu.in(OVERLAY_INPUT_DOWN);
    EXPECT_EQ(menu.m->selection, 0u);
    // One row: the selection stays.
    menu.in(OVERLAY_INPUT_BACK);
    // Moves from section A to B on the list, whose only row is "d".
    menu.in(OVERLAY_INPUT_DOWN);
    menu.in(OVERLAY_INPUT_ACCEPT);
    menu.in(OVERLAY_INPUT_DOWN);
    EXPECT_EQ(menu.m->selection, 0u);
}

TEST(OverlayMenu, AClosedMenuOpensOnlyOnATogglePressWithoutRepeat) {
    Menu menu({item("a", "A")});
    // A closed menu answers 0 to whatever does not open it: another key, a repeat, a release. The
    // 0 tells the caller that the menu did not take the input.
    EXPECT_EQ(ui_overlay_input(menu.m, OVERLAY_INPUT_ACCEPT, 1, 0), 0);
    EXPECT_EQ(ui_overlay_input(menu.m, OVERLAY_INPUT_TOGGLE, 1, 1), 0);
    EXPECT_EQ(ui_overlay_input(menu.m, OVERLAY_INPUT_TOGGLE, 0, 0), 0);
    EXPECT_FALSE(ui_overlay_is_open(menu.m));
    EXPECT_EQ(ui_overlay_input(menu.m, OVERLAY_INPUT_TOGGLE, 1, 0), 1);
    EXPECT_TRUE(ui_overlay_is_open(menu.m));
    // A release while open does nothing but answers 1.
    EXPECT_EQ(ui_overlay_input(menu.m, OVERLAY_INPUT_BACK, 0, 0), 1);
    EXPECT_TRUE(ui_overlay_is_open(menu.m));
    ui_overlay_input(menu.m, OVERLAY_INPUT_TOGGLE, 1, 0);
    EXPECT_FALSE(ui_overlay_is_open(menu.m));
}

TEST(OverlayMenu, ChangesByKind) {
    // The values are deliberately not in rising order, so stepping has to follow the table's
    // positions: left from 0, the first entry, must reach 2, the last.
    static const int32_t values[] = {0, 1, -1, 2};
    static const char *const labels[] = {"Off", "On", "Adaptive", "VRR"};
    OverlayMenuItem choice = item("choice", "A", OVERLAY_ITEM_CHOICE);
    choice.choice_labels = labels;
    choice.choice_values = values;
    choice.choice_count = 4;
    // A choice without a table steps through its own range and wraps: right from 5 gives 3, and
    // left from 3 gives 5 again.
    OverlayMenuItem plain = item("plain", "A", OVERLAY_ITEM_CHOICE, 3, 5);
    OverlayMenuItem range = item("range", "A", OVERLAY_ITEM_RANGE, 1, 10, 4);
    Menu menu({item("toggle", "A"), choice, plain, range});
    // Each start value sits at an edge: "choice" holds 7, which its table lacks, "plain" is at its
    // maximum, and "range" is less than one step of 4 below its maximum of 10.
    menu.fake.values = {{"toggle", 0}, {"choice", 7}, {"plain", 5}, {"range", 9}};
    ui_overlay_select_section(menu.m, 0);
    // Set by hand so that the page chosen above stays; ui_overlay_open would start on the section
    // list.
    menu.m->open = 1;
    // The steps run in order on the same menu, so each expected value builds on the one before.
    // The range, for example, goes from 9 to 10 (13 clamped), stays at 10, then drops by 4 to 6.
    struct Step {
        uint64_t row;
        int code, repeat;
        const char *id;
        int expect;
    } steps[] = {
        {0, OVERLAY_INPUT_RIGHT, 0, "toggle", 1}, {0, OVERLAY_INPUT_LEFT, 0, "toggle", 0},
        {0, OVERLAY_INPUT_ACCEPT, 0, "toggle", 1}, {0, OVERLAY_INPUT_RIGHT, 1, "toggle", 1},  // no flip on a repeat
        {1, OVERLAY_INPUT_RIGHT, 0, "choice", 1},   // 7 is not in the table: index 0, so the second entry
        {1, OVERLAY_INPUT_LEFT, 0, "choice", 0},    {1, OVERLAY_INPUT_LEFT, 1, "choice", 2},  // wraps, repeats cycle
        {2, OVERLAY_INPUT_RIGHT, 0, "plain", 3},    {2, OVERLAY_INPUT_LEFT, 0, "plain", 5},
        {3, OVERLAY_INPUT_RIGHT, 0, "range", 10},   {3, OVERLAY_INPUT_RIGHT, 0, "range", 10},  // clamped
        {3, OVERLAY_INPUT_LEFT, 1, "range", 6},
    };
    for (const Step &s : steps) {
        menu.m->selection = s.row;
        menu.in(s.code, s.repeat);
        EXPECT_EQ(*menu.fake.find(s.id), s.expect) << s.id << " row " << s.row;
    }
    // The toggle's repeat and the range at its maximum called no set value.
    EXPECT_EQ(menu.fake.set_calls.size(), 10u);
    EXPECT_STREQ(ui_overlay_notice(menu.m), "Saved");

    // A fresh menu, since the steps above have already replaced the 7. The unknown value counts as
    // index 0, so going left wraps to the last entry, whose value is 2.
    Menu other({choice});
    other.fake.values = {{"choice", 7}};
    ui_overlay_select_section(other.m, 0);
    other.m->open = 1;
    other.in(OVERLAY_INPUT_LEFT);
    EXPECT_EQ(*other.fake.find("choice"), 2);  // the last entry
}

TEST(OverlayMenu, ACallbacksOwnNoticeStaysInsteadOfSaved) {
    Menu menu({item("t", "A")});
    menu.fake.values = {{"t", 0}};
    // Posted during set_value, so the menu must notice that a callback left its own text and must
    // not cover it with "Saved".
    menu.fake.notice_on_set = "Applies later";
    ui_overlay_open(menu.m);
    // The first press only enters the section; the second flips the toggle and brings up the
    // notice.
    menu.in(OVERLAY_INPUT_ACCEPT);
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_STREQ(ui_overlay_notice(menu.m), "Applies later");
}

TEST(OverlayMenu, DisabledRowsHoldTheSelectionButDoNotChange) {
    Menu menu({item("t", "A"), item("u", "A")});
    menu.fake.values = {{"t", 0}, {"u", 0}};
    menu.fake.disabled = {"t"};
    ui_overlay_open(menu.m);
    menu.in(OVERLAY_INPUT_ACCEPT);
    // Each way of changing a row is tried; an empty set_calls shows that the host was not even
    // asked, which the unchanged value alone would not prove.
    for (int code : {OVERLAY_INPUT_ACCEPT, OVERLAY_INPUT_LEFT, OVERLAY_INPUT_RIGHT}) menu.in(code);
    EXPECT_EQ(*menu.fake.find("t"), 0);
    EXPECT_TRUE(menu.fake.set_calls.empty());
    // Down and up again has to land on the disabled row, so moving does not skip it.
    menu.in(OVERLAY_INPUT_DOWN);
    menu.in(OVERLAY_INPUT_UP);
    EXPECT_EQ(menu.m->selection, 0u);
}

TEST(OverlayMenu, PressTwiceActionsNeedASecondPressWhileTheirTextShows) {
    Menu menu({item("quit", "S", OVERLAY_ITEM_ACTION), item("done", "S", OVERLAY_ITEM_ACTION)});
    // One entry per item, in item order: "quit" asks for a second press, while the null lets
    // "done" run on its first.
    const char *twice[] = {"Press again to quit", nullptr};
    menu.m->press_twice = static_cast<const char **>(std::calloc(2, sizeof(const char *)));
    std::memcpy(menu.m->press_twice, twice, sizeof twice);
    ui_overlay_open(menu.m);
    // Enters the section; the next press is the first one on "quit" and only shows the text.
    menu.in(OVERLAY_INPUT_ACCEPT);
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_TRUE(menu.fake.actions.empty());
    EXPECT_STREQ(ui_overlay_notice(menu.m), "Press again to quit");
    menu.in(OVERLAY_INPUT_ACCEPT, 1);  // a repeat is no second press
    EXPECT_TRUE(menu.fake.actions.empty());
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_EQ(menu.fake.actions, (Strings{"quit"}));
    // After the text ran out the first press shows it again.
    menu.in(OVERLAY_INPUT_ACCEPT);
    // Ends the text by hand without the call that announces a cancel, so the press below is tested
    // against the timer alone.
    menu.m->notice_timer = 0;
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_EQ(menu.fake.actions.size(), 1u);
    EXPECT_STREQ(ui_overlay_notice(menu.m), "Press again to quit");
    // An action answering "done" posts Done; closing cancels a pending press.
    menu.in(OVERLAY_INPUT_DOWN);
    menu.in(OVERLAY_INPUT_ACCEPT);
    EXPECT_STREQ(ui_overlay_notice(menu.m), "Done");
    // Half of the 180 that ui_overlay_notify sets.
    EXPECT_EQ(menu.m->notice_timer, 90u);
    menu.in(OVERLAY_INPUT_UP);
    // Leaves a confirmation pending on "quit", so the close has something to cancel.
    menu.in(OVERLAY_INPUT_ACCEPT);
    ui_overlay_close(menu.m);
    EXPECT_EQ(menu.m->pending_confirmation, nullptr);
    // Closing also empties the text without announcing a cancel.
    EXPECT_STREQ(menu.m->notice, "");
}

// A "press again" that runs out says so, whichever menu counts it down (the
// ImGui menu by time, the software menu by drawn frames); the next press
// asks again and the notice of the cancel ends on its own.
TEST(OverlayMenu, APressAgainThatRunsOutSaysItWasCancelled) {
    // Runs the same story once per countdown, because both must end in the same state.
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "software menu" : "ImGui menu");
        // The cancel notice names the row, so the id is written here the way it should read in
        // that notice.
        Menu menu({item("Quit game", "S", OVERLAY_ITEM_ACTION)});
        const char *twice[] = {"Press again to quit"};
        menu.m->press_twice = static_cast<const char **>(std::calloc(1, sizeof(const char *)));
        std::memcpy(menu.m->press_twice, twice, sizeof twice);
        ui_overlay_open(menu.m);
        menu.in(OVERLAY_INPUT_ACCEPT);
        menu.in(OVERLAY_INPUT_ACCEPT);
        EXPECT_STREQ(ui_overlay_notice(menu.m), "Press again to quit");
        std::vector<uint32_t> px(640 * 480);
        auto run_out = [&] {
            if (soft) {
                // The count is taken once at the start. The last frame brings the timer to 0 and
                // posts the cancel notice, and the loop must not go on to count that one down too.
                for (uint32_t n = menu.m->notice_timer; n > 0; n--) ui_menu_layout_soft(menu.m, px.data(), 640, 480, 640 * 4);
            } else {
                // Neither tick is meant to end the notice alone; together, at 3.1, they do.
                ui_menu_notice_tick(menu.m, 1.5);
                ui_menu_notice_tick(menu.m, 1.6);
            }
        };
        run_out();
        EXPECT_STREQ(ui_overlay_notice(menu.m), "Quit game cancelled: not pressed again in time");
        EXPECT_EQ(menu.m->pending_confirmation, nullptr);
        // Nothing is pending any more, so this time the notice ends without a successor.
        run_out();
        EXPECT_STREQ(ui_overlay_notice(menu.m), "");
        menu.in(OVERLAY_INPUT_ACCEPT);
        EXPECT_TRUE(menu.fake.actions.empty());
        EXPECT_STREQ(ui_overlay_notice(menu.m), "Press again to quit");
    }
}

TEST(OverlayMenu, NoticesAreKeptWholeUpToTheirRoom) {
    Menu menu({item("a", "A")});
    const std::string sixty(60, 'n');
    ui_overlay_notify(menu.m, sixty.c_str());
    EXPECT_EQ(std::string(menu.m->notice), sixty);
    const std::string long_text(400, 'x');
    ui_overlay_notify(menu.m, long_text.c_str());
    // A byte is kept for the terminator, so of 400 characters the first kOverlayNoticeMax - 1
    // remain.
    EXPECT_EQ(std::string(menu.m->notice), std::string(kOverlayNoticeMax - 1, 'x'));
    EXPECT_EQ(menu.m->notice_timer, 180u);
    // A null text takes the current notice away at once by clearing its timer.
    ui_overlay_notify(menu.m, nullptr);
    EXPECT_EQ(menu.m->notice_timer, 0u);
}

TEST(OverlayMenu, SubPagePathsAreLimitedInDepth) {
    // Nine levels of sub-pages: the ninth is refused and the focus stays.
    Menu menu({item("deep", "R/1/2/3/4/5/6/7/8/9")});
    ui_overlay_select_section(menu.m, 0);
    for (int i = 0; i < 8; i++) ASSERT_EQ(ui_overlay_enter_subpage(menu.m, 0), 1) << i;
    EXPECT_EQ(ui_overlay_enter_subpage(menu.m, 0), 0);
    // The path leaves out the section "R" and still ends with the eighth page after the refusal.
    EXPECT_STREQ(menu.m->path, "1/2/3/4/5/6/7/8");
}

TEST(OverlayMenu, ARefusedSubPageLeavesTheSelectionWhereItWas) {
    // "x" lies on the eighth page and gives it a second row, so the selection can stand somewhere
    // other than on the row being entered.
    Menu menu({item("deep", "R/1/2/3/4/5/6/7/8/9"), item("x", "R/1/2/3/4/5/6/7/8")});
    ui_overlay_open(menu.m);
    ui_overlay_select_section(menu.m, 0);
    for (int i = 0; i < 8; i++) ASSERT_EQ(ui_overlay_enter_subpage(menu.m, 0), 1) << i;
    ASSERT_EQ(ui_overlay_row_count(menu.m), 2u);  // sub-page 9, then item x
    menu.in(OVERLAY_INPUT_DOWN);
    ASSERT_EQ(menu.m->selection, 1u);
    // Row 0 is asked for while row 1 is selected. A menu that saved or reset the selection before
    // checking the depth would fail the next line.
    EXPECT_EQ(ui_overlay_enter_subpage(menu.m, 0), 0);
    EXPECT_EQ(menu.m->selection, 1u);
    EXPECT_EQ(menu.m->depth, 8u);
}

TEST(OverlayMenu, CloseKeepsSectionAndSelectionAndOpenStartsOnTheList) {
    Menu menu({item("a", "A"), item("b", "B"), item("c", "B")});
    ui_overlay_open(menu.m);
    menu.in(OVERLAY_INPUT_DOWN);
    menu.in(OVERLAY_INPUT_ACCEPT);
    // Moves to row 1 of section B, so both remembered indexes differ from their starting value of
    // 0.
    menu.in(OVERLAY_INPUT_DOWN);
    ui_overlay_close(menu.m);
    EXPECT_EQ(menu.m->current_section, 1u);
    EXPECT_EQ(menu.m->selection, 1u);
    EXPECT_EQ(menu.m->in_section, 0);
    ui_overlay_open(menu.m);
    // The remembered row survives the closing but not the next opening, which starts again from
    // row 0.
    EXPECT_EQ(menu.m->selection, 0u);
    EXPECT_EQ(menu.fake.open_close, (std::vector<int>{1, 0, 1}));
}

}  // namespace
