// JSON string text: the one routine that writes a text as the inside of a
// JSON string, for every status answer and reply the program writes.
#pragma once
#include <string>
#include <string_view>

// What becomes of the control bytes 0x00..0x1F.
enum class JsonControlBytes {
    escape,  // \n \r \t \b \f, the others \u00XX
    space,   // each becomes one space (one-line answers read by simple parsers)
};

// Appends `text` with a backslash before '"' and '\\' and the control bytes
// as `control` says; every other byte (UTF-8 sequences included) unchanged.
void json_append_escaped(std::string *out, std::string_view text, JsonControlBytes control = JsonControlBytes::escape);
std::string json_escaped(std::string_view text, JsonControlBytes control = JsonControlBytes::escape);
