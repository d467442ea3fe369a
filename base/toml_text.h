// TOML basic-string text: the one routine that writes a text as a quoted
// TOML basic string, for every settings and state file the program writes.
#pragma once
#include <string>
#include <string_view>

// Appends `text` in double quotes with a backslash before '"' and '\\',
// \b \t \n \f \r named and every other control byte and DEL as \u00XX
// (upper-case hex), which TOML allows in no basic string; every other byte
// (UTF-8 sequences included) unchanged, so the file reads back to `text`.
void toml_append_basic_string(std::string *out, std::string_view text);
std::string toml_basic_string(std::string_view text);
