// What the runtime kinds' binding files share: the line helpers of their
// INI-like formats and the guarded file read. Nothing outside
// input/runtime_kinds*.cpp includes this.
#pragma once
#include <string>
#include <vector>

namespace runtime_kinds_impl {

int scancode(const char *name);
bool comment_or_empty(const std::string &line);
// "[name]" (trimmed line) to the name; empty when not a header.
bool section_of(const std::string &line, std::string *name);
bool split_key_value(const std::string &line, std::string *key, std::string *value);
std::string join_lines(const std::vector<std::string> &lines);
// Reads a binding file: the text when it exists, empty when missing; false
// when it exists but must not be touched (directory, FIFO, too large).
bool read_file(const std::string &path, std::string *text, bool *missing);
bool parse_int(const std::string &text, int *out);
bool true_word(const std::string &v);

}  // namespace runtime_kinds_impl
