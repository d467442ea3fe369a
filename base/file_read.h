// Opening and reading files that come from outside the program (settings,
// game files, cue sheets, track files, executables, BIOS images). A FIFO,
// device or socket could block the process in open() or read() for ever,
// and a directory is not a file, so every such file is opened without
// blocking and refused unless it is a regular file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

enum class HostFileProblem {
    none,
    missing,      // nothing at the path
    not_regular,  // a directory, FIFO, device or socket
    unreadable,   // open or read failed (permissions, name too long, I/O)
    too_large,    // larger than the caller's limit
};

// Opens `path` for reading (close-on-exec, never blocking); -1 with the
// problem and a text naming the path when it is not a regular file that
// can be opened. The returned descriptor reads in normal (blocking) mode.
int host_open_regular_file(const std::filesystem::path &path, HostFileProblem *problem = nullptr,
                           std::string *error = nullptr);

// The whole file when it is a regular file of at most `max_bytes` bytes.
bool host_read_regular_file(const std::filesystem::path &path, uint64_t max_bytes, std::string *data,
                            HostFileProblem *problem = nullptr, std::string *error = nullptr);

// A small text file (a one-line path file, the window size file): true with
// its contents when it is a regular file of at most `max_bytes` bytes
// holding no NUL or control bytes other than tab, CR and LF. False with
// `why` saying what it is instead ("is a pipe (FIFO)", "is a device", "is a
// directory", "larger than 65536 bytes", "holds binary data", "cannot be
// read"); a missing file is false with an empty `why`. Never waits on a
// pipe or reads a device.
bool host_read_text_file(const std::filesystem::path &path, uint64_t max_bytes, std::string *text,
                         std::string *why);

// Reads exactly `len` bytes at offset `off` of an open descriptor, going on
// after interrupted and short reads; false at end of file or on an error.
bool host_read_at(int fd, void *buf, size_t len, uint64_t off);

// What kind of thing stands at `path` when it is not a regular file, in the
// words of the texts above ("is a pipe (FIFO), not a regular file"); links
// are followed. "no such file" when nothing is there.
std::string host_file_kind_text(const std::filesystem::path &path);

// "<path>: <reason>" texts use these reasons.
const char *host_file_problem_text(HostFileProblem problem);
