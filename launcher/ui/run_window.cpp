/*
 * Runs the launcher from the host's call to its answer: a self-test or a ready netplay match is
 * answered without a window, otherwise the window opens, a model is filled from the settings and
 * the host record, and the frame loop gets both. The loop's number then decides which
 * LauncherResult goes back and whether a disc path is written. The path of a build to restart
 * travels separately, through a static buffer that launcher_relaunch_path exposes and that
 * run_window empties first.
 */
#include "launcher/ui/run_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "input/launcher_bindings.h"
#include "launcher/boot_timing.h"
#include "launcher/content.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/netplay_handoff.h"
#include "launcher/palette.h"
#include "launcher/picker.h"
#include "launcher/ui/window.h"
#include "launcher/window_file.h"
#include "base/env_switch.h"

namespace {
char relaunch_path[512];
}

const char *launcher_relaunch_path() { return relaunch_path; }

bool launcher_picker_selftest() {
    const char *v = env_raw("KAVREL_UI_PICKER_SELFTEST");
    // Unset, empty, "0" and "false" all mean off. The comparison is exact, so "FALSE" or "no" runs
    // the test.
    if (!v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
    std::printf("[picker-selftest] native_available=%d\n", 1);
    LauncherPickRequest r;
    r.title = "Select game file";
    std::string out;
    int result = launcher_native_open_file(r, &out) == 1 ? 1 : 0;
    if (!result) out.clear();
    if (out.size() > 4095) out.resize(4095);
    std::printf("[picker-selftest] result=%d path=[%s]\n", result, out.c_str());
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    return true;
}

int run_window(const char *title, LauncherSettings *settings, const LauncherHostConfig *host, const char *,
               const char *disc_path, char *disc_out, size_t disc_out_size) {
    relaunch_path[0] = 0;
    if (launcher_picker_selftest()) return LAUNCHER_RESULT_NOT_RUN;
    // A match negotiated outside: answered before any window opens.
    int handoff = LAUNCHER_RESULT_CLOSED;
    if (ui_netplay_handoff(settings, host, disc_path, disc_out, disc_out_size, &handoff)) return handoff;
    boot_timing_mark("vek:run_window:enter");
    int lw = LAUNCHER_DEFAULT_WIDTH, lh = LAUNCHER_DEFAULT_HEIGHT;
    // Without a host the path stays empty, and that same emptiness later skips writing the size
    // back.
    std::string size_file = host ? launcher_window_file_path(host->config_ini_path) : std::string();
    launcher_window_file_read(size_file, &lw, &lh);

    LauncherWindow win;
    if (!platform_open(&win, title ? title : "Launcher", lw, lh)) return LAUNCHER_RESULT_NOT_RUN;
    if (host) launcher_set_window_icon(&win, host->window_icon_path);

    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, host, disc_path);
    bindings_load_all(&model->bindings, host ? host->config_ini_path : nullptr, host ? host->keybinds_ini_path : nullptr);
    launcher_bindings_push(model.get());
    boot_timing_mark("vek:model+binds_ready");
    ThemePalette palette;
    ui_theme_palette(&palette, host ? host->platform_key : nullptr);

    int result = backend_run(&win, model.get(), &palette);
    if (!size_file.empty()) launcher_window_file_write(size_file, win.logical_width, win.logical_height);
    launcher_window_close(&win);
    boot_timing_mark("vek:platform_closed");
    // A handoff returns before launcher_model_save, so the caller's settings block is not updated
    // from the model.
    if (model->regional_handoff) return LAUNCHER_RESULT_HANDOFF;
    launcher_model_save(model.get(), settings);
    if (result != 1 && result != 3) {
        // Zeroed after launcher_model_save, so that nothing the save puts there survives a close.
        if (settings) std::memset(&settings->netplay_launch, 0, sizeof(settings->netplay_launch));
        return LAUNCHER_RESULT_CLOSED;
    }
    if (disc_out && disc_out_size) {
        const char *chosen = launcher_play_content_path(model.get());
        // The model's choice wins, then the caller's disc_path, then an empty string.
        launcher_copy_text(disc_out, disc_out_size, chosen[0] ? chosen : disc_path ? disc_path : "");
    }
    if (result == 3) {
        // With no build output the buffer keeps the empty string set on entry.
        if (model->build_output_path[0]) launcher_copy_text(relaunch_path, sizeof(relaunch_path), model->build_output_path);
        return LAUNCHER_RESULT_RELAUNCH;
    }
    return LAUNCHER_RESULT_PLAY;
}
