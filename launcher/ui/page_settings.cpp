// The settings view: DISPLAY on the left, AUDIO, INPUT and HOTKEYS stacked
// on the right (one column when the window is narrow). Every row edits the
// settings block in place through the model's operations; the block goes
// back to the host when the launcher closes.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "launcher/builtin_video.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/status.h"
#include "launcher/mod_client.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

namespace {

// Worked out again every frame by the view, read by the sections.
bool two_columns = false;

// The scratch label of the window-size cycle (the option walk reads it
// from a scratch model).
const char *window_size_text(const LauncherModel *m) {
    // Static because the pointer is handed back to the caller. The next call overwrites the text,
    // so it has to be used or copied before then.
    static char buf[48];
    launcher_window_size_label(m, buf, sizeof buf);
    return buf;
}

// The scratch label of the sample-rate cycle.
const char *audio_rate_text(const LauncherModel *m) {
    // Kept apart from the window-size buffer, so reading one label never changes the other. It
    // follows the same rule: the text lasts until the next call of this function.
    static char buf[32];
    launcher_audio_rate_label(m, buf, sizeof buf);
    return buf;
}

// The callback cycle_row hands to launcher_option_labels. The float it gets starts at 0 there and
// is read back as the widest label once the walk is over.
void widest_visit(const char *label, float *w) { ui_measure_label(label, w); }

// A cycle button of the row layout, 30 px high.
bool cycle_row(LauncherModel *m, const ThemePalette *p, const char *label, const char *id, const char *text,
               LauncherOptionAdvance advance, LauncherOptionLabel labeller) {
    // The button is sized for the widest option, not the current one, so it keeps its width as the
    // user cycles. With a widest text of 180 px and 8 px padding w is 196. If the row leaves 284
    // px it stays 196. If the row leaves only 140 px, w falls back to the 150 px minimum.
    float widest = 0;
    launcher_option_labels(m, advance, labeller, widest_visit, &widest);
    const ImGuiStyle &st = ImGui::GetStyle();
    float w = std::max(150.0f, 2 * st.FramePadding.x + widest);
    float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(label).x - ui_spacing(p);
    if (w > room) w = std::max(room, 150.0f);
    ui_row_label(label, p, w);
    // ImGui hides everything from "##" on, so the button shows only the option text while the id
    // keeps it distinct from another row with the same text.
    std::string full = std::string(text) + "##" + id;
    return ui_button(full.c_str(), ImVec2(w, 30), id);
}

// The checkbox works on a copy and the model changes only through flip, which has to toggle the
// same setting that value was read from. A null flip gives a row that never changes anything. The
// tooltip is requested after EndDisabled, outside the greyed-out scope.
void checkbox_row(const char *label, const ThemePalette *p, const char *id, bool value, bool enabled,
                  void (*flip)(LauncherModel *), LauncherModel *m, const char *tip) {
    ui_row_label(label, p, ImGui::GetFrameHeight());
    ImGui::BeginDisabled(!enabled);
    bool v = value;
    if (ui_checkbox(id, &v) && v != value && flip) flip(m);
    ImGui::EndDisabled();
    ui_delayed_tooltip(tip);
}

// Any non-zero stored value counts as on and goes to 0, and 0 goes to 1, so after one flip the
// field holds exactly 0 or 1.
void flip_render_thread(LauncherModel *m) { m->settings.render_thread = m->settings.render_thread ? 0 : 1; }
void flip_present_thread(LauncherModel *m) { m->settings.present_thread = m->settings.present_thread ? 0 : 1; }

// A hex escape takes in every hex digit that follows it. The space after \x94 is what ends it, so
// text placed directly behind it must not begin with a digit or a letter from a to f.
const char kVsyncTip[] =
    "VRR: software-paced presentation for variable-refresh displays.\n"
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\n"
    "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n"
    "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";

// Each section that opens with this has to close with ui_fit_child_end on every path, since ImGui
// children must be balanced.
void section_child_begin(const char *id) { ui_fit_child_begin(id, 0, true); }

// The name of the first enabled mod feature that forces VSync off (its
// name, else its id), or false when none does or there is no mod service.
bool vsync_forced_off_by(const LauncherModel *m, char *out, size_t size) {
    // The service table and two of its entries may be null. Any one of them missing means no
    // feature can force VSync, and out is then left untouched.
    const ModServiceTable *svc = m->host.mod_service;
    if (!svc || !svc->feature_count || !svc->feature_info) return false;
    // The first in the service's order, from the kept list (read once, not
    // every frame).
    const UiModListRow *first = nullptr;
    // The kept rows need not be in service order, so the lowest index is searched for instead of
    // stopping at the first hit. If matching rows have the indexes 7, 3 and 5, the one with 3 is
    // named.
    for (const UiModListRow &r : ui_mod_feature_list(m).rows)
        if (r.enabled && r.vsync_off && (!first || r.index < first->index)) first = &r;
    if (!first) return false;
    launcher_copy_text(out, size, first->name.empty() ? first->id.c_str() : first->name.c_str());
    return true;
}

// The locked VSync row while a mod forces it off; true when it was drawn.
bool vsync_mod_override_row(LauncherModel *m, const ThemePalette *p) {
    char feature[128];
    // Returning before anything is drawn lets ui_video_page fall through to the normal VSync row.
    // Exactly one of the two rows appears.
    if (!vsync_forced_off_by(m, feature, sizeof feature)) return false;
    float w = ui_combo_width("VSync", p, "Adaptive", true);
    ui_row_label("VSync", p, w);
    ImGui::SetNextItemWidth(w);
    ImGui::BeginDisabled();
    // The combo is there only for its looks: it always reads "Off" and has no entries. EndCombo
    // may be called only when BeginCombo returned true. The stored VSync setting is not touched,
    // so it shows again once the mod is off.
    if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ui_col(p, 12), "%s %s", "Off while this mod is on:", feature);
    ImGui::PopTextWrapPos();
    return true;
}

}  // namespace

// ---- DISPLAY ----

void ui_video_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    section_child_begin("video_section");
    launcher_section_header("DISPLAY", p);
    char label[64];
    if (m->host.offers_window_size) {
        // The label goes into a local buffer, not through window_size_text, because cycle_row runs
        // the option walk before it uses the text. The walk calls window_size_text and would by
        // then have overwritten its static buffer.
        launcher_window_size_label(m, label, sizeof label);
        if (cycle_row(m, p, "Window size", "window_size", label, launcher_cycle_window_size, window_size_text))
            launcher_cycle_window_size(m);
    }
    if (m->host.offers_renderer_choice && launcher_renderer_rows(m) > 0) {
        const char *widest = "";
        int rows = launcher_renderer_rows(m);
        // The names are measured before the combo is opened, because the item width has to be set
        // before BeginCombo.
        for (int i = 0; i < rows; i++) {
            const char *n = launcher_renderer_label(m, i);
            if (ImGui::CalcTextSize(n).x > ImGui::CalcTextSize(widest).x) widest = n;
        }
        float w = ui_combo_width("Renderer", p, widest, true);
        ui_row_label("Renderer", p, w);
        ImGui::SetNextItemWidth(w);
        const char *current = launcher_renderer_label(m, m->settings.renderer);
        bool open = ImGui::BeginCombo("##renderer", current);
        launcher_ui_note_item("##renderer");
        if (!open) ui_delayed_tooltip(current);
        if (open) {
            for (int i = 0; i < rows; i++) {
                const char *n = launcher_renderer_label(m, i);
                // A renderer without a label is left out of the list, but i keeps counting. The
                // index is the value stored in the settings, so the entries must not be
                // renumbered.
                if (!n[0]) continue;
                if (ui_selectable(n, i == m->settings.renderer)) launcher_set_renderer(m, i);
                // Gives the current entry the focus when the popup opens, so keyboard and gamepad
                // navigation starts there.
                if (i == m->settings.renderer) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        if (m->host.renderer_note && m->host.renderer_note[0]) {
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(ui_col(p, 12), "%s", m->host.renderer_note);
            ImGui::PopTextWrapPos();
        }
    }
    if (m->host.offers_render_pipeline && m->settings.renderer == 1) {
        checkbox_row("Render thread", p, "##render_thread", m->settings.render_thread != 0, true, flip_render_thread, m,
                     "Draws on a separate thread so the game keeps running while a frame renders.\n"
                     "Turn off if you see stutter or glitches. Applies at next launch.");
        // Greyed out while the render thread is off, but the stored present_thread value is kept,
        // so the earlier choice returns when the render thread is turned on again.
        checkbox_row("Present thread", p, "##present_thread", m->settings.present_thread != 0,
                     m->settings.render_thread != 0, flip_present_thread, m,
                     "Shows finished frames from another thread so waiting for the display never stalls drawing.\n"
                     "Needs Render thread. Applies at next launch.");
    }
    // This host's own rows: the field of view, and the OpenGL renderer's
    // blending precision and dithering.
    {
        ui_row_label("Field of view", p, 150);
        ImGui::SetNextItemWidth(150);
        // Zero or less stands for "not set" and shows as 100. The clamped number is only a local
        // copy: a stored 400 shows as 300% and stays 400 until the slider is moved.
        int fov = std::clamp(m->settings.fov_scale_x100 > 0 ? m->settings.fov_scale_x100 : 100, 25, 300);
        // The value is rounded to the nearest 5 by integer division: 102 gives 104 / 5 = 20 and so
        // 100, while 103 gives 105 / 5 = 21 and so 105. Both ends are multiples of 5 (25 stays 25,
        // 300 stays 300), so no second clamp is needed after rounding.
        if (ImGui::SliderInt("##fov_scale", &fov, 25, 300, "%d%%", ImGuiSliderFlags_AlwaysClamp))
            m->settings.fov_scale_x100 = (fov + 2) / 5 * 5;
        launcher_ui_note_item("##fov_scale");
        ui_delayed_tooltip("Widens (above 100%) or narrows the game's 3D view. 100% is the original view. Applies at "
                           "next launch.");
    }
    if (m->settings.renderer == 1) {
        // The lambda must stay without captures, because checkbox_row takes a plain function
        // pointer. It gets the model through its own parameter.
        checkbox_row("Accurate blending", p, "##accurate_blending", m->settings.accurate_blending != 0, true,
                     [](LauncherModel *mm) { mm->settings.accurate_blending = mm->settings.accurate_blending ? 0 : 1; },
                     m, "Blends colours with the console's own 8-bit precision. Applies at next launch.");
        static const UiChoice dithering[] = {{0, "Off"}, {1, "Native"}, {2, "Fine"}};
        // The built-in Image Filtering feature's dithering option, the same
        // choice the Mods page shows.
        const int shown = launcher_dithering_shown(m);
        int d = ui_choice_combo("Dithering", p, "##dithering", dithering, 3, shown);
        // Stored only when the choice differs from what was shown, so merely drawing the page does
        // not write the option.
        if (d != shown) launcher_dithering_choose(m, d);
    }
    // A host that can skip the game's movies offers the row (this one does
    // not).
    if (m->host.offers_skip_fmvs)
        checkbox_row("Skip FMVs", p, "##skip_fmvs", m->settings.skip_fmvs != 0, true, launcher_toggle_skip_fmvs, m,
                     "Skips the game's full-motion videos. Applies at next launch.");
    static const UiChoice fullscreen[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
    // The combo gets a clamped value, but the result is compared with the raw setting. An
    // out-of-range value such as 5 is shown as 2, "Exclusive".
    int fs = ui_choice_combo("Fullscreen", p, "##fullscreen", fullscreen, 3, std::clamp(m->settings.fullscreen, 0, 2));
    if (fs != m->settings.fullscreen) launcher_set_fullscreen(m, fs);
    if (m->host.offers_vsync && !vsync_mod_override_row(m, p)) {
        // The entries stand in display order, which is not the order of their values, so the code
        // below stores the value field and never the index. VRR has to stay last: a count of 3 is
        // what hides it when the host does not offer it.
        static const UiChoice vsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
        int count = m->host.offers_vrr ? 4 : 3;
        int shown = m->settings.vsync;
        // Any value other than 2, 3 or 4 marks the "On" entry, so a stored 0 is highlighted as On.
        if (shown != 2 && shown != 3 && shown != 4) shown = 1;
        // A stored VRR without the offer is still shown by name.
        const char *preview = launcher_vsync_label(m);
        const char *widest = "";
        for (int i = 0; i < count; i++)
            if (ImGui::CalcTextSize(vsync[i].label).x > ImGui::CalcTextSize(widest).x) widest = vsync[i].label;
        float w = ui_combo_width("VSync", p, widest, true);
        ui_row_label("VSync", p, w);
        ImGui::SetNextItemWidth(w);
        bool open = ImGui::BeginCombo("##vsync_mode", preview);
        launcher_ui_note_item("##vsync_mode");
        if (!open) ui_delayed_tooltip(kVsyncTip);
        if (open) {
            // With a stored VRR and no offer, shown is 4 but the loop ends after Adaptive. No
            // entry is then marked as selected, and the name appears only in the closed combo.
            for (int i = 0; i < count; i++) {
                if (ui_selectable(vsync[i].label, vsync[i].value == shown)) launcher_set_vsync(m, vsync[i].value);
                if (vsync[i].value == shown) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }
    ui_fit_child_end();
}

// ---- AUDIO ----

void ui_audio_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    section_child_begin("audio_section");
    launcher_section_header("AUDIO", p);
    // "-" and "+" around the value, centred in a 74 px slot, 6 px apart.
    float control = 32 + 6 + 74 + 6 + 32;
    // The parts add up to 150 px, the same as the usual control width. The max only matters if one
    // of the parts is made wider.
    ui_row_label("Volume", p, std::max(150.0f, control));
    // Taken after the label has placed the cursor, so x is the left edge of the "-" button. The
    // value and the "+" button are both placed from it.
    float x = ImGui::GetCursorPosX();
    if (ui_button("-##volume_down", ImVec2(32, 30), "Volume -")) launcher_add_volume(m, -5);
    char value[16];
    std::snprintf(value, sizeof value, "%d%%", m->settings.volume);
    float tw = ImGui::CalcTextSize(value).x;
    // Centres the text in its slot: a 30 px wide value starts at x + 38 + 22 = x + 60. The "+"
    // button starts at x + 118 whatever the text width, so it does not shift when the number gains
    // a digit.
    ui_same_line_at(x + 32 + 6 + (74 - tw) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(value);
    ui_same_line_at(x + 32 + 6 + 74 + 6);
    if (ui_button("+##volume_up", ImVec2(32, 30), "Volume +")) launcher_add_volume(m, 5);
    launcher_item_tooltip("Adjust the game's output volume.");
    // Rows of hosts and platforms that offer them: the output device and
    // the sample rate (the PlayStation's rate is fixed; this host lists no
    // devices).
    if (m->host.audio_device_count > 0 && m->host.audio_device_names) {
        const char *widest = "(system default)";
        for (int i = 0; i < m->host.audio_device_count; i++) {
            const char *n = m->host.audio_device_names[i];
            if (n && ImGui::CalcTextSize(n).x > ImGui::CalcTextSize(widest).x) widest = n;
        }
        float w = ui_combo_width("Output device", p, widest, true);
        ui_row_label("Output device", p, w);
        ImGui::SetNextItemWidth(w);
        bool open = ImGui::BeginCombo("##audio_device", launcher_audio_device_label(m));
        launcher_ui_note_item("##audio_device");
        if (open) {
            // An empty device name in the settings means the system default, and picking this
            // entry stores the empty string again.
            if (ui_selectable("(system default)", !m->settings.audio_device[0])) launcher_set_audio_device(m, "");
            for (int i = 0; i < m->host.audio_device_count; i++) {
                const char *n = m->host.audio_device_names[i];
                if (!n || !n[0]) continue;
                // Devices are matched by name, not by position, so the choice survives a change in
                // the list's order. A stored device that is no longer listed leaves every entry
                // unmarked.
                if (ui_selectable(n, std::strcmp(n, m->settings.audio_device) == 0)) launcher_set_audio_device(m, n);
            }
            ImGui::EndCombo();
        }
    }
    if (m->platform && !m->platform->fixed_audio_rate) {
        // A local buffer for the same reason as in the window-size row: the walk inside cycle_row
        // overwrites the static text of audio_rate_text.
        char rate[32];
        launcher_audio_rate_label(m, rate, sizeof rate);
        if (cycle_row(m, p, "Sample rate", "sample_rate", rate, launcher_cycle_audio_rate, audio_rate_text))
            launcher_cycle_audio_rate(m);
    }
    if (m->host.offers_spu_quality)
        checkbox_row("High-quality SPU", p, "##spu_high_quality", m->settings.spu_high_quality != 0, true,
                     launcher_toggle_spu_quality, m, "Mixes the sound unit's voices at full precision.");
    // The built-in low-latency audio feature's buffer rows; without that
    // feature (no built-in packages, or no mod service) this host's own
    // buffer length from settings.toml.
    if (!ui_audio_buffer_rows(m, p)) {
        // The value stands beside the track, where the handle never covers it.
        const float value_w = ImGui::CalcTextSize("500 ms").x;
        // The track and the value beside it share the 150 px control width. With "500 ms" 48 px
        // wide and a spacing of 4, the track gets 98 px. Measuring the longest value keeps the
        // track from changing length while it is dragged.
        const float track_w = 150 - value_w - ImGui::GetStyle().ItemInnerSpacing.x;
        ui_row_label("Audio buffer", p, 150);
        ImGui::SetNextItemWidth(track_w);
        // Zero or less means unset and shows as 180 ms. As with the field of view, the setting
        // itself is written only when the slider moves.
        int ms = std::clamp(m->settings.audio_buffer_ms > 0 ? m->settings.audio_buffer_ms : 180, 30, 500);
        if (ImGui::SliderInt("##audio_buffer", &ms, 30, 500, "", ImGuiSliderFlags_AlwaysClamp))
            m->settings.audio_buffer_ms = std::clamp((ms + 2) / 5 * 5, 30, 500);
        launcher_ui_note_item("##audio_buffer");
        ui_delayed_tooltip("30-500 ms of sound kept ready for the speakers. Less reacts sooner, more rides out "
                           "stalls. Applies at next game start.");
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::AlignTextToFramePadding();
        // Read from the settings again instead of from ms, so the number shown during a drag is
        // the rounded one that was stored: a handle at 33 reads 35 ms.
        ImGui::Text("%d ms", std::clamp(m->settings.audio_buffer_ms > 0 ? m->settings.audio_buffer_ms : 180, 30, 500));
    }
    if (m->host.language_count > 0 && m->host.language_names) {
        ImGui::Dummy(ImVec2(0, 6));
        launcher_section_header("LOCALIZATION", p);
        if (cycle_row(m, p, "Language", "language", launcher_language_label(m), launcher_next_language,
                      launcher_language_label))
            launcher_next_language(m);
    }
    ui_fit_child_end();
}

// Draws the slider and its reset button, and returns true when *ms ended up with a different
// value. Storing it is left to the caller. A null ms draws nothing and returns false.
bool ui_audio_buffer_slider(const char *id, int *ms) {
    if (!ms) return false;
    const float slider_x = ImGui::GetCursorPosX();
    // The slider runs over step positions, not milliseconds. 20 to 180 ms in steps of 5 gives (180
    // - 20) / 5 = 32, hence positions 0 to 32. Range, conversions and tooltip have to change
    // together.
    int pos = ui_audio_buffer_position(*ms);
    char text[64];
    ui_audio_buffer_text(*ms, text, sizeof text);
    bool changed = false;
    // The slider's own text is the value with its rating (no format
    // directive, so the position number itself is never shown).
    if (ImGui::SliderInt(id, &pos, 0, 32, text, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
        // *ms is written only after the slider moved, so a value between two steps is not rounded
        // just by being shown.
        const int v = ui_audio_buffer_value(pos);
        changed = v != *ms;
        *ms = v;
    }
    launcher_ui_note_item(id);
    ui_delayed_tooltip("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 "
                       "ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured "
                       "speaker latency.",
                       true);
    // Beside the slider when it fits, else under it.
    const ImGuiStyle &st = ImGui::GetStyle();
    const float button_w = ImGui::CalcTextSize("Reset to Defaults").x + 2 * st.FramePadding.x;
    // The window position turns the content edge into screen coordinates, which is what
    // GetItemRectMax returns. If the slider ends at 400 with a spacing of 8 and a 130 px button,
    // the sum is 538, which fits an edge at 540 but not one at 530.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + st.ItemSpacing.x + button_w <= right)
        ImGui::SameLine();
    else
        ImGui::SetCursorPosX(slider_x);
    if (ImGui::SmallButton("Reset to Defaults")) {
        // Pressing reset at 70 ms reports no change, so the caller does not store the same value
        // again.
        changed = *ms != 70;
        *ms = 70;
    }
    launcher_ui_note_item("Reset to Defaults");
    ui_delayed_tooltip("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.",
                       true);
    return changed;
}

// Returns false, with nothing drawn, when the low-latency feature is not found. ui_audio_page then
// shows its own slider, so only one of the two buffer controls is visible.
bool ui_audio_buffer_rows(LauncherModel *m, const ThemePalette *p) {
    ModFeatureInfo f{};
    // This has to succeed before s is used, since the service pointer is not checked again below.
    // It also returns before PushID and BeginDisabled, which keeps both stacks balanced.
    if (!ui_audio_buffer_feature(m, &f)) return false;
    ModServiceTable *s = m->host.mod_service;
    ImGui::PushID("audio_buffer_settings");
    // The whole group is greyed out unless the mods can be edited and the feature is on. The
    // values stay readable either way.
    ImGui::BeginDisabled(!(launcher_mods_editable(m) && f.enabled));
    for (uint32_t i = 0; i < f.option_count; i++) {
        ModOptionInfo o{};
        // An option the service cannot describe is skipped, and the rest are still drawn. Of those
        // described, only the buffer length and "diagnostics" get a row here.
        if (!s->feature_option_info(s->user, f.package_id, f.id, int(i), &o)) continue;
        if (ui_audio_buffer_option(o)) {
            const float row_x = ImGui::GetCursorPosX();
            ui_row_label_plain("Audio Buffer", p, 150);
            // At least 150 px, and wide enough that the longest rating is
            // never cut off; where that does not fit beside the label, the
            // slider goes under it, and it never passes the panel's edge.
            const float want = std::max(150.0f, ImGui::CalcTextSize("20 ms - Experimental / Unstable").x +
                                                    2 * ImGui::GetStyle().FramePadding.x);
            if (ImGui::GetContentRegionAvail().x < want) {
                // Leaves the label's line and goes back to the row's left edge, so the slider can
                // use the full width below the label.
                ImGui::NewLine();
                ImGui::SetCursorPosX(row_x);
            }
            // If 230 px are wanted and 180 are left, the slider gets 180. The floor of 1 matters
            // because ImGui reads a width of 0 as the default and a negative one as a distance
            // from the right edge.
            ImGui::SetNextItemWidth(std::max(1.0f, std::min(want, ImGui::GetContentRegionAvail().x)));
            // The option value arrives as text. Text that does not start with a number becomes 0.
            int v = int(std::strtol(o.value, nullptr, 10));
            ImGui::BeginDisabled(o.disabled != 0);
            const bool changed = ui_audio_buffer_slider("##audio_buffer_ms", &v);
            ImGui::EndDisabled();
            // Stored only on a real change, and never for an option the service reports as
            // disabled, even if the slider were to report one.
            if (changed && !o.disabled) ui_audio_buffer_store(m, f, v);
        } else if (std::strcmp(o.id, "diagnostics") == 0) {
            ui_mod_option_row(m, f, o);
        }
    }
    ImGui::EndDisabled();
    ImGui::TextDisabled("%s", "Applies at next game start.");
    ImGui::PopID();
    return true;
}

// ---- INPUT ----

bool ui_input_visible(const LauncherModel *m) { return launcher_multitap_offered(m); }

void ui_input_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    section_child_begin("input_section");
    launcher_section_header("INPUT", p);
    // The checkbox flips only this copy. The model is then toggled when the two differ, so one
    // click leads to one toggle.
    bool on = launcher_multitap_on(m);
    if (ui_checkbox("Multitap", &on) && on != launcher_multitap_on(m)) launcher_toggle_multitap(m);
    ui_delayed_tooltip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                       "ports. Netplay lobbies with 3 or more players always use multitap.",
                       true);
    // Asked after the checkbox above has been handled, so the analog row is decided on the model
    // as the click left it.
    if (launcher_multitap_active(m)) {
        ImGui::Dummy(ImVec2(0, ui_gap(p) - ImGui::GetStyle().ItemSpacing.y));
        bool analog = launcher_multitap_analog_on(m);
        if (ui_checkbox("Multitap analog (hack)", &analog) && analog != launcher_multitap_analog_on(m))
            launcher_toggle_multitap_analog(m);
        ui_delayed_tooltip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                           "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.",
                           true);
    }
    ui_fit_child_end();
}

// ---- SYSTEM (the BIOS step: shown when the host can use or prepare a
// BIOS other than the bundled one) ----

bool ui_system_visible(const LauncherModel *m) { return launcher_bios_page_visible(m); }

void ui_system_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    section_child_begin("system_section");
    launcher_section_header("SYSTEM", p);
    ImGui::TextColored(ui_col(p, 12), "BIOS");
    ImGui::SameLine();
    // An empty path stands for the bundled BIOS, the same rule the "Use bundled BIOS" button below
    // relies on.
    ImGui::TextUnformatted(m->settings.bios_path[0] ? m->settings.bios_path : "Bundled BIOS");
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ui_col(p, m->bios_ok && !m->bios_error_shown ? 11 : 14), "%s", m->bios_status);
    const bool pending = launcher_bios_prepare_pending(m);
    if (pending)
        ImGui::TextColored(ui_col(p, 12), "%s", "PLAY waits until this BIOS is prepared for this build (once).");
    // The gate text is asked for only while a preparation is pending. A non-null text has two
    // uses: it is shown as the reason, and it disables the prepare button further down.
    const char *gate = pending ? launcher_build_gate_text(m) : nullptr;
    if (gate) ImGui::TextColored(ui_col(p, 14), "%s", gate);
    ImGui::PopTextWrapPos();
    if (pending && launcher_bios_prepare_offered(m)) {
        ImGui::BeginDisabled(gate != nullptr);
        if (ui_button(launcher_bios_prepare_button(m), ImVec2(180, 30), "Prepare BIOS")) launcher_generate(m);
        ImGui::EndDisabled();
        ImGui::SameLine();
    }
    if (ui_button("Browse for BIOS", ImVec2(180, 30), "browse_bios")) launcher_pick_bios(m);
    ImGui::SameLine();
    // Offered while another BIOS is chosen or a refusal is shown.
    ImGui::BeginDisabled(!m->settings.bios_path[0] && !m->bios_error_shown);
    if (ui_button("Use bundled BIOS", ImVec2(180, 30), "use_bundled_bios")) launcher_use_openbios(m);
    ImGui::EndDisabled();
    ui_fit_child_end();
}

// ---- HOTKEYS ----

void ui_hotkeys_page(LauncherModel *m, const ThemePalette *p, LauncherImages *, bool) {
    section_child_begin("hotkeys_section");
    launcher_section_header("HOTKEYS", p);
    // Holds action numbers, of which the first n are valid. Use shown[i] as the index into the
    // bindings, never i itself.
    int shown[LAUNCHER_HOTKEY_ACTIONS];
    int n = ui_hotkeys_shown(m, shown);
    float name_w = 0;
    for (int i = 0; i < n; i++) ui_measure_label(ui_hotkey_action_name(shown[i]), &name_w);
    name_w += 16;
    // The widest key text decides the button width, so "Alt+Return, Ctrl+F"
    // shows whole.
    const LauncherBindingModel &b = m->bindings;
    float key_w = 130;
    // A 180 px key text with 8 px padding needs 180 + 16 + 8 = 204 px. All buttons share the
    // largest width, so the columns line up.
    for (int i = 0; i < n; i++)
        key_w = std::max(key_w, ImGui::CalcTextSize(b.hotkeys[shown[i]]).x + 2 * ImGui::GetStyle().FramePadding.x + 8);
    // With 700 px available, names of 120 px and keys of 204 px, a cell takes 348 px and two
    // columns fit. The lower bound of 1 keeps the table valid in a very narrow panel, and the
    // upper one stops at three.
    int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / (name_w + key_w + 24)), 1, 3);
    ui_hotkey_note_change(m);
    if (ImGui::BeginTable("hk", cols)) {
        for (int i = 0; i < n; i++) {
            int a = shown[i];
            ImGui::TableNextColumn();
            // Every button label ends in the same "##hotkey", and several may read "(unbound)".
            // The action number on the ID stack is what keeps them apart.
            ImGui::PushID(a);
            float x = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(ui_col(p, 12), "%s", ui_hotkey_action_name(a));
            ui_same_line_at(x + name_w);
            // Fixed once per row before the button is drawn. A click changes hotkey_capture
            // further down, and testing the live field at the pops would then unbalance the style
            // stack.
            bool listening = b.hotkey_capture && b.hotkey_index == a;
            const char *text = b.hotkeys[a][0] ? b.hotkeys[a] : "(unbound)";
            // The row being captured is not checked for a clash, since its binding is about to be
            // replaced. From here on -1 means no clash.
            int clash = listening ? -1 : ui_hotkey_conflict(m, a);
            if (listening) ImGui::PushStyleColor(ImGuiCol_Button, ui_col(p, 7));
            if (clash >= 0) ImGui::PushStyleColor(ImGuiCol_Text, ui_col(p, 14));
            std::string label = std::string(listening ? "[ press... ]" : text) + "##hotkey";
            std::string name = std::string("hotkey ") + ui_hotkey_action_name(a);
            bool clicked = ui_button(label.c_str(), ImVec2(key_w, 0), name.c_str());
            // Right-click clears it, as it does a pad binding.
            bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
            if (clash >= 0) ImGui::PopStyleColor();
            if (listening) ImGui::PopStyleColor();
            if (clash >= 0) {
                char tip[96];
                std::snprintf(tip, sizeof tip, "Also assigned to %s", ui_hotkey_action_name(clash));
                launcher_item_tooltip(tip);
            } else if (!listening) {
                launcher_item_tooltip("Click to rebind, right-click to clear");
            }
            if (clicked && a < LAUNCHER_HOTKEY_ACTIONS) {
                // A pad capture in progress is ended first, so that the next key press goes to one
                // capture only.
                m->bindings.capture_active = 0;
                m->bindings.hotkey_capture = 1;
                m->bindings.hotkey_index = a;
            } else if (right && !listening && !b.capture_active && std::strcmp(text, "(unbound)") != 0) {
                // Reached only when no capture is running and the action has a binding, so a
                // right-click during a capture does not clear a row here.
                hotkey_set(&m->bindings, a, 0, 0);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // What the last capture did to another hotkey, until the next one.
    if (m->hotkey_notice[0]) ImGui::TextColored(ui_col(p, 14), "%s", m->hotkey_notice);
    if (b.hotkey_capture) ImGui::TextColored(ui_col(p, 14), "Press a key... (Esc cancels, Backspace or right-click unbinds)");
    ui_fit_child_end();
}

// ---- the view ----

void ui_settings_root(LauncherModel *m, const ThemePalette *p, LauncherImages *img) {
    if (!m || !m->platform) return;
    // The list ends with a null entry and may itself be null, which is why the loops below test
    // both.
    const char *const *list = m->platform->settings_sections;
    float sp = ui_spacing(p);
    float avail = ImGui::GetContentRegionAvail().x;
    // Two columns are used only if each can hold a long label, a 150 px control and three gaps.
    // With a gap of 16 and a 200 px label the limit is 398: 900 px gives columns of 442 and
    // splits, 800 px gives 392 and stays in one column.
    two_columns = (avail - sp) / 2 >= ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * sp;
    float col_w = two_columns ? (avail - sp) / 2 : avail;
    ImVec2 top = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    float left_bottom = top.y, right_bottom = top.y;
    if (const LauncherSection *s = launcher_find_section(m, "video")) {
        ui_fit_child_begin("set_l", col_w, false);
        s->draw(m, p, img, false);
        ui_fit_child_end();
        // Converts the child's lower edge from screen to window coordinates, which SetCursorPos
        // expects. An edge at 640 in a window at 100 that is scrolled by 50 becomes 590. Without
        // the scroll term the layout would shift while scrolling.
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    // The right column (below the left one in one-column mode).
    float rx = two_columns ? top.x + col_w + sp : top.x;
    // In one-column mode the stack starts a gap below the display section, so video has to be
    // drawn first for left_bottom to be known.
    float ry = two_columns ? top.y : left_bottom + sp;
    bool have_audio = false, hotkeys_done = false;
    // Draws one section at the current spot and moves ry below it, so the order of the calls is
    // the order on screen. right_bottom leaves out the trailing gap, which is added once after
    // both columns.
    auto place = [&](const char *child, const LauncherSection *s) {
        ImGui::SetCursorPos(ImVec2(rx, ry));
        ui_fit_child_begin(child, col_w, false);
        s->draw(m, p, img, false);
        ui_fit_child_end();
        ry = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() + sp;
        right_bottom = ry - sp;
    };
    // Audio is placed before the list is walked, so it stands on top of the stack wherever the
    // platform lists it. The loop skips both video and audio to avoid drawing them twice.
    if (const LauncherSection *s = launcher_find_section(m, "audio")) {
        place("set_r", s);
        have_audio = true;
    }
    for (int i = 0; list && list[i]; i++) {
        const char *name = list[i];
        if (std::strcmp(name, "video") == 0 || std::strcmp(name, "audio") == 0) continue;
        const LauncherSection *s = launcher_find_section(m, name);
        // Hotkeys join the right column on this kind of model even if their section is assigned to
        // another column. Other sections need column 1.
        bool psx_hotkeys = std::strcmp(name, "hotkeys") == 0 && launcher_is_psx_model(m);
        if (!s || (s->column != 1 && !psx_hotkeys)) continue;
        // The section name makes each child's id unique, for example "set_r_input". Two children
        // with one id would share their state in ImGui.
        std::string child = std::string("set_r_") + name;
        (void)have_audio;
        place(child.c_str(), s);
        if (std::strcmp(name, "hotkeys") == 0) hotkeys_done = true;
    }
    // Continues below the taller column: with bottoms at 700 and 820 and a gap of 16, the cursor
    // goes to 836.
    ImGui::SetCursorPos(ImVec2(top.x, std::max(left_bottom, right_bottom) + sp));
    bool hotkeys_listed = false;
    for (int i = 0; list && list[i]; i++) hotkeys_listed = hotkeys_listed || std::strcmp(list[i], "hotkeys") == 0;
    // If the platform lists hotkeys but the loop did not place them, they get the full width below
    // both columns. hotkeys_done keeps them from being drawn a second time.
    if (!hotkeys_done && hotkeys_listed) {
        if (const LauncherSection *s = launcher_find_section(m, "hotkeys")) {
            ui_fit_child_begin("set_hotkeys", avail, false);
            s->draw(m, p, img, false);
            ui_fit_child_end();
        }
    }
    ImGui::PopStyleColor();
}
