// The mods view (view 4) with its features and installed-packages pages,
// the option rows and validation block of a feature, and the dashboard's
// Quick Mods tile. Every read and change goes through the host's mod
// service by the rules of launcher/mod_client.*; nothing is kept between
// frames except the model's selection, search and status.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/binding_option.h"
#include "launcher/mod_client.h"
#include "launcher/status.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

namespace {

// The table may be null. ui_mods_view and ui_quick_mods_panel stop on null before they draw,
// ui_mod_option_row and ui_mod_validation_block test it themselves, and the other functions here
// use the pointer straight away, so they have to be reached through a caller that has tested it.
// Single entries of the table can be null as well, which is why calls are guarded by a test of the
// function pointer.
ModServiceTable *svc(const LauncherModel *m) { return m->host.mod_service; }

// These three tables are indexed by a feature's channel. Entry 0 is empty and stands for no mark;
// feature_detail and feature_row turn every value other than 1 and 2 into 0 before indexing, so an
// unknown channel from the service cannot read past the end.
const char *kChannelName[3] = {"", "EXPERIMENTAL", "DEVELOPER"};
const char *kChannelTag[3] = {"", "EXP", "DEV"};
const char *kChannelNote[3] = {
    "",
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.",
    ("A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
     "seeing it because this is a local build.")};

// Colour 14 is the one this page also uses for issues and overlaps, so channel 1 stands out like a
// caution while channel 2 gets the title colour.
ImVec4 channel_colour(const ThemePalette *p, int channel) { return ui_col(p, channel == 1 ? 14 : 10); }

// A text drawn as a link: underlined in the title colour, opening `url`.
void link_text(LauncherModel *m, const ThemePalette *p, const char *text, const char *url) {
    ImGui::TextColored(ui_col(p, 10), "%s", text);
    // The rectangle, hover and click tests all refer to the last item submitted, which is the text
    // above. The underline goes straight to the draw list and makes no item, so it can sit between
    // them; a widget placed here would take over the hover and click.
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ui_col32(p, 10), 1);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) {
        std::string why;
        if (!ui_open_url(url, false, &why))
            ui_mod_status_failure(m, ("Could not open link: " + why).c_str());
    }
}

void source_line(LauncherModel *m, const ThemePalette *p, const char *name, const char *url) {
    // No address means no line at all. An address without a name still gets a link, under a
    // general caption.
    if (!url[0]) return;
    ImGui::TextColored(ui_col(p, 12), "Source: ");
    ImGui::SameLine(0, 0);
    link_text(m, p, name[0] ? name : "Project page", url);
}

// The modal for removing one version, opened by its button.
bool g_remove_open = false;
// Copies taken when the Remove button is pressed. The dialog stays open over many frames, while
// the package record it came from is a local of one frame, so the texts have to be owned here.
std::string g_remove_id, g_remove_version, g_remove_name;

void status_line(const LauncherModel *m, const ThemePalette *p) {
    if (!m->mod_status[0]) return;
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ui_status_colour(p, ui_mod_status_is_success(m)), "%s", m->mod_status);
    ImGui::PopTextWrapPos();
}

void install_button(LauncherModel *m) {
    if (ui_button(ui_mod_install_label())) ui_mod_install_pick(m);
}

// Integer edit state by control id: the working value and the stored text
// it was taken from.
struct IntegerEdit {
    // Changes while a slider is dragged or a number typed, before anything is sent to the service.
    int64_t value;
    // Compared with the option's text each frame; a difference means the option changed elsewhere
    // or an edit was refused, and the working value is taken again.
    std::string stored;
};
std::map<ImGuiID, IntegerEdit> g_integer_edits;

// The text field's shared buffer and the id of the field being edited.
char g_text_buffer[128];
// Zero means that no text field is being edited. ui_mod_text_field sets it when the field gains
// focus and clears it when that same field loses it.
ImGuiID g_text_active = 0;

}  // namespace

// Sets the width of the next widget as well as drawing the label, so the field must be submitted
// directly after it. The label shares the field's line only when both fit: the field starts 260 in
// and is at most 230 wide, which gives the 490 tested below. With 600 available, 340 remain after
// the label and the field takes 230. In a narrower space, or with a label over 240, the field goes
// underneath.
void ui_mod_option_label(const char *label) {
    float avail = ImGui::GetContentRegionAvail().x;
    float start = ImGui::GetCursorPosX();
    if (avail >= 490 && ImGui::CalcTextSize(label).x <= 240) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine(start + 260);
    } else {
        ImGui::TextUnformatted(label);
    }
    ImGui::SetNextItemWidth(std::max(1.0f, std::min(230.0f, ImGui::GetContentRegionAvail().x)));
}

// `value` is both input and output: it arrives as the stored text and is rewritten only when true
// is returned. False means nothing to save yet, even though the working value may already have
// moved. The caller does the saving.
bool ui_mod_integer_field(const ModOptionInfo &o, char *value, size_t size, bool audio) {
    ui_mod_option_label(o.label);
    int64_t stored = ui_mod_integer_parse(value, o.min, o.max);
    // The audio slider is used only when the option has exactly these limits and step. If the
    // option's definition changes, the row falls through to the general field below instead of
    // showing a slider with the wrong range.
    if (audio && o.min == 20 && o.max == 180 && o.step == 5) {
        int ms = int(stored);
        // Named for the test script after the option, like the other rows.
        const bool moved = ui_audio_buffer_slider((std::string("##option ") + o.id).c_str(), &ms);
        if (!moved) return false;
        std::snprintf(value, size, "%d", ms);
        return true;
    }
    ImGuiID id = ImGui::GetID("##integer");
    IntegerEdit &e = g_integer_edits[id];
    // The stored text stays the same during a drag or while typing, so this leaves the working
    // value alone between frames. It fires on first use, after an outside change, and after the
    // service refused a commit: then the option still holds the old text while `stored` holds the
    // new one.
    if (e.stored != value) {
        e.value = stored;
        e.stored = value;
    }
    // A step of zero or less would leave the - and + buttons dead or reversed, so they move by at
    // least 1. The commit still gets the option's own step.
    int64_t s = std::max<int64_t>(o.step, 1);
    int64_t before = e.value;
    // ImGui's 64-bit slider asserts that its limits lie within half of the integer range, -2^62 to
    // 2^62-1. A double holds every whole number exactly only up to 2^53-1. Options with wider
    // limits than their kind of slider can take use the number field instead.
    const int64_t lim62 = int64_t(1) << 62, lim53 = (int64_t(1) << 53) - 1;
    if (o.slider && o.display_divisor < 2 && o.min >= -lim62 && o.max <= lim62 - 1) {
        ImGui::SliderScalar("##integer", ImGuiDataType_S64, &e.value, &o.min, &o.max, "%lld");
    } else if (o.slider && o.display_divisor >= 2 && o.min >= -lim53 && o.max <= lim53) {
        int decimals = 0;
        // Counts the powers of ten in the divisor to get the decimals shown: 100 gives 2, so the
        // format becomes "%.2f" and a stored 150 is shown as 1.50.
        for (int64_t d = o.display_divisor; d >= 10; d /= 10) decimals++;
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%.%df", decimals);
        double div = double(o.display_divisor);
        double v = double(e.value) / div, lo = double(o.min) / div, hi = double(o.max) / div;
        // The slider works on the divided value and the result is scaled back. Rounding matters
        // here: 0.29 * 100 comes out just below 29 in floating point, and plain truncation would
        // store 28. The clamp flag also holds numbers typed into the slider to the limits.
        if (ImGui::SliderScalar("##integer", ImGuiDataType_Double, &v, &lo, &hi, fmt, ImGuiSliderFlags_AlwaysClamp))
            e.value = int64_t(std::llround(v * div));
    } else {
        // A number field with step buttons of its own (the library's step
        // buttons trip an assertion of this version when the field is edited).
        const float button = ImGui::GetFrameHeight(), gap = ImGui::GetStyle().ItemInnerSpacing.x;
        // The two square buttons and their gaps come out of the field's share, so the whole row
        // ends up as wide as the other option fields.
        ImGui::SetNextItemWidth(std::max(1.0f, std::min(230.0f, ImGui::GetContentRegionAvail().x) - 2 * (button + gap)));
        ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, nullptr, nullptr, "%lld");
        launcher_ui_note_item((std::string("option ") + o.id).c_str());
        // Both questions are about the number field and must be asked before the buttons are
        // drawn, since each button then becomes the last item.
        bool typed = ImGui::IsItemDeactivatedAfterEdit();
        bool held = ImGui::IsItemActive();
        ImGui::SameLine(0, gap);
        if (ui_button("-", ImVec2(button, button), (std::string("option ") + o.id + " -").c_str()))
            e.value = e.value < o.min + s ? o.min : e.value - s;
        ImGui::SameLine(0, gap);
        if (ui_button("+", ImVec2(button, button), (std::string("option ") + o.id + " +").c_str()))
            e.value = e.value > o.max - s ? o.max : e.value + s;
        // A button press changes the value while the field is not held, so it is saved at once.
        // Typing is saved only when the field is left: the digits were taken in on earlier frames,
        // so on that last frame the value may equal `before`, and only `typed` tells that there is
        // something to save.
        if (!typed && (held || e.value == before)) return false;
        // The result is written to the text, the working value and the remembered text together.
        // If the caller saves it, the next frame sees matching text and keeps the edit; if the
        // service refuses it, the texts differ and the field goes back to what is stored.
        int64_t v = ui_mod_integer_commit(e.value, o.min, o.max, o.step);
        std::snprintf(value, size, "%lld", static_cast<long long>(v));
        e.value = v;
        e.stored = value;
        return true;
    }
    launcher_ui_note_item((std::string("option ") + o.id).c_str());
    // A drag is saved once, on release, rather than on each frame it moves. The second half covers
    // a value that changed without the slider being held.
    bool commit = ImGui::IsItemDeactivatedAfterEdit() || (e.value != before && !ImGui::IsItemActive());
    if (!commit) return false;
    int64_t v = ui_mod_integer_commit(e.value, o.min, o.max, o.step);
    std::snprintf(value, size, "%lld", static_cast<long long>(v));
    e.value = v;
    e.stored = value;
    return true;
}

// Writes `out` and returns true only when the field is left after an edit. `value` and `out` may
// be the same memory, as ui_mod_decimal_field passes them, because `value` is read before `out` is
// written.
bool ui_mod_text_field(const char *value, char *out, size_t size) {
    ImGuiID id = ImGui::GetID("##text");
    // Until a field is being edited the buffer follows the stored text. For the active field the
    // copy is skipped, as it would wipe out what has been typed.
    if (g_text_active != id) launcher_copy_text(g_text_buffer, sizeof g_text_buffer, value);
    ImGui::InputText("##text", g_text_buffer, sizeof g_text_buffer);
    if (ImGui::IsItemActivated()) g_text_active = id;
    bool committed = ImGui::IsItemDeactivatedAfterEdit();
    if (committed) launcher_copy_text(out, size, g_text_buffer);
    // The id test keeps a field that is losing focus from clearing the mark of another one that
    // has just become active.
    if (ImGui::IsItemDeactivated() && g_text_active == id) g_text_active = 0;
    return committed;
}

// The text is not parsed or limited here. It goes to the service as typed through
// ui_mod_option_row, which shows the service's message when the change is refused.
bool ui_mod_decimal_field(const ModOptionInfo &o, char *value, size_t size) {
    ui_mod_option_label(o.label);
    bool changed = ui_mod_text_field(value, value, size);
    launcher_ui_note_item((std::string("option ") + o.id).c_str());
    return changed;
}

// Draws an option whose single text holds three input slots. One capture is shared by all such
// rows: a click arms a slot, the pressed input turns up in the capture on a later frame, and the
// row that owns the capture then takes it over. Returns true when `out` holds a new text for all
// three slots.
bool ui_binding_row(const ModOptionInfo &o, char *out, size_t size) {
    UiBindCapture &cap = ui_bind_capture();
    const ImGuiID id = ImGui::GetID("##binding");
    const int frame = ImGui::GetFrameCount();
    // The owning row renews the frame number whenever it is drawn, so a gap of more than one frame
    // means it has left the screen. Last drawn in frame 101, it is still alive in 102, but in 103
    // the capture is dropped. Losing keyboard focus ends it too, so input meant for another window
    // is not waited for.
    if (cap.owner && (frame - cap.frame > 1 || !SDL_GetKeyboardFocus())) ui_bind_capture_drop();
    std::string tokens[3];
    ui_binding_split(o.value, tokens);
    bool changed = false;
    if (cap.owner == id) {
        cap.frame = frame;
        if (!cap.token.empty()) {
            // Slot and token are read before the drop that ends the capture.
            tokens[cap.slot] = cap.token;
            ui_bind_capture_drop();
            changed = true;
        }
    }
    float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(start + 260);
    for (int i = 0; i < 3; i++) {
        if (i) ImGui::SameLine();
        ImGui::PushID(i);
        const bool armed = cap.owner == id && cap.slot == i;
        std::string shown = armed ? "Press..." : ui_binding_token_label(tokens[i]);
        char name[160];
        std::snprintf(name, sizeof name, "option %s slot %d", o.id, i + 1);
        // The part after "###" alone makes the widget's id, so the button stays the same one when
        // its caption changes to "Press...". The pushed slot number tells the three apart. Names
        // for the test script count slots from 1.
        if (ui_button((shown + "###slot").c_str(), ImVec2(120, 0), name))
            ui_bind_capture_arm(id, i, o.allow_wheel != 0, frame);
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", shown.c_str(),
                              o.allow_wheel ? " Wheel input is allowed." : "");
            // The press of a right-click on the slot that is waiting for input does not clear it;
            // the other slots can still be cleared meanwhile.
            if (!armed && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                tokens[i] = "none";
                changed = true;
            }
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    // Returns ahead of the join below, so the default text wins over any slot changed in the same
    // frame. It reports a change even when the option already holds its default.
    if (ImGui::SmallButton("Reset")) {
        ui_bind_capture_drop();
        launcher_copy_text(out, size, o.default_value);
        return true;
    }
    if (!changed) return false;
    launcher_copy_text(out, size, ui_binding_join(tokens).c_str());
    return true;
}

// Draws one option and saves its change. The editors work on a local copy of the text and only
// report whether it changed; the new text then goes to the service, and the next frame shows
// whatever the service holds. The pushed option id is what keeps the fixed widget names, such as
// "##integer" and "##choice", apart between rows.
void ui_mod_option_row(LauncherModel *m, const ModFeatureInfo &f, const ModOptionInfo &o) {
    ModServiceTable *s = svc(m);
    ImGui::PushID(o.id);
    char value[128];
    launcher_copy_text(value, sizeof value, o.value);
    ImGui::BeginDisabled(o.disabled != 0);
    bool changed = false;
    switch (o.type) {
    case 0: {
        // Only the exact text "true" counts as on; anything else shows as off, and a click writes
        // one of the two words.
        bool on = std::strcmp(value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            launcher_copy_text(value, sizeof value, on ? "true" : "false");
            changed = true;
        }
        launcher_ui_note_item((std::string("option ") + o.id).c_str());
        break;
    }
    case 1: {
        ui_mod_option_label(o.label);
        std::vector<ModChoiceText> choices;
        for (uint32_t i = 0; i < o.choice_count && s && s->feature_option_choice; i++) {
            ModChoiceText c{};
            if (s->feature_option_choice(s->user, f.package_id, f.id, o.id, int(i), &c)) choices.push_back(c);
        }
        // Starts as the raw stored text, so a value that matches none of the choices is still
        // shown. After a match it points into `choices`, which therefore must not be changed
        // before the box is drawn.
        const char *preview = value;
        for (const ModChoiceText &c : choices)
            if (std::strcmp(c.value, value) == 0) preview = c.label[0] ? c.label : c.value;
        bool open = ImGui::BeginCombo("##choice", preview);
        // Has to come before the list's entries are drawn, or it would note one of them instead of
        // the box itself.
        launcher_ui_note_item((std::string("option ") + o.id).c_str());
        if (open) {
            for (const ModChoiceText &c : choices) {
                bool current = std::strcmp(c.value, value) == 0;
                if (ui_selectable(c.label[0] ? c.label : c.value, current)) {
                    launcher_copy_text(value, sizeof value, c.value);
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case 3: changed = ui_mod_decimal_field(o, value, sizeof value); break;
    case 4: changed = ui_binding_row(o, value, sizeof value); break;
    // Type 2 and any number without a case of its own end up in the integer field.
    default: {
        // The low-latency audio feature's buffer target takes the audio
        // page's own slider.
        const bool audio = std::strcmp(f.package_id, "psx.audio.low-latency") == 0 &&
                           std::strcmp(f.id, "low-latency-audio") == 0 && std::strcmp(o.id, "target_ms") == 0;
        changed = ui_mod_integer_field(o, value, sizeof value, audio);
        break;
    }
    }
    if (!o.disabled && o.description[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::EndDisabled();
    if (changed && !o.disabled) {
        // Called before the service, so the kept feature list is read again whether or not the
        // change is accepted. A missing service or table entry is handled like a refusal and
        // brings the service's message to the status line.
        ui_mod_features_changed();
        if (!s || !s->feature_set_option || !s->feature_set_option(s->user, f.package_id, f.id, o.id, value))
            ui_mod_status_from_service(m);
    }
    ImGui::PopID();
}

void ui_mod_validation_block(LauncherModel *m, const ThemePalette *p, const ModFeatureInfo &f) {
    ModServiceTable *s = svc(m);
    ImGui::PushTextWrapPos(0);
    if (f.issue[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(ui_col(p, f.has_issue ? 14 : 12), "%s", f.issue);
    }
    // Both entries are needed, the count and the reader; without either the feature counts as
    // having no plan issues and the block ends after the feature's own issue text.
    int n = s && s->plan_issue_count && s->plan_issue_info ? s->plan_issue_count(s->user, f.package_id, f.id) : 0;
    if (n > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(ui_col(p, 7), "Validation");
        ImGui::Separator();
        for (int i = 0; i < n; i++) {
            ModPlanIssue e{};
            if (!s->plan_issue_info(s->user, f.package_id, f.id, i, &e)) continue;
            ImGui::TextColored(ui_col(p, e.kind == 2 ? 14 : 12), "%s", e.message);
            if (e.location[0]) ImGui::TextColored(ui_col(p, 12), "Resource: %s", e.location);
            if (e.other_feature_id[0])
                ImGui::TextColored(ui_col(p, 12), "Also involved: %s%s%s", e.other_package_id,
                                   e.other_package_id[0] ? " / " : "", e.other_feature_id);
        }
    }
    ImGui::PopTextWrapPos();
}

// Draws the author text with the linked names in it as links. Each round finds the nearest linked
// name from the current position, draws the plain text before it, then the link, and moves past
// it. For "alpha, beta" with a link for "beta", the match is at 7: "alpha, " is drawn plain, then
// the link, and the position becomes 11, the end. With no more matches the rest is drawn plain.
void ui_author_line(LauncherModel *m, const char *author, const ModAuthorLinkText *links, int link_count,
                    const ThemePalette *p) {
    ImGui::TextColored(ui_col(p, 12), "by: ");
    std::string text = ui_str_or_empty(author);
    size_t at = 0;
    int count = std::max(0, std::min(link_count, 8));
    while (at < text.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; i < count; i++) {
            // An empty name must be skipped: it would be found at the current position with length
            // 0, and the loop would never move on.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            size_t f = text.find(links[i].name, at);
            // "Not found" is the largest possible position, so it can never win this comparison.
            // When two names start at the same place, the one listed first is taken, even if the
            // other is longer.
            if (f < best) best = f, which = i;
        }
        ImGui::SameLine(0, 0);
        if (which < 0) {
            ImGui::TextColored(ui_col(p, 12), "%s", text.c_str() + at);
            break;
        }
        if (best > at) {
            ImGui::TextColored(ui_col(p, 12), "%.*s", int(best - at), text.c_str() + at);
            ImGui::SameLine(0, 0);
        }
        link_text(m, p, links[which].name, links[which].url);
        at = best + std::strlen(links[which].name);
    }
}

namespace {

void feature_files(LauncherModel *m, const ThemePalette *p, const ModFeatureInfo &f) {
    ModServiceTable *s = svc(m);
    if (!s->resource_count || !s->resource_info) return;
    int n = s->resource_count(s->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Separator();
    ImGui::TextColored(ui_col(p, 7), "Files");
    for (int i = 0; i < n; i++) {
        ModResourceInfo r{};
        if (!s->resource_info(s->user, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(i);
        // Either format name makes this a folder, which changes the button captions and adds the
        // Open folder button.
        const bool folder = std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
        const bool texture_pack = std::strcmp(r.file_description, "HD texture pack") == 0;
        if (r.required)
            ImGui::TextUnformatted(r.label);
        else
            ImGui::Text("%s %s", r.label, "(optional)");
        ImGui::PushTextWrapPos(0);
        if (r.description[0]) ImGui::TextWrapped("%s", r.description);
        ImVec4 c;
        if (r.ok) {
            c = texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : ui_col(p, 10);
        } else {
            // Only the beginning of the status is compared, so text following these words does not
            // matter. Such a status means nothing has been chosen yet and keeps the plain colour,
            // even for a required file. Other failures get the warning colour when the file is
            // required or a path has been set.
            bool quiet = std::strncmp(r.status, "Not installed", 13) == 0 ||
                         std::strncmp(r.status, "No texture pack installed", 25) == 0;
            c = ui_col(p, !quiet && (r.required || r.path[0]) ? 14 : 12);
        }
        ImGui::TextColored(c, "%s", r.status);
        ImGui::PopTextWrapPos();
        if (r.path[0]) {
            // Shows only what follows the last slash of either kind, with the full path in the
            // tooltip: "packs/hd.zip" appears as "hd.zip". A path without a slash is shown whole.
            const char *last = r.path;
            for (const char *q = r.path; *q; q++)
                if (*q == '/' || *q == '\\') last = q + 1;
            ImGui::TextColored(ui_col(p, 12), "%s", last);
            launcher_item_tooltip(r.path);
        }
        const char *label = texture_pack ? "Select Texture Pack Folder"
                            : folder     ? (r.path[0] ? "Change folder" : "Select folder")
                                         : (r.path[0] ? "Change file" : "Select file");
        std::string name = std::string(label) + " " + r.id;
        if (ui_button(label, ImVec2(0, 0), name.c_str())) ui_mod_pick_resource(m, f.package_id, f.id, r, nullptr);
        // Only an optional resource with a path can be cleared; a required one can be changed but
        // not emptied from here.
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ui_button("Clear selection")) {
                ui_mod_features_changed();
                if (s->resource_set_path && s->resource_set_path(s->user, f.package_id, f.id, r.id, ""))
                    ui_mod_status_success(m, (std::string(r.label) + " selection cleared. Changes apply on PLAY.").c_str());
                else
                    ui_mod_status_from_service(m);
            }
        }
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ui_button("Open folder")) {
                std::string uri, why;
                // Two steps can fail, building the address and opening it. The second may fail
                // without giving a reason, so it has a text of its own to fall back on.
                if (!ui_folder_uri(r.path, &uri, &why))
                    ui_mod_status_failure(m, ("Could not open folder: " + why).c_str());
                else if (!ui_open_url(uri.c_str(), true, &why))
                    ui_mod_status_failure(m, ("Could not open folder: " +
                                              (why.empty() ? std::string("The system folder opener failed.") : why))
                                                 .c_str());
                else
                    ui_mod_status_success(m, (std::string(r.label) + " opened.").c_str());
            }
        }
        ImGui::PopID();
    }
}

// The other switched-on packages that change what this one changes.
void overlaps_block(LauncherModel *m, const ThemePalette *p, const char *package, const char *feature) {
    const auto mine = ui_mod_overlaps_of(ui_mod_feature_list(m), package, feature);
    if (mine.empty()) return;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(ui_col(p, 7), "Changes the same as another mod");
    ImGui::Separator();
    ImGui::PushTextWrapPos(0);
    for (const ModOverlapInfo *o : mine) ImGui::TextColored(ui_col(p, 14), "%s", ui_mod_overlap_text(*o).c_str());
    ImGui::PopTextWrapPos();
}

// Draws the right-hand pane from a record read afresh by the selected index. The record must pass
// the visibility test again here, because the selection is just a number and may point at a hidden
// feature. `any_visible` false skips the read and shows the hint.
void feature_detail(LauncherModel *m, const ThemePalette *p, bool any_visible) {
    ModServiceTable *s = svc(m);
    ModFeatureInfo f{};
    bool ok = any_visible && s->feature_info(s->user, m->mod_feature_selected, &f) &&
              ui_mod_feature_visible(f, s->hide_hidden_features);
    if (!ok) {
        ImGui::TextColored(ui_col(p, 12), "Install or select a feature to configure it.");
        return;
    }
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ui_col(p, 10), "%s", f.name);
    ImGui::PopTextWrapPos();
    // Tells whether something already stands on the row under the name, so the quick box, channel
    // and group join one line whichever of them are present.
    bool line = false;
    if (m->host.quick_controls_enabled) {
        bool quick = f.quick != 0;
        if (ui_checkbox("Show in Quick Mods", &quick)) {
            ui_mod_features_changed();
            if (!s->quick_toggle || !s->quick_toggle(s->user, f.package_id, f.id, quick ? 1 : 0))
                ui_mod_status_from_service(m);
        }
        line = true;
    }
    int ch = f.channel == 1 || f.channel == 2 ? f.channel : 0;
    if (ch) {
        if (line) ImGui::SameLine();
        ImGui::TextColored(channel_colour(p, ch), "%s", kChannelName[ch]);
        line = true;
    }
    if (f.group[0]) {
        if (line) ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 12), "%s", f.group);
    }
    ImGui::TextColored(ui_col(p, 12), "%s %s%s%s", "From", f.package_name[0] ? f.package_name : f.package_id,
                       f.package_version[0] ? " " : "", f.package_version);
    if (f.author[0]) ui_author_line(m, f.author, f.links, f.link_count, p);
    source_line(m, p, f.source_name, f.source_url);
    ImGui::PushTextWrapPos(0);
    if (ch) ImGui::TextColored(channel_colour(p, ch), "%s", kChannelNote[ch]);
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    ImGui::PopTextWrapPos();
    if (f.option_count > 0 && s->feature_option_info) {
        ImGui::Separator();
        std::string group;
        for (uint32_t i = 0; i < f.option_count; i++) {
            ModOptionInfo o{};
            if (!s->feature_option_info(s->user, f.package_id, f.id, int(i), &o)) continue;
            // A heading is drawn whenever the group differs from that of the option before.
            // Options of a group thus have to arrive next to each other; a group that comes back
            // later gets its heading again.
            if (group != o.group) {
                ImGui::Dummy(ImVec2(0, 6));
                ImGui::TextColored(ui_col(p, 7), "%s", o.group[0] ? o.group : "Configuration");
                ImGui::Separator();
                group = o.group;
            }
            ui_mod_option_row(m, f, o);
        }
    }
    feature_files(m, p, f);
    ui_mod_validation_block(m, p, f);
    overlaps_block(m, p, f.package_id, f.id);
}

}  // namespace

namespace {

// The features list: group headers and the rows of open groups, laid out
// once (their heights, as long names wrap) and drawn only where they are in
// view, so a frame costs what it shows, not what the packages hold.
struct ListItem {
    int row;  // position in the list's rows; -1 for a group header
    // Points at the group text inside a row of the feature list, so it holds only as long as that
    // list does. lay_out replaces the items when the list's generation changes.
    const std::string *group;
    float y, height;
};
// Everything down to `groups_version` is the state the items were computed for; lay_out compares
// it with the current state and keeps the items if all of it matches. `groups_version` starts at 0
// and the global counter at 1, so the first comparison always fails and the layout gets built.
struct ListLayout {
    uint64_t generation = 0;
    std::string search;
    uint32_t hide = 0;
    float width = 0, font = 0;
    uint64_t groups_version = 0;
    std::vector<ListItem> items;
    float total = 0;
    float name_width = 0;  // the widest feature name, for the column
};
ListLayout g_layout;
// Looking up a group that is not there yet adds it as false, so new groups start open.
std::map<std::string, bool> g_group_closed;
uint64_t g_groups_version = 1;
// The frame the mods view was last drawn in: coming back to it reads the
// lists again (the game may have changed the selection meanwhile).
int g_view_frame = -10;

// Space left of a row's name (the switch) and kept at its right (the "!"
// of an issue and the channel tag).
float row_name_x() { return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x; }
constexpr float kRowMarks = 40;

// Measures every row, not just those the search keeps, so that filtering does not change the
// column's width.
float widest_name(const UiModFeatureList &list) {
    float w = 0;
    for (const UiModListRow &r : list.rows) w = std::max(w, ImGui::CalcTextSize(r.name.c_str()).x);
    return w;
}

// Gives each group header and each row of an open group its position and height, counted from the
// top of the list. `kept` must be in group order, because a header is added whenever the group
// changes from one kept row to the next. While searching, all groups count as open so that no
// match is hidden.
void lay_out(const UiModFeatureList &list, float width, bool searching) {
    ListLayout &l = g_layout;
    const float font = ImGui::GetFontSize();
    if (l.generation == list.generation && l.search == list.search && l.hide == list.hide && l.width == width &&
        l.font == font && l.groups_version == g_groups_version)
        return;
    // Must be worked out before the old keys are overwritten below. Measuring all names is the
    // costly part, and a resize, a search or a folded group does not need it.
    const bool names_changed = l.generation != list.generation || l.font != font;
    l.generation = list.generation;
    l.search = list.search;
    l.hide = list.hide;
    l.width = width;
    l.font = font;
    l.groups_version = g_groups_version;
    l.items.clear();
    if (names_changed) l.name_width = widest_name(list);
    const ImGuiStyle &st = ImGui::GetStyle();
    const float header = ImGui::GetFrameHeight() + st.ItemSpacing.y;
    // Must leave out the same parts feature_row does, or wrapped names would not fit their rows.
    // With a width of 330, a frame height of 20, spacing 8 and padding 4, this gives 330 - 28 - 40
    // - 8 = 254. The row itself gives up only one padding, so a height found here is never too
    // small for its text.
    const float wrap = std::max(40.0f, width - row_name_x() - kRowMarks - st.FramePadding.x * 2);
    float y = 0;
    const std::string *group = nullptr;
    bool open = true;
    for (int k : list.kept) {
        const UiModListRow &r = list.rows[size_t(k)];
        if (!group || *group != r.group) {
            group = &r.group;
            open = searching || !g_group_closed[r.group];
            l.items.push_back({-1, group, y, header});
            y += header;
        }
        // A closed group keeps its header, but its rows take no space and are not measured.
        if (!open) continue;
        const float text = ImGui::CalcTextSize(r.name.c_str(), nullptr, false, wrap).y;
        // Two lines of a 13-high font with padding 3 need 32, more than the 19 of a single-line
        // frame; with a spacing of 4 the row takes 36. The spacing is part of the height, and
        // feature_row takes it off again.
        const float h = std::max(ImGui::GetFrameHeight(), text + st.FramePadding.y * 2) + st.ItemSpacing.y;
        l.items.push_back({k, group, y, h});
        y += h;
    }
    l.total = y;
}

void feature_row(LauncherModel *m, const ThemePalette *p, const UiModListRow &row, float height) {
    ModServiceTable *s = svc(m);
    ModFeatureInfo f{};
    // The row's own record, read afresh: when it is not the one the list
    // was read with, the list is read again next frame.
    if (!s->feature_info(s->user, row.index, &f) || row.package_id != f.package_id || row.id != f.id ||
        (f.enabled != 0) != row.enabled || (f.hidden != 0) != row.hidden) {
        ui_mod_features_changed();
        // No id means the record could not be read, so nothing is drawn for the row in this frame.
        // A record that merely differs from the list is still drawn, with its fresh contents.
        if (!f.id[0]) return;
    }
    ImGui::PushID(row.index);
    // All parts of the row are placed from this corner, since each widget moves the cursor and the
    // name is drawn over the selectable area.
    const float x0 = ImGui::GetCursorPosX(), y0 = ImGui::GetCursorPosY();
    const float inner = height - ImGui::GetStyle().ItemSpacing.y;
    // Centres the switch in a row made taller by a wrapped name: for an inner height of 32 and a
    // frame height of 19 it moves down by 6.5.
    ImGui::SetCursorPosY(y0 + (inner - ImGui::GetFrameHeight()) * 0.5f);
    bool on = f.enabled != 0;
    std::string name = std::string("feature ") + f.package_id + "/" + f.id;
    if (ui_checkbox("##on", &on, name.c_str())) ui_mod_set_feature_enabled(m, f, on);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? "Disable" : "Enable", f.name, f.description,
                          f.issue[0] ? "\n" : "", f.issue);
    // The feature's own name (the package is named in the details), wrapped
    // when it is longer than the column.
    const float name_x = x0 + row_name_x();
    const float right = x0 + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPos(ImVec2(name_x, y0));
    std::string select_name = std::string("select ") + f.package_id + "/" + f.id;
    const bool selected = row.index == m->mod_feature_selected;
    // The clickable area has no visible text and fills the row's full height, so a name of several
    // lines can be clicked anywhere. Its hover test and test name must be handled before the
    // visible name becomes the last item.
    const bool picked = ImGui::Selectable("##select", selected, 0,
                                          ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), inner));
    launcher_ui_note_item(select_name.c_str());
    if (picked) m->mod_feature_selected = row.index;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s\n%s %s", f.name, f.package_name[0] ? f.package_name : f.package_id, f.package_version);
    ImGui::SetCursorPos(ImVec2(name_x + ImGui::GetStyle().FramePadding.x, y0 + ImGui::GetStyle().FramePadding.y));
    ImGui::PushTextWrapPos(right - kRowMarks);
    ImGui::TextUnformatted(f.name);
    ImGui::PopTextWrapPos();
    const float mark_y = y0 + (inner - ImGui::GetTextLineHeight()) * 0.5f;
    if (f.has_issue) {
        // The "!" and the channel tag have fixed places within the strip kept free at the right,
        // so the tag does not shift when there is no issue.
        ImGui::SetCursorPos(ImVec2(right - kRowMarks + 4, mark_y));
        ImGui::TextColored(ui_col(p, 14), "!");
        launcher_item_tooltip(f.issue);
    }
    int ch = f.channel == 1 || f.channel == 2 ? f.channel : 0;
    if (ch) {
        ImGui::SetCursorPos(ImVec2(right - kRowMarks + 12, mark_y));
        ImGui::TextColored(channel_colour(p, ch), "%s", kChannelTag[ch]);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", kChannelName[ch], kChannelNote[ch]);
    }
    ImGui::PopID();
}

// Draws just the items that overlap the visible part of the scrolling column. Each item is placed
// by its stored position, so those skipped above need no drawing to push it down.
void feature_list(LauncherModel *m, const ThemePalette *p, const UiModFeatureList &list) {
    const bool searching = m->mod_search[0] != 0;
    const float width = ImGui::GetContentRegionAvail().x;
    lay_out(list, width, searching);
    const ListLayout &l = g_layout;
    const float top = ImGui::GetCursorPosY();
    const float scroll = ImGui::GetScrollY(), view = ImGui::GetWindowHeight();
    // The first item that reaches into view, by its place.
    auto it = std::upper_bound(l.items.begin(), l.items.end(), scroll - top,
                               [](float y, const ListItem &i) { return y < i.y + i.height; });
    // Starts at the first item whose lower edge is below the top of the view: with items 30 high
    // and a scroll of 100, that is the one from 90 to 120. It stops at the first item that begins
    // beneath the view. The search relies on items being sorted by position, as lay_out makes
    // them.
    for (; it != l.items.end() && top + it->y < scroll + view; ++it) {
        ImGui::SetCursorPosY(top + it->y);
        if (it->row < 0) {
            const std::string &g = *it->group;
            ImGui::PushID(g.c_str());
            // The state kept here is imposed on the header each frame; a click on the header then
            // shows as a difference in what it returns.
            ImGui::SetNextItemOpen(searching || !g_group_closed[g]);
            const bool open = ImGui::CollapsingHeader(g.empty() ? "General" : g.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
            ImGui::PopID();
            // Being equal means they disagree, as one value says open and the other closed. A
            // click on an open group returns false while closed is false too, so closed becomes
            // true. The raised counter has lay_out rebuild the items next frame, leaving the ones
            // being walked now alone. Searching forces groups open without recording it, so folded
            // groups return once the search is emptied.
            if (!searching && open == g_group_closed[g]) {
                g_group_closed[g] = !open;
                g_groups_version++;
            }
            continue;
        }
        feature_row(m, p, list.rows[size_t(it->row)], it->height);
    }
    // The list's whole height, so the scroll bar spans every row.
    ImGui::SetCursorPosY(top + l.total);
    // Moving the cursor does not by itself extend the scrolled area; ImGui needs an item at the
    // new place.
    ImGui::Dummy(ImVec2(1, 0));
}

void overlap_notes(LauncherModel *m, const ThemePalette *p) {
    const UiModFeatureList &list = ui_mod_feature_list(m);
    if (list.overlaps.empty()) return;
    ImGui::PushTextWrapPos(0);
    for (const ModOverlapInfo &o : list.overlaps) {
        const std::string text = ui_mod_overlap_text(o);
        ImGui::TextColored(ui_col(p, 14), "%s", text.c_str());
        launcher_ui_note_item(text.c_str());
        launcher_item_tooltip("Both are switched on: the one applied last decides what the game sees.");
    }
    ImGui::PopTextWrapPos();
}

}  // namespace

// The search box is drawn before the list is fetched, so a typed letter filters in the same frame.
// The selection is then put right before either column is drawn, and the detail column comes last,
// so a click in the list shows its details at once.
void ui_mods_page(LauncherModel *m, const ThemePalette *p) {
    ModServiceTable *s = svc(m);
    install_button(m);
    ImGui::SameLine();
    if (ui_button("Disable all")) ui_mod_disable_all(m);
    launcher_item_tooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mod_search, sizeof m->mod_search);
    launcher_ui_note_item("mod_search");
    status_line(m, p);
    overlap_notes(m, p);

    if (!s->feature_count || !s->feature_info) return;
    const UiModFeatureList &list = ui_mod_feature_list_search(m, m->mod_search);
    const int count = list.count;
    m->mod_feature_selected = count <= 0 ? 0 : std::clamp(m->mod_feature_selected, 0, count - 1);
    // Looks through all rows rather than the kept ones, so a selected feature that the search
    // filters out stays selected and its details remain on screen. A hidden feature counts only
    // while it is switched on and hiding is off.
    bool selected_visible = false;
    for (const UiModListRow &r : list.rows)
        if (r.index == m->mod_feature_selected) selected_visible = !r.hidden || (list.hide == 0 && r.enabled);
    // Moves a lost selection to the first row that matches the search, or to the first visible
    // feature when nothing matches.
    if (!selected_visible && list.visible > 0)
        m->mod_feature_selected = list.kept.empty() ? list.first_visible : list.rows[size_t(list.kept[0])].index;

    // Room for long names: the column grows with the widest name, up to
    // half the page (longer ones wrap).
    const float avail = ImGui::GetContentRegionAvail().x;
    // The upper limit is never below 330, since std::clamp needs its limits in order: with 600
    // available, half is 300 and the column stays at 330. The name width comes from the last
    // layout, which is updated only inside feature_list below, so a new widest name shows in the
    // column one frame later.
    const float column =
        std::clamp(g_layout.name_width + row_name_x() + kRowMarks + 60, 330.0f, std::max(330.0f, avail * 0.5f));
    launcher_begin_child("mod_features", ImVec2(column, 0), LAUNCHER_CHILD_BORDER);
    if (list.kept.empty())
        ImGui::TextColored(ui_col(p, 12), "%s", list.visible > 0 ? "No matching features." : "No mod features installed.");
    else
        feature_list(m, p, list);
    ImGui::EndChild();
    launcher_ui_note_item("mod_features");
    ImGui::SameLine();
    ImGui::BeginChild("mod_feature_detail", ImVec2(0, 0), true);
    feature_detail(m, p, list.visible > 0);
    ImGui::EndChild();
}

// Lists the packages on the left and shows the selected one on the right, with its version choice,
// whole-package switch and removal. The search text is the one the features page uses, so it
// carries over when switching between the two.
void ui_mod_packages_page(LauncherModel *m, const ThemePalette *p) {
    ModServiceTable *s = svc(m);
    install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    launcher_ui_note_item("mod_search");
    status_line(m, p);
    overlap_notes(m, p);
    if (!s->package_count || !s->package_info) return;
    ImGui::BeginChild("mod_packages", ImVec2(300, 0), true);
    int n = s->package_count(s->user), first_visible = -1, drawn = 0;
    bool selected_visible = false;
    for (int i = 0; i < n; i++) {
        ModPackageInfo pk{};
        if (!s->package_info(s->user, i, &pk) || !ui_mod_package_visible(m, pk)) continue;
        if (first_visible < 0) first_visible = i;
        // Noted before the search filter, so a search shortens the list without changing which
        // package is shown in detail. Only a selection that is no longer visible at all is moved,
        // after the loop.
        if (i == m->mod_package_selected) selected_visible = true;
        if (!ui_mod_package_matches(m->mod_search, pk)) continue;
        drawn++;
        ImGui::PushID(i);
        char label[200];
        std::snprintf(label, sizeof label, "%s\n%s", pk.name, pk.version);
        if (ui_selectable(label, i == m->mod_package_selected, 0, (std::string("package ") + pk.id).c_str()))
            m->mod_package_selected = i;
        ImGui::PopID();
    }
    if (!drawn) ImGui::TextColored(ui_col(p, 12), "No matching packages.");
    if (!selected_visible && first_visible >= 0) m->mod_package_selected = first_visible;
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("mod_package_detail", ImVec2(0, 0), true);
    ModPackageInfo pk{};
    // Reads the selected package again, because the loop's record is gone and the selection may
    // have just changed.
    if (!s->package_info(s->user, m->mod_package_selected, &pk) || !ui_mod_package_visible(m, pk)) {
        ImGui::TextColored(ui_col(p, 12), "Install or select a package to configure it.");
    } else {
        ImGui::TextColored(ui_col(p, 10), "%s", pk.name);
        ImGui::SameLine();
        ImGui::TextColored(ui_col(p, 12), "%s", pk.version);
        if (pk.author[0]) ui_author_line(m, pk.author, pk.links, pk.link_count, p);
        ImGui::PushTextWrapPos(0);
        if (pk.description[0]) ImGui::TextWrapped("%s", pk.description);
        ImGui::PopTextWrapPos();
        source_line(m, p, pk.source_name, pk.source_url);
        if (pk.license[0]) ImGui::TextColored(ui_col(p, 12), "License: %s", pk.license);
        int versions = s->package_version_count ? s->package_version_count(s->user, pk.id) : 0;
        // A choice is offered only when there is more than one version. Picking the version
        // already in use sends nothing to the service.
        if (versions > 1 && s->package_version_info) {
            ImGui::SetNextItemWidth(170);
            bool open = ImGui::BeginCombo("##version", pk.version);
            launcher_ui_note_item("package_version");
            launcher_item_tooltip("Select an installed version (rollback)");
            if (open) {
                for (int i = 0; i < versions; i++) {
                    ModVersionInfo v{};
                    if (!s->package_version_info(s->user, pk.id, i, &v)) continue;
                    if (ui_selectable(v.version, v.selected != 0) && !v.selected) {
                        ui_mod_features_changed();
                        if (!s->package_select_version || !s->package_select_version(s->user, pk.id, v.version))
                            ui_mod_status_from_service(m);
                    }
                }
                ImGui::EndCombo();
            }
        }
        if (pk.featureless) {
            // A package with no features of its own is switched as a whole
            // (kept in state.toml like every other choice).
            bool on = pk.any_feature_enabled != 0;
            ImGui::BeginDisabled(!launcher_mods_editable(m));
            if (ui_checkbox("Use this package", &on, (std::string("package on ") + pk.id).c_str()))
                ui_mod_set_package_enabled(m, pk.id, on);
            ImGui::EndDisabled();
            launcher_item_tooltip("This package has no separate features: it is switched on or off as a whole.");
        }
        if (pk.removable) {
            if (ui_button("Remove", ImVec2(0, 0), (std::string("remove ") + pk.id).c_str())) {
                // Only notes the request; the dialog is opened further down, next to the code that
                // draws it, because ImGui derives a popup's id from the place in the id stack
                // where both calls are made.
                g_remove_open = true;
                g_remove_id = pk.id;
                g_remove_version = pk.version;
                g_remove_name = pk.name;
            }
        } else {
            // Why there is no Remove button.
            const char *why = pk.built_in ? "Built into quorvanix: it cannot be removed. Switch its features off to "
                                            "leave it unused."
                          : pk.featureless ? "Switch it off to remove it."
                                           : "Switch its features off to remove it.";
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(ui_col(p, 12), "%s", why);
            ImGui::PopTextWrapPos();
            launcher_ui_note_item((std::string("remove note ") + pk.id).c_str());
        }
        overlaps_block(m, p, pk.id, nullptr);
        ImGui::Separator();
    }
    // Opens the dialog when it is wanted and not yet open; opening it on each frame would restart
    // it.
    if (g_remove_open && !ImGui::IsPopupOpen("Remove mod package?")) ImGui::OpenPopup("Remove mod package?");
    if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Remove %s %s from this installation?", g_remove_name.c_str(), g_remove_version.c_str());
        bool close = ui_button("Cancel", ImVec2(110, 0), "remove_cancel");
        ImGui::SameLine();
        if (ui_button("Remove", ImVec2(110, 0), "remove_confirm")) {
            // Marks the feature list for reading again before the removal is tried, so a failed
            // attempt is followed by a fresh read too.
            ui_mod_features_changed();
            if (s->package_remove && s->package_remove(s->user, g_remove_id.c_str(), g_remove_version.c_str())) {
                // The index moves back by one but not below 0. If it then names no visible
                // package, the next frame's loop picks the first visible one.
                if (m->mod_package_selected > 0) m->mod_package_selected--;
            } else {
                ui_mod_status_from_service(m);
            }
            // The dialog closes after a failed removal as well; the reason appears in the status
            // line.
            close = true;
        }
        if (close) {
            // Without clearing this, the test above would open the dialog again in the next frame.
            g_remove_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::EndChild();
}

// The entry point of the view and the place where a missing service ends the drawing; both pages
// rely on that test.
void ui_mods_view(LauncherModel *m, const ThemePalette *p) {
    if (!svc(m)) return;
    const int frame = ImGui::GetFrameCount();
    // Drawing in the same frame or the very next one counts as staying in the view. Last drawn in
    // 100, frame 101 keeps the lists and frame 150 has them read again.
    if (frame != g_view_frame && frame != g_view_frame + 1) ui_mod_features_changed();
    g_view_frame = frame;
    launcher_begin_child("mods_page", ImVec2(0, 0), LAUNCHER_CHILD_BORDER);
    if (ImGui::RadioButton("Features", !m->mod_show_packages)) m->mod_show_packages = false;
    launcher_ui_note_item("Features");
    ImGui::SameLine();
    if (ImGui::RadioButton("Installed packages", m->mod_show_packages)) m->mod_show_packages = true;
    launcher_ui_note_item("Installed packages");
    ImGui::Dummy(ImVec2(0, 4));
    // While a job runs only the two page buttons are drawn, so neither page reads or changes the
    // mods during it.
    if (!m->job_running) {
        if (m->mod_show_packages)
            ui_mod_packages_page(m, p);
        else
            ui_mods_page(m, p);
    }
    ImGui::EndChild();
}

void ui_quick_mods_panel(LauncherModel *m, const ThemePalette *p) {
    launcher_section_header("Quick Mods", p);
    ModServiceTable *s = svc(m);
    if (!s) return;
    // The marked features from the kept list (already in display order),
    // each read afresh.
    std::vector<UiModFeatureRow> rows;
    // The records are copied out before anything is drawn, so a switch flipped in the drawing loop
    // cannot disturb this walk over the kept list. The kept mark serves as a quick filter, and the
    // fresh record has to confirm it.
    for (const UiModListRow &k : ui_mod_feature_list(m).rows) {
        if (!k.quick) continue;
        UiModFeatureRow r{};
        r.index = k.index;
        if (s->feature_info && s->feature_info(s->user, k.index, &r.info) && r.info.quick &&
            ui_mod_feature_visible(r.info, s->hide_hidden_features))
            rows.push_back(r);
    }
    // Blocks the clicks on the names along with the checkboxes, as ImGui reports no hover or click
    // for items in a disabled block.
    ImGui::BeginDisabled(!launcher_mods_editable(m));
    ImGui::BeginChild("quick_mods", ImVec2(0, 0), false);
    for (const UiModFeatureRow &r : rows) {
        const ModFeatureInfo &f = r.info;
        ImGui::PushID(r.index);
        bool on = f.enabled != 0;
        std::string name = std::string("quick ") + f.package_id + "/" + f.id;
        bool flip = ui_checkbox("##quick", &on, name.c_str());
        bool hovered = ImGui::IsItemHovered();
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(f.name);
        ImGui::PopTextWrapPos();
        hovered |= ImGui::IsItemHovered();
        // The name works as part of the switch. A click lands on the box or on the text, not both,
        // so the state is turned once and sent once below.
        if (ImGui::IsItemClicked()) {
            on = !on;
            flip = true;
        }
        // The feature's own issue comes first; without one, the tooltip shows the last mod status,
        // which this tile has no line for.
        if (hovered && (f.has_issue || m->mod_status[0])) ImGui::SetTooltip("%s", f.has_issue ? f.issue : m->mod_status);
        if (flip) ui_mod_set_feature_enabled(m, f, on);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
}
