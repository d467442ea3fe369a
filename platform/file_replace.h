// Replacing a file so that no reader ever sees it half-written and a failed
// write never destroys the previous copy.
#pragma once
#include <cstddef>
#include <filesystem>

enum class PlatformReplaceStatus {
    ok,
    no_filename,       // the destination names no file (ends in a separator)
    temp_write_failed, // creating, writing, syncing or closing the temporary failed
    replace_failed,    // the temporary could not be moved over the destination
};

// The sibling temporary used for `dest`: the whole destination path with a
// full stop, the process id in decimal and ".tmp" appended. When something
// already stands at that name, the write moves on to "<dest>.<pid>.<n>.tmp"
// names (n counted per process from 1) until one can be created.
std::filesystem::path platform_replace_temp_path(const std::filesystem::path &dest);

// Writes `size` bytes verbatim to a sibling temporary that it creates
// exclusively (never opening, following or truncating an entry already at
// the name: a planted symbolic link cannot redirect the write), fsyncs it, renames
// it over `dest` and fsyncs the folder. The destination is untouched unless
// the whole temporary was written and synced; on every failure the
// temporary is removed. An existing destination keeps its permission bits.
// On a failure `why` (when given) names the step that failed ("create",
// "write", "chmod", "fsync", "close", "rename") and its errno value.
struct PlatformReplaceFailure {
    const char *step = nullptr;
    int error = 0;
};
PlatformReplaceStatus platform_replace_file(const std::filesystem::path &dest, const void *data,
                                            size_t size, PlatformReplaceFailure *why = nullptr);

// Creates `dest` with `size` bytes, never over an existing entry: the bytes
// go to an exclusively created sibling temporary that is synced and then
// moved to the name only while nothing stands there (an entry that appears
// meanwhile is kept, and the answer is `exists`). A reader never sees the
// file half-written; on every failure no file is left at either name.
enum class PlatformCreateStatus { ok, exists, failed };
PlatformCreateStatus platform_create_file(const std::filesystem::path &dest, const void *data, size_t size);

// Moves a file that the caller has already written and synced over `dest`
// (same folder or file system) and syncs the destination's folder, so the
// move itself survives a power cut. False with errno set when the rename
// failed; `from` is then left where it was.
bool platform_move_replace(const std::filesystem::path &from, const std::filesystem::path &dest);
