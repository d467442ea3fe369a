// The in-game menu core: the state machine behind both in-game menus (the
// ImGui "Game menu" over the OpenGL picture and the host's software-drawn
// disc menu). A menu is made from a descriptor listing rows and callbacks;
// it groups rows into sections and sub-pages by their section paths, keeps
// the selection and the page stack, turns seven input codes into moves,
// value changes and actions, and keeps a notice line with a frame timer.
// It knows nothing of the host or of any drawing library; the drawing code
// only reads this state. One thread at a time per menu.
#pragma once
#include <cstddef>
#include <cstdint>

enum OverlayItemKind : uint32_t {
    OVERLAY_ITEM_TOGGLE = 0,
    OVERLAY_ITEM_RANGE = 1,
    OVERLAY_ITEM_CHOICE = 2,
    OVERLAY_ITEM_ACTION = 3,
    OVERLAY_ITEM_TEXT = 4,  // serves other platforms' menus only; never built here
};

// One row. Strings are static text, never freed by the menu.
struct OverlayMenuItem {
    const char *id;       // stable identifier the callbacks dispatch on
    const char *section;  // "Section" or "Section/Sub/Page"; null or empty: "Settings"
    const char *label;
    const char *help;     // one line for the selected row, or null
    uint32_t kind;        // OverlayItemKind
    int32_t minimum;
    int32_t maximum;
    int32_t step;                  // range step; 0 or less counts as 1
    const char *const *choice_labels;
    uint64_t choice_count;         // 0: maximum - minimum + 1
    const int32_t *choice_values;  // null: minimum + index
};

enum OverlayMenuInput : int {
    OVERLAY_INPUT_TOGGLE = 0,
    OVERLAY_INPUT_BACK = 1,
    OVERLAY_INPUT_UP = 2,
    OVERLAY_INPUT_DOWN = 3,
    OVERLAY_INPUT_LEFT = 4,
    OVERLAY_INPUT_RIGHT = 5,
    OVERLAY_INPUT_ACCEPT = 6,
};

struct OverlayMenuDesc {
    const char *title;     // null shows "Settings"
    const char *subtitle;  // read at every draw; the caller may change its text
    const OverlayMenuItem *items;
    uint64_t item_count;
    void *user;
    int (*get_value)(void *user, const OverlayMenuItem *item, int *out);
    int (*set_value)(void *user, const OverlayMenuItem *item, int value, int old_value);
    int (*action)(void *user, const OverlayMenuItem *item);
    int (*enabled)(void *user, const OverlayMenuItem *item);  // null: always enabled
    void (*open_close)(void *user, int opened);              // may be null
    const char *platform_key;
    const char *accept_hint;
    const char *back_hint;
};

constexpr size_t kOverlayPathMax = 192;
constexpr size_t kOverlayDepthMax = 8;
// Room for the longest notice the menus post (the provider's and the disc
// menu's own notice buffers are at most this long), kept whole; the drawing
// wraps it to the footer's width.
constexpr size_t kOverlayNoticeMax = 160;
constexpr uint32_t kOverlayNoticeFrames = 180;

struct OverlayMenu {
    OverlayMenuDesc desc;
    char **sections;
    uint64_t section_count;
    uint64_t current_section;
    uint64_t selection;
    int32_t open;
    int32_t in_section;  // 0: the section list has the focus; 1: the rows
    char path[kOverlayPathMax];
    uint64_t depth;
    uint64_t selection_stack[kOverlayDepthMax];
    uint32_t notice_timer;
    float notice_fraction;
    char notice[kOverlayNoticeMax];
    uint32_t notice_serial;  // counts notices posted (a change tells whether its callback posted one)
    OverlayMenuItem *owned_items;          // freed with the menu (the item builder's)
    const char **press_twice;              // one text or null per item; freed with the menu
    const OverlayMenuItem *pending_confirmation;
    float dim;      // 150/255
    float opacity;  // 1.0
};

OverlayMenu *ui_overlay_create(const OverlayMenuDesc *desc);
void ui_overlay_destroy(OverlayMenu *menu);
int ui_overlay_input(OverlayMenu *menu, int code, int pressed, int repeat);
void ui_overlay_open(OverlayMenu *menu);
void ui_overlay_close(OverlayMenu *menu);
int ui_overlay_is_open(const OverlayMenu *menu);
void ui_overlay_select_section(OverlayMenu *menu, uint64_t index);
void ui_overlay_leave_section(OverlayMenu *menu);
int ui_overlay_enter_subpage(OverlayMenu *menu, uint64_t row);
int ui_overlay_leave_subpage(OverlayMenu *menu);
uint64_t ui_overlay_row_count(const OverlayMenu *menu);
// The item of a row, or null for a sub-page row (its name copied into name).
const OverlayMenuItem *ui_overlay_row_at(const OverlayMenu *menu, uint64_t index, char *name, size_t size);
void ui_overlay_select_first_row(OverlayMenu *menu);
void ui_overlay_breadcrumb(const OverlayMenu *menu, char *out, size_t size);
int ui_overlay_item_enabled(const OverlayMenu *menu, const OverlayMenuItem *item);
int ui_overlay_item_value(const OverlayMenu *menu, const OverlayMenuItem *item, int *out);
// The text a row shows for its value: `action_text` for an action, On/Off,
// the choice's label, or the number; `unavailable_text` when the host gives
// no value (or a choice has no label for it). Each drawn menu passes its own
// two texts.
void ui_overlay_item_value_text(const OverlayMenu *menu, const OverlayMenuItem *item, const char *action_text,
                                const char *unavailable_text, char *out, size_t size);
void ui_overlay_notify(OverlayMenu *menu, const char *text);
void ui_overlay_notify_for(OverlayMenu *menu, const char *text, uint32_t frames);
void ui_overlay_adjust(OverlayMenu *menu, int delta, int activate, int repeat);
// The current notice while its timer runs, else empty.
const char *ui_overlay_notice(const OverlayMenu *menu);
// The notice's time ran out (called by the drawing that counts it down):
// a "press again" that was not pressed again says so for two seconds.
void ui_overlay_notice_ran_out(OverlayMenu *menu);

// The software-drawn menu's names for the same operations (the host's disc
// menu uses these).
OverlayMenu *ui_soft_menu_create(const OverlayMenuDesc *desc);
void ui_soft_menu_destroy(OverlayMenu *menu);
void ui_soft_menu_open(OverlayMenu *menu);
int ui_menu_input(OverlayMenu *menu, int action, int pressed, int repeat);
