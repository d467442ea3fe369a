// The process's own argument vector, recorded first thing in main, for the
// installation-folder fallback (argv[0]) and for relaunching.
#pragma once
#include <string>
#include <vector>

void host_record_command_line(int argc, char **argv);
const std::vector<std::string> &host_command_line();
// argv[0] as recorded, or null before recording / when absent.
const char *host_argv0();

// Replaces the process with a fresh start of the same program and the
// recorded arguments (the AppImage file itself when running from one).
// Called after the orderly shutdown. Returns only on failure, with the
// reason in `error`.
bool host_relaunch(std::string *error);
// The same with further arguments appended (each once: one already on the
// recorded command line is not repeated).
bool host_relaunch_with(const std::vector<std::string> &extra, std::string *error);
