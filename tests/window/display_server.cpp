// Xvfb, background children and picture helpers for the window tests.
#include "tests/window/display_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;
extern char **environ;

namespace {

// Builds the null-terminated pointer array that the exec family expects. The pointers borrow the
// strings' storage, so `v` must outlive the result and stay unchanged while it is in use.
std::vector<char *> c_strings(const std::vector<std::string> &v) {
    std::vector<char *> out;
    for (const std::string &s : v) out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts a program found through PATH with stdin on /dev/null; an empty output path sends that
// stream to /dev/null too. Returns the process id, which the caller must reap, or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &cwd,
            const fs::path &out_file, const fs::path &err_file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out = out_file.empty() ? "/dev/null" : out_file.string();
    std::string err = err_file.empty() ? "/dev/null" : err_file.string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths above are resolved
    // in the test's own folder, before the child changes to `cwd`.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signal blocked and every signal at its default action, whatever the
    // test process has set for itself. Otherwise an ignored or blocked SIGTERM would be inherited.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> a = c_strings(argv), e = c_strings(env);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, so zero is the success case.
    int rc = posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void display_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads four bytes with the highest first: 00 00 01 02 gives 258. The casts to uint8_t stop bytes
// above 0x7F from being sign-extended. The caller checks that off + 3 lies inside the text.
uint32_t be32(const std::string &d, size_t off) {
    return uint32_t(uint8_t(d[off])) << 24 | uint32_t(uint8_t(d[off + 1])) << 16 | uint32_t(uint8_t(d[off + 2])) << 8 |
           uint8_t(d[off + 3]);
}

// Walks the window tree depth first, a window before its children, and skips windows without a
// name. Names and child lists belong to Xlib's allocator and go back through XFree.
void collect_titles(Display *dpy, Window w, std::vector<std::string> *out) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        out->push_back(name);
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; i++) collect_titles(dpy, children[i], out);
        if (children) XFree(children);
    }
}

// Same walk as collect_titles, but it stops at the first exact match; 0 means none. The name is
// freed before the match is acted on, so no path leaks it.
Window find_titled(Display *dpy, Window w, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; i++) found = find_titled(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

Xvfb::Xvfb(const char *screen) {
    // Xvfb chooses a free display number itself and writes it to the pipe
    // once it accepts connections; it dies with this process, so a test
    // that is killed leaves no server behind.
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe";
        return;
    }
    // The descriptor number goes to Xvfb as text. pipe() leaves both ends open across exec, so the
    // number is still valid there.
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                  "-noreset"};
    // Arguments and environment are built before the fork, so the child need not allocate memory;
    // another thread could have held the allocator's lock at the moment of the fork.
    std::vector<std::string> env = child_environment({});
    std::vector<char *> a = c_strings(args), e = c_strings(env);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The death signal covers only what happens after this call, so the parent is checked
        // next: if it ended in between, getppid() no longer matches. Linux ties the signal to the
        // thread that forked, so the server should be started from a thread that outlives it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvpe(a[0], a.data(), e.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which must
        // not run twice.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies gives end of file on the pipe, and
    // the loop below ends early instead of using up its time.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        why_ = "fork failed";
        return;
    }
    // Recorded before the wait, so the destructor stops and reaps the server even when it does not
    // become ready.
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // At most 150 polls of up to 100 ms each, about 15 seconds. The number may arrive in pieces,
    // so the text is gathered until its newline.
    for (int waited = 0; waited < 15000; waited += 100) {
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    close(fds[0]);
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))) {
        why_ = "Xvfb did not start (is it installed?)";
        return;
    }
    // stoi stops at the newline: "99\n" gives 99, which display() turns into ":99".
    number_ = std::stoi(number);
    ready_ = true;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        // SIGTERM lets the server tidy up its own lock and socket files. It gets 100 checks 20 ms
        // apart, about two seconds, before it is killed.
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            display_sleep_ms(20);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &cwd,
             const fs::path &out_file, const fs::path &err_file)
    : out_file_(out_file), err_file_(err_file) {
    pid_ = spawn(argv, env, cwd, out_file, err_file);
}

Child::~Child() {
    // Once a child has been reaped its process id may be given to another process, so `reaped_`
    // guards each kill in this class.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Also collects the exit status: the first call after the child ends reaps it and stores the
// status that wait() decodes. waitpid gives 0 while the child is still alive.
bool Child::running() {
    if (pid_ <= 0 || reaped_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

bool Child::wait_for_output(const std::string &text, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (out().find(text) != std::string::npos) return true;
        // The child may have written the text and ended between the search above and this test, so
        // the file is read once more before giving up.
        if (!running()) return out().find(text) != std::string::npos;
        display_sleep_ms(20);
    }
    return false;
}

void Child::signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// A child that ended keeps its status in `status_`, so a second call returns the same code. One
// that did not start leaves it at -1, which does not decode as a normal exit.
int Child::wait(int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms && running(); waited += 20) display_sleep_ms(20);
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Rereads the whole file on each call, so a caller sees what the child has written so far. Text
// still held in the child's own buffers is not there yet, and a file that cannot be opened reads
// as empty.
std::string Child::out() const { return slurp(out_file_); }
std::string Child::err() const { return slurp(err_file_); }

// Blocking counterpart of Child, with all output discarded. A tool ended by a signal or killed at
// the timeout also gives -1.
int run_tool(const std::vector<std::string> &argv, const std::vector<std::string> &env, int timeout_ms) {
    pid_t pid = spawn(argv, env, {}, {}, {});
    if (pid <= 0) return -1;
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        display_sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<std::string> child_environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        // This filter applies to inherited variables only; `extra` is appended afterwards, so a
        // test can still pass its own DISPLAY or PSX_ values.
        if (!std::strncmp(*e, "PSX_", 4) || !std::strncmp(*e, "DISPLAY=", 8) || !std::strncmp(*e, "WAYLAND_", 8) ||
            !std::strncmp(*e, "SDL_", 4) || !std::strncmp(*e, "XAUTHORITY=", 11))
            continue;
        // A variable the caller sets (HOME, say) is not inherited as well.
        const char *eq = std::strchr(*e, '=');
        // The length includes the equals sign, so "HOME=/root" compares 5 characters, and an entry
        // "HOME=/tmp" in `extra` replaces it while "HOMEDIR=/tmp" does not.
        const size_t name = eq ? size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string &kv : extra) replaced |= kv.size() >= name && !std::strncmp(kv.c_str(), *e, name);
        if (replaced) continue;
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    // The launcher window stays shut unless a test asks for it.
    bool with_launcher = false;
    for (const std::string &kv : extra) with_launcher |= kv == "QV_WITH_LAUNCHER=1";
    if (!with_launcher) env.emplace_back("PSX_NO_LAUNCHER=1");
    return env;
}

// Leaves `out` untouched on failure. The decoder's buffer is copied into the picture and then
// freed.
bool load_png(const fs::path &path, Picture *out) {
    int w = 0, h = 0, n = 0;
    stbi_uc *data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    out->width = w;
    out->height = h;
    out->rgb.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return true;
}

bool save_png(const fs::path &path, const Picture &p) {
    return stbi_write_png(path.c_str(), p.width, p.height, 3, p.rgb.data(), p.width * 3) != 0;
}

bool load_xwd(const fs::path &path, Picture *out, std::string *why) {
    std::string d = slurp(path);
    // The fields read below reach byte 79, so this check must come before the first be32 call.
    if (d.size() < 100) {
        *why = "short file";
        return false;
    }
    uint32_t header = be32(d, 0), version = be32(d, 4), format = be32(d, 8), w = be32(d, 16), h = be32(d, 20);
    uint32_t byte_order = be32(d, 28), bpp = be32(d, 44), bpl = be32(d, 48), red = be32(d, 56), green = be32(d, 60),
             blue = be32(d, 64), ncolors = be32(d, 76);
    // The pixel loop reads four bytes per pixel, so other depths are refused. The cap of 8192 also
    // keeps w * 4 and the output size small enough not to overflow.
    if (version != 7 || format != 2 || bpp != 32 || w == 0 || h == 0 || w > 8192 || h > 8192) {
        *why = "unexpected xwd layout";
        return false;
    }
    // The colour table lies between the header and the pixels, 12 bytes per entry: a 107-byte
    // header with 256 colours puts the first pixel at 107 + 3072 = 3179.
    size_t pixels = size_t(header) + size_t(ncolors) * 12;
    // Rows may be padded, so `bpl` can exceed w * 4 but must not be less; rows are stepped by
    // `bpl` in the loop below.
    if (d.size() < pixels + size_t(bpl) * h || bpl < w * 4) {
        *why = "truncated image";
        return false;
    }
    // Counts the zero bits below a mask: 0x00FF0000 gives 16. A zero mask gives 0, and testing
    // `mask` first keeps the loop from running forever on it.
    auto shift_of = [](uint32_t mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, s++;
        return s;
    };
    out->width = int(w);
    out->height = int(h);
    out->rgb.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(d.data()) + pixels + size_t(y) * bpl + x * 4;
            // Byte order 0 means lowest byte first: 56 34 12 00 becomes 0x00123456. With a red
            // mask of 0x00FF0000 the red value is then 0x12.
            uint32_t v = byte_order == 0 ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                         : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            uint8_t *o = &out->rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t((v & red) >> shift_of(red));
            o[1] = uint8_t((v & green) >> shift_of(green));
            o[2] = uint8_t((v & blue) >> shift_of(blue));
        }
    return true;
}

// Each output pixel takes its source by whole division: with fx = 3, columns 0 to 2 copy source
// column 0 and columns 3 to 5 copy column 1. Both factors must be at least 1.
Picture scale_picture(const Picture &p, int fx, int fy) {
    Picture s;
    s.width = p.width * fx;
    s.height = p.height * fy;
    s.rgb.resize(size_t(s.width) * s.height * 3);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            std::memcpy(&s.rgb[(size_t(y) * s.width + x) * 3], &p.rgb[(size_t(y / fy) * p.width + x / fx) * 3], 3);
    return s;
}

// Pictures of different sizes give the largest size_t value, so a test for zero still fails. The
// first difference is found row by row from the top; both position pointers may be null and are
// left unwritten when nothing differs.
size_t count_differences(const Picture &a, const Picture &b, int *first_x, int *first_y) {
    if (a.width != b.width || a.height != b.height) return size_t(-1);
    size_t n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (a.at(x, y) != b.at(x, y)) {
                if (n == 0) {
                    if (first_x) *first_x = x;
                    if (first_y) *first_y = y;
                }
                n++;
            }
    return n;
}

std::vector<std::string> x_window_titles(const std::string &display) {
    std::vector<std::string> titles;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return titles;
    collect_titles(dpy, DefaultRootWindow(dpy), &titles);
    XCloseDisplay(dpy);
    return titles;
}

// True means that the window was found and the request sent, not that it has closed; the program
// decides what to do with the request, so the caller waits for the effect itself.
bool x_close_window(const std::string &display, const std::string &title) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    Window w = find_titled(dpy, DefaultRootWindow(dpy), title);
    if (w) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, which is how a window manager sends this message.
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return w != 0;
}

bool wait_for_file(const fs::path &path, int timeout_ms, int settle_ms) {
    for (int w = 0; w <= timeout_ms; w += 20) {
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) {
            // The settling time comes on top of `timeout_ms`, so a file that appears at the last
            // check still gets it in full.
            std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
