/*
 * Drives the launcher from a text script, QOB_SCRIPT, whose commands are separated by semicolons.
 * Loading cuts the text into commands; after that each step call runs at most one, found by its
 * prefix in a table that pages can extend. Handlers change the model, call the host's operations,
 * or hold the script back through its `wait` and `next` fields. Steps without a model run only
 * commands marked as model-free, and the others wait for a step that has one. The script ends at
 * "quit" or after its last command, which sets the model's result code.
 */
#include "launcher/script.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/launcher_bindings.h"
#include "launcher/jobs.h"
#include "launcher/model.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "base/env_switch.h"

namespace {

// A prefix that ends in a colon matches the start of a command and the rest is its argument; any
// other must equal the whole command. `model_free` promises that the handler copes with a null
// model.
struct Command {
    const char *prefix;
    bool model_free;
    LauncherScriptHandler handler;
};

// The 23 built-in commands leave 41 places for pages; add() refuses more.
constexpr int kMaxCommands = 64;
// Filled once at first use and by pages at start-up (main thread).
Command table[kMaxCommands];
int table_count = 0;

using A = LauncherScriptAnswer;

// An unknown name leaves the view as it is and reports nothing.
A cmd_view(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    static const struct {
        const char *name;
        int view;
    } views[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"assist_tools", 5}, {"credits", 6},
                 {"mods", 4},      {"netplay_mode", 8}, {"netplay", 3}, {"lobby", 7}};
    for (const auto &v : views) {
        if (std::strcmp(arg, v.name) != 0) continue;
        // The lobby browser opens without a connection attempt of its own.
        if (v.view == 3) m->lobby.lobby_connect_requested = false;
        launcher_set_view(m, v.view);
    }
    return A::done;
}

// Text that is not a number selects index 0, because atoi gives 0 for it.
A cmd_mod_select(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    m->mod_package_selected = std::atoi(arg);
    return A::done;
}

// "resource-import:name:path" imports the player's files at path as the
// selected package's resource `name`, as the Files list would.
A cmd_resource_import(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    // Only the first colon splits, so the path may hold more of them: "disc:/a:b.cue" gives the
    // name "disc" and the path "/a:b.cue".
    const char *colon = std::strchr(arg, ':');
    if (!colon) return A::done;
    const size_t name_length = static_cast<size_t>(colon - arg);
    char name[96];
    // Leaves room for the closing zero: 95 characters fit, and a longer name drops the command
    // instead of being cut to a different one.
    if (name_length >= sizeof name) return A::done;
    std::memcpy(name, arg, name_length);
    name[name_length] = 0;
    // The service and its function are both optional. The package id and version come from the
    // current selection, so "mod-select:" has to run first to import into another package.
    const ModServiceTable *mods = m->host.mod_service;
    ModPackageInfo package{};
    if (!mods || !mods->package_info || !mods->package_info(mods->user, m->mod_package_selected, &package))
        return A::done;
    launcher_start_import_content(m, package.id, package.version, name, colon + 1);
    return A::done;
}

// Clamps to 0..7, so "player:9" selects 7. The tab and the bindings' current player are set
// together, so that captures go to the player on show.
A cmd_player(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    int n = std::atoi(arg);
    m->player_tab = n < 0 ? 0 : n > 7 ? 7 : n;
    m->bindings.current_player = m->player_tab;
    return A::done;
}

A cmd_wait_ready(LauncherScript *s, const LauncherScriptOps *, LauncherModel *m, const char *) {
    if (m->job_running) {
        // launcher_script_run has already moved `next` on, so stepping back makes the next call
        // meet this command again. This step, not the returned answer, is what repeats it, since
        // the runner does not look at the answer.
        s->next--;  // stay on this command
        return A::retry;
    }
    return A::done;
}

// Shared by "capbtn:" (keyboard) and "cappad:" (gamepad). The index must be below the platform's
// control count, at most 24, or 12 when no platform is set; other indexes are ignored.
A capture(LauncherModel *m, const char *arg, bool pad) {
    int n = std::atoi(arg);
    int controls = m->platform ? m->platform->control_count : 12;
    if (controls > 24) controls = 24;
    if (n >= 0 && n < controls) {
        // Set again here because the tab may have changed by other means than "player:".
        m->bindings.current_player = m->player_tab;
        launcher_begin_capture(&m->bindings, n, 0, pad);
    }
    return A::done;
}
A cmd_capbtn(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) { return capture(m, arg, false); }
A cmd_cappad(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) { return capture(m, arg, true); }

A cmd_caphk(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    int n = std::atoi(arg);
    if (n >= 0 && n < 20) {
        // Ends a running control capture first, so that the next key goes to the hotkey alone.
        m->bindings.capture_active = 0;
        m->bindings.hotkey_capture = 1;
        m->bindings.hotkey_index = n;
    }
    return A::done;
}

// "capassist:2,1" captures a gamepad input for shortcut 2, and "capassist:2,0" a key. Both numbers
// are required, and the first must be an existing shortcut.
A cmd_capassist(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    int a = 0, b = 0;
    if (std::sscanf(arg, "%d,%d", &a, &b) == 2 && a >= 0 && a < m->bindings.shortcut_count) {
        // With this flag set, `capture_target` holds a shortcut index instead of a control index.
        m->bindings.shortcut_capture = 1;
        m->bindings.capture_active = 1;
        m->bindings.gamepad_capture = b != 0;
        m->bindings.capture_target = a;
        m->bindings.capture_slot = 0;
    }
    return A::done;
}

// An operation the host does not provide is skipped silently, here and in the handlers below, and
// the script goes on.
A cmd_padbutton(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    int n = std::atoi(arg);
    if (n >= 0 && n <= 31 && ops && ops->pad_button) ops->pad_button(ops->user, n);
    return A::done;
}

A cmd_padaxis(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    int a = 0, v = 0;
    // The value range is that of a signed 16-bit SDL axis, and both ends are allowed. A value
    // outside is dropped, not clamped.
    if (std::sscanf(arg, "%d,%d", &a, &v) == 2 && a >= 0 && a <= 5 && v >= -32768 && v <= 32767 && ops &&
        ops->pad_axis)
        ops->pad_axis(ops->user, a, v);
    return A::done;
}

A cmd_size(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    int w = 0, h = 0;
    // Expects the form "size:1280x720"; a zero or negative side is ignored.
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && ops && ops->size) ops->size(ops->user, w, h);
    return A::done;
}

A cmd_click(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2 && ops && ops->click) ops->click(ops->user, x, y);
    return A::done;
}

A cmd_key(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    // An unknown key is only reported; the script still continues with its next command.
    if (ops && ops->key && !ops->key(ops->user, arg)) std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    return A::done;
}

A cmd_text(LauncherScript *s, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    // Kept in the script itself, so the text stays readable after the command, even when the host
    // has no text operation. It can't contain a semicolon, since that ends a command.
    launcher_copy_text(s->injected, sizeof(s->injected), arg);
    if (ops && ops->text) ops->text(ops->user, s->injected);
    return A::done;
}

// "wait:3" makes the next three calls of launcher_script_run do nothing but count down; the fourth
// runs the next command. Zero, negative or unreadable numbers do not wait.
A cmd_wait(LauncherScript *s, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    int n = std::atoi(arg);
    s->wait = n > 0 ? n : 0;
    return A::done;
}

A cmd_shot(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    if (ops && ops->shot) ops->shot(ops->user, arg);
    return A::done;
}

A cmd_press(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    if (ops && ops->press && !ops->press(ops->user, arg)) std::fprintf(stderr, "[dbg] no control: %s\n", arg);
    return A::done;
}

A cmd_right_press(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    if (ops && ops->right_press && !ops->right_press(ops->user, arg)) std::fprintf(stderr, "[dbg] no control: %s\n", arg);
    return A::done;
}

A cmd_wheel(LauncherScript *, const LauncherScriptOps *ops, LauncherModel *, const char *arg) {
    std::string label = arg;
    // The last comma splits off the count, so a label may hold commas: "wheel:Left, right,-2"
    // turns "Left, right" by -2. Such a label always needs its count. Without any comma the count
    // is 1.
    const size_t comma = label.rfind(',');
    int notches = 1;
    if (comma != std::string::npos) {
        // Read before the resize, which cuts the number off.
        notches = std::atoi(label.c_str() + comma + 1);
        label.resize(comma);
    }
    if (ops && ops->wheel && !ops->wheel(ops->user, label.c_str(), notches))
        std::fprintf(stderr, "[dbg] no control: %s\n", label.c_str());
    return A::done;
}

// "bios:path" chooses a BIOS as the picker's answer would.
A cmd_bios(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    launcher_select_bios(m, arg);
    return A::done;
}

// "mark": the monotonic clock in microseconds on stderr, for timing the
// frames between two marks.
A cmd_mark(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "[dbg] mark %lld\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    return A::done;
}

// Prints the state on a single stderr line, so that a test can search it for a field. The reason
// for not playing is left empty when play is possible.
A cmd_dump(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *) {
    char tip[256], hint[160];
    launcher_play_block_text(m, tip, sizeof(tip));
    launcher_menu_key_hint(m, hint, sizeof hint);
    std::fprintf(stderr,
                 "[dbg] model: view=%d verdict=\"%s\" play=%d tooltip=\"%s\" disc=\"%s\" skip=%d browser=%d "
                 "picker_failed=%d page_error=\"%s\" bios=\"%s\" bios_status=\"%s\" mod_status=\"%s\" "
                 "menu_hint=\"%s\" bios_switch=%d bios_prepare_dialog=%d job=%d\n",
                 m->view, launcher_verdict_text(m, nullptr), launcher_can_play(m) ? 1 : 0,
                 launcher_can_play(m) ? "" : tip, m->content_path, m->settings.skip_launcher,
                 g_launcher_browser.open ? 1 : 0, launcher_native_picker_failed ? 1 : 0, m->page_error,
                 m->settings.bios_path, m->bios_status, m->mod_status, hint, m->bios_switch_pending ? 1 : 0,
                 m->bios_prepare_dialog_open ? 1 : 0, m->job_running ? 1 : 0);
    return A::done;
}

bool builtins_done = false;

// Stores the prefix pointer, not a copy, so the text must live as long as the table. Refused are
// an empty or null prefix, a null handler, a prefix already present, and anything beyond the
// table's size.
bool add(const char *prefix, bool model_free, LauncherScriptHandler handler) {
    if (!prefix || !prefix[0] || !handler || table_count >= kMaxCommands) return false;
    for (int i = 0; i < table_count; i++)
        if (std::strcmp(table[i].prefix, prefix) == 0) return false;
    table[table_count++] = {prefix, model_free, handler};
    return true;
}

// Runs on the first lookup or registration, whichever comes first; the flag keeps later calls from
// trying to add everything again.
void builtins() {
    if (builtins_done) return;
    builtins_done = true;
    add("view:", false, cmd_view);
    add("wait-ready", false, cmd_wait_ready);
    add("mod-select:", false, cmd_mod_select);
    add("resource-import:", false, cmd_resource_import);
    add("player:", false, cmd_player);
    add("capbtn:", false, cmd_capbtn);
    add("cappad:", false, cmd_cappad);
    add("padbutton:", false, cmd_padbutton);
    add("padaxis:", false, cmd_padaxis);
    add("caphk:", false, cmd_caphk);
    add("capassist:", false, cmd_capassist);
    add("size:", true, cmd_size);
    add("click:", true, cmd_click);
    add("key:", true, cmd_key);
    add("text:", true, cmd_text);
    add("wait:", true, cmd_wait);
    add("shot:", true, cmd_shot);
    add("press:", true, cmd_press);
    add("wheel:", true, cmd_wheel);
    add("rpress:", true, cmd_right_press);
    add("mark", true, cmd_mark);
    add("dump", false, cmd_dump);
    add("bios:", false, cmd_bios);
}

// The first match wins, so an added prefix that begins with an earlier colon prefix is never
// reached: "view:" would take "view:x:1" too. "mark" has no colon and does not match "marker".
const Command *find_command(const char *cmd) {
    builtins();
    for (int i = 0; i < table_count; i++) {
        const char *p = table[i].prefix;
        size_t n = std::strlen(p);
        bool whole = n == 0 || p[n - 1] != ':';
        if (whole ? std::strcmp(cmd, p) == 0 : std::strncmp(cmd, p, n) == 0) return &table[i];
    }
    return nullptr;
}

}  // namespace

bool launcher_script_register(const char *prefix, bool model_free, LauncherScriptHandler handler) {
    builtins();  // the built-in commands keep their places ahead of added ones
    return add(prefix, model_free, handler);
}

void launcher_script_load_text(LauncherScript *s, const char *text) {
    if (!s) return;
    // Clears by bytes, so the struct must keep to plain members that own nothing.
    std::memset(s, 0, sizeof(*s));
    if (!text) return;
    launcher_copy_text(s->text, sizeof(s->text), text);
    // Cuts the copy in place, and `commands` points into it, so a loaded script must not be copied
    // or moved. Empty pieces and leading spaces are skipped: "wait:3;; mark;" gives "wait:3" and
    // "mark". Trailing spaces stay part of the command. Pieces beyond LAUNCHER_SCRIPT_COMMANDS are
    // dropped.
    char *p = s->text;
    while (*p && s->count < LAUNCHER_SCRIPT_COMMANDS) {
        char *end = std::strchr(p, ';');
        if (end) *end = 0;
        while (*p == ' ') p++;
        if (*p) s->commands[s->count++] = p;
        if (!end) break;
        p = end + 1;
    }
    // An empty script stays inactive and so never reports an end, which would otherwise set the
    // result code at the first step.
    s->script_active = s->count > 0;
}

void launcher_script_load(LauncherScript *s) {
    launcher_script_load_text(s, env_raw("QOB_SCRIPT"));
    if (s && s->script_active) std::fprintf(stderr, "[dbg] script: %d commands\n", s->count);
}

// True means that the script has ended; false covers running, waiting and no script at all.
bool launcher_script_run(LauncherScript *s, const LauncherScriptOps *ops, LauncherModel *model) {
    if (!s || !s->script_active) return false;
    // Once a result is set, nothing more runs on that model.
    if (model && model->result_code) return false;
    // Counted before the end is tested, so a wait at the end of a script still takes its full
    // number of calls.
    if (s->wait > 0) {
        s->wait--;
        return false;
    }
    if (s->next >= s->count) return true;
    const char *cmd = s->commands[s->next];
    // Handled here and not in the table, so it works without a model too. Moving `next` to the end
    // makes it hold for later calls.
    if (std::strcmp(cmd, "quit") == 0) {
        s->next = s->count;
        return true;
    }
    const Command *c = find_command(cmd);
    // Returns before `next` moves, so the command is kept and tried again. An unknown command
    // waits here as well and is reported once a model is present.
    if (!model && (!c || !c->model_free)) return false;  // waits for a frame with a model
    // Moves on before the handler runs, which lets "wait-ready" step back to itself.
    s->next++;
    if (!c) {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
        return false;
    }
    // The argument is what follows the prefix: "3" for "wait:3", and an empty string for a command
    // such as "mark".
    c->handler(s, ops, model, cmd + std::strlen(c->prefix));
    return false;
}

// With a model, true comes once: the result code set here makes later calls return false.
bool launcher_script_step(LauncherScript *s, const LauncherScriptOps *ops, LauncherModel *model) {
    bool finished = launcher_script_run(s, ops, model);
    if (finished && model) model->result_code = 2;
    return finished;
}

// For frames without a model. No result code can be set here, so the caller has to act on a true
// answer itself; it repeats on each further call.
bool launcher_script_step_idle(LauncherScript *s, const LauncherScriptOps *ops) {
    return launcher_script_run(s, ops, nullptr);
}
