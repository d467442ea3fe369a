#include "base/command_line.h"

#include "platform/exe_path.h"
#include "platform/process.h"
#include "base/env_switch.h"

#include <cstdlib>

static std::vector<std::string> g_args;

void host_record_command_line(int argc, char **argv) {
    g_args.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        g_args.emplace_back(argv[i]);
}

const std::vector<std::string> &host_command_line() { return g_args; }

const char *host_argv0() { return g_args.empty() ? nullptr : g_args[0].c_str(); }

bool host_relaunch(std::string *error) { return host_relaunch_with({}, error); }

bool host_relaunch_with(const std::vector<std::string> &extra, std::string *error) {
    std::filesystem::path exe;
    if (!platform_exe_path(exe)) {
        if (error)
            *error = "the executable's path cannot be read";
        return false;
    }
    if (platform_running_from_appimage(exe))
        exe = env_raw("APPIMAGE");
    std::vector<std::string> argv = g_args;
    if (argv.empty())
        argv.push_back(exe.string());
    for (const std::string &a : extra) {
        bool present = false;
        for (size_t i = 1; i < argv.size() && !present; ++i)
            present = argv[i] == a;
        if (!present)
            argv.push_back(a);
    }
    return platform_exec(exe, argv, error);
}
