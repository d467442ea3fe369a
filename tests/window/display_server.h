// A private X server for whole-program window tests: Xvfb on a free display
// number, started and stopped by the test; and a child run of the
// executable in the background whose output lands in files that the test
// can watch while it runs.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class Xvfb {
public:
    // Starts Xvfb with one 1024 x 768 x 24 screen; ok() says whether it came up.
    // A server with one screen of `screen` (width x height x depth).
    explicit Xvfb(const char *screen = "1024x768x24");
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool ok() const { return ready_; }
    std::string display() const { return ":" + std::to_string(number_); }
    const std::string &why() const { return why_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
    bool ready_ = false;
    std::string why_;
};

// Runs a program with an argument vector and a full environment, stdout and
// stderr into files; the caller polls, signals and waits.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::filesystem::path &cwd, const std::filesystem::path &out_file,
          const std::filesystem::path &err_file);
    ~Child();  // kills a child that is still running
    bool started() const { return pid_ > 0; }
    // Waits until stdout holds `text` (true) or the time runs out or the
    // child ends (false).
    bool wait_for_output(const std::string &text, int timeout_ms);
    void signal(int sig);
    // Waits for the end; the exit code, or -1 when it did not exit normally
    // within the time (it is then killed).
    int wait(int timeout_ms);
    bool running();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::filesystem::path out_file_, err_file_;
};

// Runs a tool to its end (argument vector, no shell); its exit code, -1 when
// it could not run.
int run_tool(const std::vector<std::string> &argv, const std::vector<std::string> &env, int timeout_ms);

// The environment of this process without PSX_ switches and display
// variables, plus `extra` ("NAME=value"), plus PSX_NO_LAUNCHER=1 unless
// `extra` holds "QV_WITH_LAUNCHER=1".
std::vector<std::string> child_environment(const std::vector<std::string> &extra);

// Waits up to `timeout_ms` for `path` to exist with some bytes in it, then
// `settle_ms` more, since the writer closes the file right after its last byte.
bool wait_for_file(const std::filesystem::path &path, int timeout_ms, int settle_ms = 50);

// An RGB picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};
bool load_png(const std::filesystem::path &path, Picture *out);
bool save_png(const std::filesystem::path &path, const Picture &p);
// An X window dump (xwd) of a 24-bit TrueColor window.
bool load_xwd(const std::filesystem::path &path, Picture *out, std::string *why);
// Nearest-neighbour scale by whole factors.
Picture scale_picture(const Picture &p, int fx, int fy);
// Pixels that differ, and the first one that does.
size_t count_differences(const Picture &a, const Picture &b, int *first_x, int *first_y);

// Sends the window manager's close request (WM_DELETE_WINDOW) to the
// top-level window titled `title` on `display`; false when no such window.
bool x_close_window(const std::string &display, const std::string &title);
// The titles of every window on `display` that has one (empty when the
// display cannot be opened).
std::vector<std::string> x_window_titles(const std::string &display);
