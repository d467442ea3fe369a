// Where installation files live, atomic replacement of state files, the
// one-line files bios.cfg / disc.cfg and installation-relative lookups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

// Folder of the running executable; installation files are joined to it.
// Order: the executable's own path, then (when that cannot be read)
// $APPIMAGE's folder, then argv0's folder, then ".". argv0 may be null or
// empty.
std::filesystem::path host_exe_relative_path(const char *argv0);

// The choice above on given facts (tests and callers that already know).
struct HostExeFacts {
    bool have_module = false;      // the executable's path could be read
    std::filesystem::path module;  // that path
    const char *appimage = nullptr; // $APPIMAGE or null
    const char *argv0 = nullptr;
};
std::filesystem::path host_exe_dir_from(const HostExeFacts &facts);

// Replaces `dest` atomically with `size` bytes (sibling temporary, fsync,
// rename, fsync of the folder). False with one of "destination has no
// filename", "temporary write failed", "atomic replace failed" in `error`
// (when given), the last two followed by the failing step and the system's
// reason, e.g. "atomic replace failed (rename: Is a directory)"; the old
// file is then untouched and no temporary is left.
// A `dest` that is a symbolic link is itself replaced by the file.
bool host_atomic_write(const std::filesystem::path &dest, const void *data, size_t size,
                       std::string *error = nullptr);

// The same for the player's own files kept under a link (memory cards,
// save-state slots): a `dest` that is a symbolic link is written through,
// the link's final target replaced atomically in the target's own folder
// and the link kept. A chain of links that cannot be followed (a loop, more
// than 32 hops, an unreadable link) refuses the write with "cannot follow
// the symbolic link <path>".
bool host_atomic_write_through(const std::filesystem::path &dest, const void *data, size_t size,
                               std::string *error = nullptr);

// The file a write to `path` lands on: `path` itself, or the final target
// of the chain of symbolic links it names (relative links taken from the
// folder of the link). False with the text of host_atomic_write.
bool host_write_target(const std::filesystem::path &path, std::filesystem::path *target, std::string *error);

// Removes the temporaries that host_atomic_write leaves when the process is
// killed mid-write: files in `folder` named "<name>.<pid>.tmp" (or
// "<name>.<pid>.<n>.tmp", the names taken when the first was in use) where
// `ours(name)` holds and no process of that id is running (a temporary of
// another running copy of the program is left alone). Only regular files
// are removed, never followed through a link. Returns how many were removed.
int host_sweep_stale_temps(const std::filesystem::path &folder, bool (*ours)(const std::string &name));

// The nearest of `start` (a folder, or a file whose folder is used) and its
// ancestors under which `relative` exists; empty when none.
std::filesystem::path host_find_ancestor_with(const std::filesystem::path &start,
                                              const std::filesystem::path &relative);

// An existing file for a name written relative to the installation (tried
// beside the executable, then in its ancestors) or absolute; empty when it
// exists nowhere or the name is empty.
std::filesystem::path host_resolve_path(const char *name, const char *argv0);

std::filesystem::path host_resolve_path_in(const char *name, const std::filesystem::path &exe_dir);

// The entry of `folder` whose name equals `name` ignoring ASCII case (an
// exact match wins); empty when there is none or the folder cannot be read.
// For files the system looks up by a fixed name ("bios/openbios.bin").
std::filesystem::path host_find_nocase(const std::filesystem::path &folder, const std::string &name);

// An external tool: `name` beside the executable when it is there and
// executable, else `system_path` (e.g. "/usr/bin/tcc") when that is, else
// empty.
std::filesystem::path host_find_tool(const char *argv0, const char *name, const char *system_path);
std::filesystem::path host_find_tool_in(const std::filesystem::path &exe_dir, const char *name,
                                        const char *system_path);

// Bounds of the one-line files: the whole file, and its first line.
constexpr uint64_t host_cfg_file_max = 64 * 1024;
constexpr size_t host_cfg_line_max = 4096;

// Remembered path of a one-line file beside the executable (bios.cfg,
// disc.cfg), made absolute; empty when missing, unusable or empty. Only a
// regular text file is read, never waited on: one that cannot be used is
// named once on stderr ("bios.cfg ignored: is a pipe (FIFO)") and the
// caller goes on as if it were missing.
std::filesystem::path host_read_cfg_line(const char *argv0, const char *file_name);
// Remembers `path` there: relative to the executable's folder when inside
// it, else as given. A failed write is told on stderr as "<file> not saved:
// <step> (<system error>)" and answered false; the old file stays.
bool host_write_cfg_line(const char *argv0, const char *file_name,
                         const std::filesystem::path &path);

// The same two with the executable's folder given.
std::filesystem::path host_read_cfg_line_in(const std::filesystem::path &exe_dir,
                                            const char *file_name);
bool host_write_cfg_line_in(const std::filesystem::path &exe_dir, const char *file_name,
                            const std::filesystem::path &path);

// Reads exactly `length` bytes at `offset` of a binary stream; false when
// fewer arrived or the seek failed. Clears the stream's error state first.
bool host_stream_read_at(std::istream &stream, uint64_t offset, void *buffer, uint64_t length);
