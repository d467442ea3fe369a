// Small INI helpers shared by the launcher's binding writers: reading a
// binding file with a size limit, replacing it atomically, editing one key
// of one section in place (every other line kept as it was), and naming a
// file beside another one.
#pragma once
#include <string>
#include <vector>

// Binding files are a few kilobytes; anything larger is not one of ours.
constexpr size_t BINDING_FILE_MAX = 1u << 20;

enum class BindingRead { ok, missing, refused };

// Reads a whole binding file. `refused` (with the reason in `problem`, the
// path first) for a directory, FIFO, device, a file over BINDING_FILE_MAX
// or one that cannot be read; such a file must not be overwritten.
BindingRead binding_file_read(const std::string &path, std::string *text, std::string *problem);

// Replaces the file atomically; on failure prints "[launcher] <path>: ..."
// on stderr and returns false (the previous file stays whole).
bool binding_file_write(const std::string &path, const std::string &text);

// The lines of a text split at line feeds; a carriage return before a line
// feed is dropped; a last line without a line feed counts.
std::vector<std::string> binding_split_lines(const std::string &text);

// Sets `key = value` in `section` of the INI file at `path`, keeping every
// other line: replaces the key's line (or a line that comments it out with
// "#"), else adds it after the section's last non-empty line, else appends
// the section. A missing file is created. False when the file is refused
// or cannot be written.
bool ini_set_value(const std::string &path, const std::string &section, const std::string &key, const char *value);

// `file_name` in the folder of `base_path` ("/" or "\\" separated); the
// name alone when the base has no folder part; empty for an empty name.
std::string ini_sibling_path(const char *base_path, const char *file_name);
