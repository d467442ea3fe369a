// Host globals whose start values other code relies on before main runs.
// (The other start values live with their owners: the forced pad mode in
// the mod session, the default controller profile in the gamepad mapping,
// the texture dump's name counter in the dump writer.)
#pragma once

// Product name used in user-facing texts.
extern const char host_product_name[];

// Set by the command line: no window at all / a window that is never shown.
// Both suppress message boxes and file prompts.
extern bool host_headless;
extern bool host_hidden_window;
