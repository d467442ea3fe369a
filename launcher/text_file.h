// Reading the launcher's small text files (the window size file and the
// one-line path files) safely: only regular files of a bounded size whose
// bytes are text; anything else is refused with a reason, never waited on.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t LAUNCHER_TEXT_FILE_MAX = 64 * 1024;

// True with the contents; false with `why` ("not a regular file", "larger
// than 65536 bytes", "holds binary data", ...). A missing file is false
// with an empty `why`.
bool launcher_read_text_file(const char *path, std::string *text, std::string *why);

// Replaces `path` atomically with `text`; false when it could not.
bool launcher_write_text_file(const char *path, const std::string &text);
// The directory of the running executable with a trailing '/', or empty.
std::string launcher_exe_dir();
// Puts the "executable's directory" elsewhere (tests keep their files in
// their own folder); an empty text restores the real one.
void launcher_set_exe_dir(const std::string &dir);
// `name` against the executable's directory unless absolute; '\' becomes '/'.
std::string launcher_resolve_path(const char *name);
// A file that opens for reading as a regular file.
bool launcher_file_readable(const char *path);
