#include "platform/process.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

extern char **environ;

namespace {

std::mutex g_live_mutex;
std::unordered_set<pid_t> g_live_groups;

void live_add(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live_groups.insert(pid);
}

void live_remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live_groups.erase(pid);
}

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ok = false;
    bool attr_ok = false;
    ~SpawnSetup() {
        if (actions_ok)
            posix_spawn_file_actions_destroy(&actions);
        if (attr_ok)
            posix_spawnattr_destroy(&attr);
    }
};

// Starts the child with fork and exec so it can ask the kernel to kill it
// when its parent ends (posix_spawn has no such attribute). Between fork and
// exec the child only makes async-signal-safe calls. The same set-up as the
// spawn path: own process group, default signals, an empty mask, stdin from
// /dev/null, stdout and stderr to the given pipe ends or /dev/null. An exec
// that fails sends its errno back through a close-on-exec pipe. Returns 0
// or the error number.
int start_bound_child(char *const *args, char *const *env, const PlatformProcessOptions &opt, int out_fd, int err_fd,
                      pid_t *pid_out) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) return errno;
    const pid_t parent = getpid();
    const bool search = std::strchr(args[0], '/') == nullptr;
    const char *cwd = opt.cwd.empty() ? nullptr : opt.cwd.c_str();
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(status[0]);
        close(status[1]);
        return e;
    }
    if (pid == 0) {
        int e = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
        // The parent may have ended before the request above took hold.
        if (!e && getppid() != parent) _exit(127);
        if (!e && setpgid(0, 0) != 0) e = errno;
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; !e && sig < NSIG; sig++)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        if (!e) sigprocmask(SIG_SETMASK, &empty, nullptr);
        const int null_in = e ? -1 : open("/dev/null", O_RDONLY);
        const int null_out = e ? -1 : open("/dev/null", O_WRONLY);
        if (!e && (null_in < 0 || null_out < 0)) e = errno;
        if (!e && dup2(null_in, 0) < 0) e = errno;
        if (!e && dup2(out_fd >= 0 ? out_fd : null_out, 1) < 0) e = errno;
        if (!e && dup2(err_fd >= 0 ? err_fd : null_out, 2) < 0) e = errno;
        if (!e && cwd && chdir(cwd) != 0) e = errno;
        if (!e) {
            if (search) execvpe(args[0], args, env);
            else execve(args[0], args, env);
            e = errno;
        }
        ssize_t ignored = write(status[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(status[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = read(status[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n == ssize_t(sizeof child_error)) {
        waitpid(pid, nullptr, 0);
        return child_error ? child_error : ECHILD;
    }
    // The status pipe closed on exec: the child is in its own group by now.
    *pid_out = pid;
    return 0;
}

} // namespace

bool platform_process_start(const std::vector<std::string> &argv, PlatformProcess &proc,
                            std::string *error, const PlatformProcessOptions &opt) {
    auto fail = [&](const char *what, int err) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(err);
        return false;
    };
    proc = PlatformProcess{};
    if (argv.empty() || argv[0].empty()) {
        if (error)
            *error = "no program given";
        return false;
    }

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_pipes = [&] {
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        close_fd(err_pipe[0]);
        close_fd(err_pipe[1]);
    };
    if (opt.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)
        return fail("pipe", errno);
    if (opt.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        close_pipes();
        return fail("pipe", e);
    }

    SpawnSetup s;
    int rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) {
        close_pipes();
        return fail("posix_spawn_file_actions_init", rc);
    }
    s.actions_ok = true;
    rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) {
        close_pipes();
        return fail("posix_spawnattr_init", rc);
    }
    s.attr_ok = true;

    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (opt.capture_stdout)
        posix_spawn_file_actions_adddup2(&s.actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (opt.capture_stderr)
        posix_spawn_file_actions_adddup2(&s.actions, err_pipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!opt.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, opt.cwd.c_str());

    // Own process group; default dispositions and an empty mask, since
    // ignored signals would otherwise carry over into the child.
    sigset_t defaults, empty;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&empty);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setsigmask(&s.attr, &empty);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                          POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // The child's environment: the caller's, minus the names the options
    // set, followed by the options' entries.
    std::vector<char *> envp;
    if (!opt.env.empty()) {
        for (char **e = environ; e && *e; ++e) {
            const char *eq = std::strchr(*e, '=');
            const size_t name_len = eq ? size_t(eq - *e) : std::strlen(*e);
            bool replaced = false;
            for (const auto &kv : opt.env)
                if (kv.size() > name_len && kv[name_len] == '=' && kv.compare(0, name_len, *e, name_len) == 0)
                    replaced = true;
            if (!replaced)
                envp.push_back(*e);
        }
        for (const auto &kv : opt.env)
            envp.push_back(const_cast<char *>(kv.c_str()));
        envp.push_back(nullptr);
    }
    char **child_env = opt.env.empty() ? environ : envp.data();

    pid_t pid = -1;
    if (opt.die_with_parent)
        rc = start_bound_child(args.data(), child_env, opt, out_pipe[1], err_pipe[1], &pid);
    else if (argv[0].find('/') != std::string::npos)
        rc = posix_spawn(&pid, args[0], &s.actions, &s.attr, args.data(), child_env);
    else
        rc = posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), child_env);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_pipes();
        return fail(argv[0].c_str(), rc);
    }
    live_add(pid);
    proc.pid = pid;
    proc.out_fd = out_pipe[0];
    proc.err_fd = err_pipe[0];
    return true;
}

void platform_process_kill(const PlatformProcess &proc) {
    if (proc.pid > 0)
        kill(-proc.pid, SIGKILL);
}

void platform_process_kill_all() {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    for (pid_t pid : g_live_groups)
        kill(-pid, SIGKILL);
}

void platform_process_finish(PlatformProcess &proc, PlatformProcessResult &res,
                             int64_t timeout_ms) {
    res.started = proc.pid > 0;
    if (!res.started)
        return;
    const int64_t deadline =
        timeout_ms > 0 ? platform_clock_ns() + timeout_ms * 1000000 : INT64_MAX;
    char buf[65536];
    while (proc.out_fd >= 0 || proc.err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (proc.out_fd >= 0)
            fds[n++] = {proc.out_fd, POLLIN, 0};
        if (proc.err_fd >= 0)
            fds[n++] = {proc.err_fd, POLLIN, 0};
        int wait_ms = -1;
        if (deadline != INT64_MAX) {
            int64_t left = deadline - platform_clock_ns();
            if (left <= 0) {
                if (!res.timed_out) {
                    res.timed_out = true;
                    platform_process_kill(proc);
                }
                // Grandchildren in the group died with it; stop reading
                // after one more drain so a stray holder cannot stall us.
                wait_ms = 100;
            } else {
                wait_ms = int(left / 1000000) + 1;
            }
        }
        int r = poll(fds, nfds_t(n), wait_ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0) {
            if (res.timed_out)
                break;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            bool is_out = fds[i].fd == proc.out_fd;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (is_out ? res.out : res.err).append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(is_out ? proc.out_fd : proc.err_fd);
            }
        }
    }
    close_fd(proc.out_fd);
    close_fd(proc.err_fd);

    int status = 0;
    pid_t w;
    for (;;) {
        bool block = res.timed_out || deadline == INT64_MAX;
        w = waitpid(proc.pid, &status, block ? 0 : WNOHANG);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0) {
            // Streams closed but the child lives on (it closed them itself).
            if (deadline - platform_clock_ns() <= 0) {
                res.timed_out = true;
                platform_process_kill(proc);
            } else {
                platform_sleep_ns(1000000);
            }
            continue;
        }
        break;
    }
    live_remove(proc.pid);
    if (w == proc.pid) {
        if (WIFEXITED(status))
            res.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            res.term_signal = WTERMSIG(status);
    }
    proc.pid = -1;
}

bool platform_process_run(const std::vector<std::string> &argv, PlatformProcessResult &res,
                          const PlatformProcessOptions &opt) {
    res = PlatformProcessResult{};
    PlatformProcess proc;
    if (!platform_process_start(argv, proc, &res.error, opt))
        return false;
    platform_process_finish(proc, res, opt.timeout_ms);
    return true;
}

bool platform_exec(const std::filesystem::path &exe, const std::vector<std::string> &argv,
                   std::string *error) {
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(exe.c_str(), args.data());
    if (error)
        *error = exe.string() + ": " + std::strerror(errno);
    return false;
}
