// The in-game menu core. See overlay_menu.h.
#include "ui/overlay_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the state of a menu made from a flat item table and moves through it on input. Section
// texts act as paths: the first component is a section, the rest nest sub-pages, and a page's rows
// are worked out from the table at each call. ui_overlay_input moves the focus or hands the
// selected row to ui_overlay_adjust, which reads and writes values through the descriptor's
// callbacks. Notices and the press-twice confirmation share one timer that the caller counts down.
// path, depth and selection_stack must change together.
const char kDefaultSection[] = "Settings";

// A null or empty section files the item under the default one, so the result is a non-empty
// string.
const char *item_path(const OverlayMenuItem &item) {
    return item.section && item.section[0] ? item.section : kDefaultSection;
}

// A path is valid when it neither begins nor ends with "/" and has no
// empty component.
bool path_valid(const char *p) {
    // "Display/Advanced" passes; "/Display", "Display/" and "A//B" do not, and an item with such a
    // path gets neither a section nor a row.
    if (p[0] == '/') return false;
    size_t n = std::strlen(p);
    if (n == 0 || p[n - 1] == '/') return false;
    return std::strstr(p, "//") == nullptr;
}

// "Display/Advanced" gives 7; without a slash it is the whole length.
size_t first_component_length(const char *p) {
    const char *slash = std::strchr(p, '/');
    return slash ? size_t(slash - p) : std::strlen(p);
}

// The page prefix: the current section's name, then "/" and the path when
// the path is not empty. False when it does not fit.
bool page_prefix(const OverlayMenu *m, char *out, size_t size) {
    if (m->current_section >= m->section_count) return false;
    int n = m->path[0] ? std::snprintf(out, size, "%s/%s", m->sections[m->current_section], m->path)
                       : std::snprintf(out, size, "%s", m->sections[m->current_section]);
    // snprintf reports the full length it needed, so a cut prefix is noticed. The page then has no
    // rows, rather than those of a shorter path.
    return n >= 0 && size_t(n) < size;
}

// Whether item i is a row of the page with prefix T: an item row (its path
// is T), or the sub-page row of the first item leading to that sub-page.
// For a sub-page row, *sub and *sub_len name the sub-page.
enum RowKind { kNotOnPage, kItemRow, kSubpageRow };

RowKind row_kind(const OverlayMenu *m, const char *prefix, size_t prefix_len, uint64_t i, const char **sub,
                 size_t *sub_len) {
    const char *p = item_path(m->desc.items[i]);
    if (!path_valid(p)) return kNotOnPage;
    if (std::strcmp(p, prefix) == 0) return kItemRow;
    // Equal leading characters prove that p is at least prefix_len long, so p[prefix_len] can be
    // read. The test for "/" keeps an item of "Display2" off the page "Display".
    if (std::strncmp(p, prefix, prefix_len) != 0 || p[prefix_len] != '/') return kNotOnPage;
    // On page "Display" the item path "Display/Advanced/Color" names the sub-page "Advanced", with
    // a length of 8. The name points into the item's string and is not terminated there, hence the
    // separate length.
    const char *name = p + prefix_len + 1;
    const size_t len = first_component_length(name);
    // Only the first item that leads to this sub-page makes its row.
    for (uint64_t j = 0; j < i; j++) {
        const char *q = item_path(m->desc.items[j]);
        if (!path_valid(q) || std::strncmp(q, prefix, prefix_len) != 0 || q[prefix_len] != '/') continue;
        const char *other = q + prefix_len + 1;
        if (first_component_length(other) == len && std::strncmp(other, name, len) == 0) return kNotOnPage;
    }
    *sub = name;
    *sub_len = len;
    return kSubpageRow;
}

// Walks the rows of the current page; stops at row `want` (when found,
// answers true and fills its item or sub-page name). *count gets the
// number of rows walked.
bool walk_rows(const OverlayMenu *m, uint64_t want, const OverlayMenuItem **item, const char **sub, size_t *sub_len,
               uint64_t *count) {
    char prefix[kOverlayPathMax + 256];
    uint64_t rows = 0;
    if (count) *count = 0;
    if (!page_prefix(m, prefix, sizeof prefix)) return false;
    const size_t prefix_len = std::strlen(prefix);
    for (uint64_t i = 0; i < m->desc.item_count; i++) {
        const char *s = nullptr;
        size_t s_len = 0;
        RowKind k = row_kind(m, prefix, prefix_len, i, &s, &s_len);
        if (k == kNotOnPage) continue;
        // rows counts just what is on the page, so want is a row number and not an index into the
        // item table.
        if (rows == want) {
            if (item) *item = k == kItemRow ? &m->desc.items[i] : nullptr;
            if (sub) *sub = k == kSubpageRow ? s : nullptr;
            if (sub_len) *sub_len = k == kSubpageRow ? s_len : 0;
            if (count) *count = rows + 1;
            return true;
        }
        rows++;
    }
    if (count) *count = rows;
    return false;
}

// The selection is left to the caller. Old entries in selection_stack do no harm, as depth alone
// says how many count.
void clear_page(OverlayMenu *m) {
    m->path[0] = '\0';
    m->depth = 0;
}

void drop_last_component(OverlayMenu *m) {
    char *slash = std::strrchr(m->path, '/');
    if (slash) *slash = '\0';
    else m->path[0] = '\0';
}

void tell(OverlayMenu *m, int opened) {
    if (m->desc.open_close) m->desc.open_close(m->desc.user, opened);
}

// Opens the sub-page named (name, len) below the current page, keeping the
// selection to come back to.
bool push_page(OverlayMenu *m, const char *name, size_t len) {
    if (m->depth >= kOverlayDepthMax) return false;
    const size_t have = std::strlen(m->path);
    // With "Video" open, adding "HDR" needs 5 + 1 + 3 = 9 characters. Depth and length are both
    // checked before anything is written, so a refused page leaves the menu unchanged.
    const size_t need = have + (have ? 1 : 0) + len;
    if (need > kOverlayPathMax - 1) return false;
    m->selection_stack[m->depth++] = m->selection;
    if (have) m->path[have] = '/';
    std::memcpy(m->path + have + (have ? 1 : 0), name, len);
    m->path[need] = '\0';
    m->selection = 0;
    return true;
}

uint32_t &notice_serial(OverlayMenu *m) { return m->notice_serial; }

}  // namespace

OverlayMenu *ui_overlay_create(const OverlayMenuDesc *desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    OverlayMenu *m = static_cast<OverlayMenu *>(std::calloc(1, sizeof(OverlayMenu)));
    if (!m) return nullptr;
    // The descriptor is copied, but the item array and its strings are only pointed to and must
    // stay valid as long as the menu does.
    m->desc = *desc;
    m->dim = 150.0f / 255.0f;
    m->opacity = 1.0f;
    // An item adds at most one section, so one pointer for each item is enough. Sections keep the
    // order in which the items first name them.
    m->sections = static_cast<char **>(std::calloc(size_t(desc->item_count), sizeof(char *)));
    if (!m->sections) {
        std::free(m);
        return nullptr;
    }
    for (uint64_t i = 0; i < desc->item_count; i++) {
        const char *p = item_path(desc->items[i]);
        if (!path_valid(p)) continue;
        const size_t len = first_component_length(p);
        bool known = false;
        for (uint64_t s = 0; s < m->section_count && !known; s++)
            known = std::strlen(m->sections[s]) == len && std::strncmp(m->sections[s], p, len) == 0;
        if (known) continue;
        char *name = static_cast<char *>(std::malloc(len + 1));
        if (!name) continue;  // that section is left out
        std::memcpy(name, p, len);
        name[len] = '\0';
        m->sections[m->section_count++] = name;
    }
    return m;
}

void ui_overlay_destroy(OverlayMenu *m) {
    if (!m) return;
    // The callback hears of the closing while the menu's memory is still valid.
    if (m->open) tell(m, 0);
    for (uint64_t s = 0; s < m->section_count; s++) std::free(m->sections[s]);
    std::free(m->sections);
    // These two are null, which free accepts, unless the item builder handed its arrays over.
    std::free(m->owned_items);
    std::free(m->press_twice);
    std::free(m);
}

// On a menu that is already open this goes back to the section list without a second callback. The
// current section is kept in both cases.
void ui_overlay_open(OverlayMenu *m) {
    if (!m) return;
    clear_page(m);
    m->in_section = 0;
    m->selection = 0;
    if (!m->open) {
        m->open = 1;
        tell(m, 1);
    }
}

void ui_overlay_close(OverlayMenu *m) {
    if (!m) return;
    // Closing withdraws a waiting confirmation along with its prompt, so a single press after
    // reopening cannot complete it. Other notices keep running.
    if (m->pending_confirmation) {
        m->pending_confirmation = nullptr;
        m->notice[0] = '\0';
        m->notice_timer = 0;
        m->notice_fraction = 0;
    }
    if (!m->open) return;
    clear_page(m);
    m->in_section = 0;
    m->open = 0;
    // Told last, so the callback finds the menu already closed.
    tell(m, 0);
}

int ui_overlay_is_open(const OverlayMenu *m) { return m && m->open ? 1 : 0; }

void ui_overlay_select_first_row(OverlayMenu *m) {
    if (m) m->selection = 0;
}

void ui_overlay_select_section(OverlayMenu *m, uint64_t index) {
    // An index out of range changes nothing, and so leaves the open page as it was.
    if (!m || index >= m->section_count) return;
    m->current_section = index;
    m->in_section = 1;
    clear_page(m);
    ui_overlay_select_first_row(m);
}

void ui_overlay_leave_section(OverlayMenu *m) {
    if (!m) return;
    m->in_section = 0;
    m->selection = 0;
    clear_page(m);
}

uint64_t ui_overlay_row_count(const OverlayMenu *m) {
    if (!m) return 0;
    uint64_t n = 0;
    // No row has this number, so the walk runs to the end and n is the full count.
    walk_rows(m, UINT64_MAX, nullptr, nullptr, nullptr, &n);
    return n;
}

const OverlayMenuItem *ui_overlay_row_at(const OverlayMenu *m, uint64_t index, char *name, size_t size) {
    if (name && size) name[0] = '\0';
    if (!m) return nullptr;
    const OverlayMenuItem *item = nullptr;
    const char *sub = nullptr;
    size_t len = 0;
    // Null is returned both for a sub-page row and for an index past the end; the name is filled
    // for the former and empty for the latter.
    if (!walk_rows(m, index, &item, &sub, &len, nullptr)) return nullptr;
    if (!item && sub && name && size) {
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(name, sub, n);
        name[n] = '\0';
    }
    return item;
}

int ui_overlay_enter_subpage(OverlayMenu *m, uint64_t row) {
    if (!m) return 0;
    const OverlayMenuItem *item = nullptr;
    const char *sub = nullptr;
    size_t len = 0;
    if (!walk_rows(m, row, &item, &sub, &len, nullptr) || item || !sub) return 0;
    // The page is left from the sub-page's row; a refused page keeps the
    // selection where it was.
    const uint64_t before = m->selection;
    m->selection = row;
    if (push_page(m, sub, len)) return 1;
    m->selection = before;
    return 0;
}

int ui_overlay_leave_subpage(OverlayMenu *m) {
    if (!m || !m->path[0]) return 0;
    // The path and the stack shrink by one level together, and the selection returns to the row
    // the sub-page was entered from.
    drop_last_component(m);
    if (m->depth > 0) m->selection = m->selection_stack[--m->depth];
    else m->selection = 0;
    return 1;
}

void ui_overlay_breadcrumb(const OverlayMenu *m, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    if (!m) return;
    char raw[kOverlayPathMax + 256];
    if (!page_prefix(m, raw, sizeof raw)) return;
    size_t o = 0;
    // "Display/Advanced" becomes "Display > Advanced". The loop asks for 5 free bytes because a
    // slash writes 3 and the terminator needs one more; a text too long for the buffer is cut.
    for (const char *p = raw; *p && size - o >= 5; p++) {
        if (*p == '/') {
            std::memcpy(out + o, " > ", 3);
            o += 3;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

int ui_overlay_item_enabled(const OverlayMenu *m, const OverlayMenuItem *item) {
    // Without a callback all rows count as enabled.
    if (!m || !m->desc.enabled) return 1;
    return m->desc.enabled(m->desc.user, item) ? 1 : 0;
}

// Returns 0 when there is no callback or it has no value; the callers then show the unavailable
// text or leave the setting alone.
int ui_overlay_item_value(const OverlayMenu *m, const OverlayMenuItem *item, int *out) {
    if (!m || !out || !m->desc.get_value) return 0;
    return m->desc.get_value(m->desc.user, item, out) ? 1 : 0;
}

void ui_overlay_item_value_text(const OverlayMenu *m, const OverlayMenuItem *item, const char *action_text,
                                const char *unavailable_text, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    if (!item) return;
    if (item->kind == OVERLAY_ITEM_ACTION) {
        std::snprintf(out, size, "%s", action_text);
        return;
    }
    int v = 0;
    if (!ui_overlay_item_value(m, item, &v)) {
        std::snprintf(out, size, "%s", unavailable_text);
        return;
    }
    if (item->kind == OVERLAY_ITEM_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == OVERLAY_ITEM_CHOICE && item->choice_labels) {
        // Without an explicit count the labels cover minimum to maximum: 0 to 2 gives 3. The sums
        // use 64 bits so that wide limits cannot overflow an int.
        const int64_t n = item->choice_count ? int64_t(item->choice_count)
                                             : int64_t(item->maximum) - int64_t(item->minimum) + 1;
        int64_t index = -1;
        if (item->choice_values) {
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == v) index = k;
        } else {
            // With a minimum of 1, the value 3 takes label 2. A value outside the labels shows the
            // unavailable text.
            index = int64_t(v) - item->minimum;
        }
        if (index >= 0 && index < n && item->choice_labels[index]) std::snprintf(out, size, "%s", item->choice_labels[index]);
        else std::snprintf(out, size, "%s", unavailable_text);
        return;
    }
    std::snprintf(out, size, "%d", v);
}

void ui_overlay_notify_for(OverlayMenu *m, const char *text, uint32_t frames) {
    if (!m) return;
    if (!text) text = "";
    std::snprintf(m->notice, sizeof m->notice, "%s", text);
    // An empty text ends the notice at once, whatever the number of frames.
    m->notice_timer = m->notice[0] ? frames : 0;
    m->notice_fraction = 0;
    // The new text replaces the prompt, so the confirmation goes with it. Code that shows a prompt
    // must therefore set pending_confirmation after this call.
    m->pending_confirmation = nullptr;
    // Lets ui_overlay_adjust see whether a callback showed a notice of its own.
    notice_serial(m)++;
}

void ui_overlay_notify(OverlayMenu *m, const char *text) { ui_overlay_notify_for(m, text, kOverlayNoticeFrames); }

const char *ui_overlay_notice(const OverlayMenu *m) { return m && m->notice_timer ? m->notice : ""; }

void ui_overlay_notice_ran_out(OverlayMenu *m) {
    if (!m || !m->pending_confirmation) return;
    const OverlayMenuItem *item = m->pending_confirmation;
    char text[sizeof m->notice];
    std::snprintf(text, sizeof text, "%s cancelled: not pressed again in time", item->label ? item->label : "Action");
    // This also clears the waiting confirmation, so when the cancelled text runs out in turn
    // nothing more is shown.
    ui_overlay_notify_for(m, text, 120);
}

// Acts on the selected row. Only the sign of delta counts; activate is set for an accept or a
// click, and repeat for a held input, which steps ranges and choices but does not flip toggles,
// run actions or open sub-pages.
void ui_overlay_adjust(OverlayMenu *m, int delta, int activate, int repeat) {
    if (!m) return;
    const OverlayMenuItem *item = nullptr;
    const char *sub = nullptr;
    size_t len = 0;
    if (!walk_rows(m, m->selection, &item, &sub, &len, nullptr)) return;
    if (!item) {
        if (activate && !repeat) push_page(m, sub, len);
        return;
    }
    if (!ui_overlay_item_enabled(m, item)) return;
    if (item->kind == OVERLAY_ITEM_ACTION) {
        if (!activate || repeat || !m->desc.action) return;
        // press_twice runs parallel to the item table, so the item's position there, not its row
        // number, finds the text.
        const size_t index = size_t(item - m->desc.items);
        const char *twice = m->press_twice && index < m->desc.item_count ? m->press_twice[index] : nullptr;
        if (twice) {
            const OverlayMenuItem *p = m->pending_confirmation;
            // The first press shows the prompt and stops. A second one goes through only while the
            // prompt is running and the same id is waiting; pressing another such row starts that
            // row's own prompt instead.
            if (!p || m->notice_timer == 0 || !p->id || !item->id || std::strcmp(p->id, item->id) != 0) {
                ui_overlay_notify_for(m, twice, kOverlayNoticeFrames);
                // Must follow the notice, which has just cleared this field.
                m->pending_confirmation = item;
                return;
            }
            m->pending_confirmation = nullptr;
        }
        if (m->desc.action(m->desc.user, item)) ui_overlay_notify_for(m, "Done", 90);
        return;
    }
    if (item->kind > OVERLAY_ITEM_CHOICE || !m->desc.set_value) return;
    int v = 0;
    // Without a current value there is nothing to step from, so the row stays as it is.
    if (!ui_overlay_item_value(m, item, &v)) return;
    int next = v;
    if (item->kind == OVERLAY_ITEM_TOGGLE) {
        if (repeat) return;
        next = v == 0 ? 1 : 0;
    } else if (item->kind == OVERLAY_ITEM_CHOICE) {
        const int64_t n = item->choice_count ? int64_t(item->choice_count)
                                             : int64_t(item->maximum) - int64_t(item->minimum) + 1;
        if (n <= 0) return;
        if (item->choice_values) {
            // A value missing from the list counts as the first entry, so stepping forward goes to
            // the second.
            int64_t i = 0;
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == v) {
                    i = k;
                    break;
                }
            next = item->choice_values[(i + n + (delta > 0 ? 1 : -1)) % n];
        } else {
            // Wraps at both ends: with minimum 0 and 3 choices, 2 forward gives (3 + 2 + 1) % 3 =
            // 0 and 0 backward gives (3 + 0 - 1) % 3 = 2. The second modulo brings a negative
            // remainder, from a value far below the minimum, back into range.
            const int64_t off = (n + int64_t(v) - item->minimum + (delta > 0 ? 1 : -1)) % n;
            next = int(item->minimum + ((off % n) + n) % n);
        }
    } else {
        const int step = item->step > 0 ? item->step : 1;
        // Computed in 64 bits and then clamped, so a range stops at its ends: with a maximum of
        // 100 and a step of 30, 90 goes to 100 and not 120.
        int64_t w = int64_t(v) + (delta > 0 ? step : -step);
        if (w < item->minimum) w = item->minimum;
        if (w > item->maximum) w = item->maximum;
        next = int(w);
    }
    // At the end of a range nothing changes, so the callback is not called and no notice appears.
    if (next == v) return;
    // If set_value shows its own notice the serial moves on, and "Saved" must not overwrite that
    // text.
    const uint32_t before = notice_serial(m);
    const int accepted = m->desc.set_value(m->desc.user, item, next, v);
    if (accepted && notice_serial(m) == before) ui_overlay_notify_for(m, "Saved", 90);
    m->pending_confirmation = nullptr;
}

// Answers 1 when the menu took the input. While it is open that covers releases and unknown codes
// too; while it is closed only a fresh toggle press is taken.
int ui_overlay_input(OverlayMenu *m, int code, int pressed, int repeat) {
    if (!m) return 0;
    if (!m->open) {
        if (code != OVERLAY_INPUT_TOGGLE || !pressed || repeat) return 0;
        m->open = 1;
        m->in_section = 0;
        m->selection = 0;
        clear_page(m);
        tell(m, 1);
        return 1;
    }
    if (!pressed) return 1;
    switch (code) {
    case OVERLAY_INPUT_TOGGLE:
        if (!repeat) ui_overlay_close(m);
        break;
    case OVERLAY_INPUT_BACK:
        // A held back button leaves one level and stops, instead of running through the pages and
        // closing the menu.
        if (repeat) break;
        if (!m->in_section) {
            ui_overlay_close(m);
        } else if (!m->path[0]) {
            ui_overlay_leave_section(m);
        } else {
            drop_last_component(m);
            m->selection = m->depth > 0 ? m->selection_stack[--m->depth] : 0;
        }
        break;
    case OVERLAY_INPUT_UP:
    case OVERLAY_INPUT_DOWN: {
        const bool up = code == OVERLAY_INPUT_UP;
        if (!m->in_section) {
            const uint64_t n = m->section_count;
            if (n == 0) m->current_section = 0;
            else m->current_section = up ? (m->current_section + n - 1) % n : (m->current_section + 1) % n;
        } else {
            const uint64_t n = ui_overlay_row_count(m);
            // An empty page has nothing to select, and the modulo below would divide by 0.
            if (n == 0) break;
            m->selection = up ? (m->selection + n - 1) % n : (m->selection + 1) % n;
        }
        break;
    }
    case OVERLAY_INPUT_ACCEPT:
        if (m->in_section) {
            // repeat is passed on, so holding accept keeps raising a range while an action waits
            // for a new press.
            ui_overlay_adjust(m, 1, 1, repeat);
        } else if (!repeat && m->current_section < m->section_count) {
            m->in_section = 1;
            clear_page(m);
            ui_overlay_select_first_row(m);
        }
        break;
    case OVERLAY_INPUT_LEFT:
    case OVERLAY_INPUT_RIGHT:
        // Left and right change values and do nothing while the section list has the focus.
        if (m->in_section) ui_overlay_adjust(m, code == OVERLAY_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    default:
        break;
    }
    return 1;
}

// These four names forward to the core unchanged, so menus made through either set of names can be
// used with the other.
OverlayMenu *ui_soft_menu_create(const OverlayMenuDesc *desc) { return ui_overlay_create(desc); }
void ui_soft_menu_destroy(OverlayMenu *menu) { ui_overlay_destroy(menu); }
void ui_soft_menu_open(OverlayMenu *menu) { ui_overlay_open(menu); }
int ui_menu_input(OverlayMenu *menu, int action, int pressed, int repeat) {
    return ui_overlay_input(menu, action, pressed, repeat);
}
