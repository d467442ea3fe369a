// Reading a configuration file as TOML without trusting it: the file must
// be a regular file of bounded size (a FIFO or directory is refused without
// blocking), and its brackets and braces may nest only so deep, checked
// before the TOML library (which recurses once per level) sees the text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <toml.hpp>

// Far above anything a real configuration file holds.
constexpr uint64_t kCfgTomlMaxBytes = 8u << 20;
constexpr int kCfgTomlMaxNesting = 128;

enum class CfgTomlStatus {
    ok,
    missing,     // no file at the path
    unreadable,  // not a regular file, cannot be opened, or too large
    syntax,      // not valid TOML (including nesting beyond the limit)
};

// Parses the file into *root. On failure *message holds: for `syntax` the
// library's (or the nesting check's) text with its position; otherwise
// "<path>: <reason>".
CfgTomlStatus cfg_toml_read_file(const std::filesystem::path &path, toml::value *root, std::string *message);

// The same for text already in memory; `name` stands for the file in messages.
CfgTomlStatus cfg_toml_parse_text(const std::string &text, const std::string &name, toml::value *root,
                                  std::string *message);

// A message of the two functions above on one line, for a log line that
// also names the file: the library's first line without its "[error] "
// mark, then "(line N)" when the message points at a line.
std::string cfg_toml_brief_message(const std::string &message);

// Empty when the brackets and braces of `text` (outside strings and
// comments) never nest deeper than `limit`; else a message naming the line.
std::string cfg_toml_nesting_problem(const std::string &text, int limit);
