// The launcher's test script: QOB_SCRIPT holds commands separated by ';',
// run one per frame after the frame is drawn and before it is shown. It
// switches views, injects keys, clicks, text and gamepad input, starts
// binding captures, takes screenshots and finally closes the launcher.
//
// Commands are looked up in a table of prefixes; pages add their own with
// launcher_script_register. Besides the commands every page relies on,
// "press:" label clicks a control by its label, "rpress:" label
// right-clicks it, "wheel:" label,notches
// turns the mouse wheel over one, "mark" prints the clock (for timing
// frames), and "dump" writes one line
// of the model's state ("[dbg] model: ...") for tests to read.
#pragma once
#include "launcher/launcher_types.h"

constexpr int LAUNCHER_SCRIPT_TEXT = 2048;
constexpr int LAUNCHER_SCRIPT_COMMANDS = 64;

struct LauncherScript {
    char text[LAUNCHER_SCRIPT_TEXT];
    const char *commands[LAUNCHER_SCRIPT_COMMANDS];
    int count;
    bool script_active;  // at least one command
    int next;
    int wait;
    char injected[256];
};

// What the script asks of the window (SDL events, the window size, the
// screenshot); every entry may be null.
struct LauncherScriptOps {
    void *user;
    bool (*key)(void *user, const char *name);  // false: SDL knows no such key
    void (*click)(void *user, float x, float y);
    void (*text)(void *user, const char *text);
    void (*pad_button)(void *user, int button);
    void (*pad_axis)(void *user, int axis, int value);
    void (*size)(void *user, int width, int height);
    bool (*shot)(void *user, const char *path);
    // Clicks the middle of the control drawn last frame with this label;
    // false when no such control was drawn.
    bool (*press)(void *user, const char *label);
    // Turns the mouse wheel by `notches` (positive: down the page) over the
    // middle of the control drawn last frame with this label; false when
    // no such control was drawn.
    bool (*wheel)(void *user, const char *label, int notches);
    // Right-clicks the middle of the control drawn last frame with this
    // label; false when no such control was drawn.
    bool (*right_press)(void *user, const char *label);
};

enum class LauncherScriptAnswer { done, retry };

// One command handler: `arg` is the text after the prefix; `model` is null
// on model-free steps (only handlers marked model-free run then).
using LauncherScriptHandler = LauncherScriptAnswer (*)(LauncherScript *script, const LauncherScriptOps *ops,
                                                       LauncherModel *model, const char *arg);

// Adds a command (prefix matched exactly and case-sensitively; a prefix
// without a trailing ':' must match the whole command). False when the
// table is full or the prefix is already taken.
bool launcher_script_register(const char *prefix, bool model_free, LauncherScriptHandler handler);

// Splits `text` (null: inactive) into the script.
void launcher_script_load_text(LauncherScript *script, const char *text);
// The process's script from QOB_SCRIPT; says the count on stderr.
void launcher_script_load(LauncherScript *script);
// Runs the next due command; true when the script has finished (every
// command ran, or "quit").
bool launcher_script_run(LauncherScript *script, const LauncherScriptOps *ops, LauncherModel *model);
// With a model: a finished script sets result_code 2.
bool launcher_script_step(LauncherScript *script, const LauncherScriptOps *ops, LauncherModel *model);
// The step while a setup job runs: only the model-free commands run, the
// others wait for a frame with a model.
bool launcher_script_step_idle(LauncherScript *script, const LauncherScriptOps *ops);
