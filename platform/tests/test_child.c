/* Child program for the process runner tests.
 *   args ...        writes every argument after "args", each ended by a NUL
 *   exit N          exits with status N after writing "out" and "err"
 *   flood N         writes N bytes to stdout and to stderr, alternating
 *   sigpipe         prints "default" or "ignored" for SIGPIPE's disposition
 *   stdin           prints how many bytes stdin gave before end of file
 *   cwd             prints the working folder
 *   group           prints its pid and process group id
 *   orphan          forks a grandchild that sleeps, prints its pid, then sleeps
 *   raise           kills itself with SIGTERM
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 100;
    const char *mode = argv[1];
    if (!strcmp(mode, "args")) {
        for (int i = 2; i < argc; ++i)
            fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
        return 0;
    }
    if (!strcmp(mode, "exit") && argc > 2) {
        fputs("out", stdout);
        fputs("err", stderr);
        return atoi(argv[2]);
    }
    if (!strcmp(mode, "flood") && argc > 2) {
        long n = atol(argv[2]);
        char chunk[4096];
        memset(chunk, 'o', sizeof chunk);
        for (long done = 0; done < n;) {
            long k = n - done < (long)sizeof chunk ? n - done : (long)sizeof chunk;
            fwrite(chunk, 1, (size_t)k, stdout);
            fflush(stdout);
            fwrite(chunk, 1, (size_t)k, stderr);
            done += k;
        }
        return 0;
    }
    if (!strcmp(mode, "sigpipe")) {
        struct sigaction sa;
        sigaction(SIGPIPE, NULL, &sa);
        fputs(sa.sa_handler == SIG_IGN ? "ignored" : "default", stdout);
        return 0;
    }
    if (!strcmp(mode, "stdin")) {
        char buf[256];
        long total = 0;
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0)
            total += n;
        printf("%ld", total);
        return 0;
    }
    if (!strcmp(mode, "cwd")) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            return 2;
        fputs(buf, stdout);
        return 0;
    }
    if (!strcmp(mode, "group")) {
        printf("%ld %ld", (long)getpid(), (long)getpgid(0));
        return 0;
    }
    if (!strcmp(mode, "orphan")) {
        pid_t pid = fork();
        if (pid == 0) {
            sleep(60);
            _exit(0);
        }
        printf("%ld\n", (long)pid);
        fflush(stdout);
        sleep(60);
        return 0;
    }
    if (!strcmp(mode, "raise")) {
        kill(getpid(), SIGTERM);
        sleep(5);
        return 0;
    }
    return 100;
}
