// JSON string text: the one routine that writes a text as the inside of a
// JSON string, for every status answer and reply the program writes, and
// the one that finds a member's key in a request line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// What becomes of the control bytes 0x00..0x1F.
enum class JsonControlBytes {
    escape,  // \n \r \t \b \f, the others \u00XX
    space,   // each becomes one space (one-line answers read by simple parsers)
    unicode, // every one as \u00XX (upper-case hex), the debug replies' form
    ascii,   // another program's output, which may not be UTF-8: \n and \t
             // named, \r left out, the other control bytes and every byte
             // from 0x80 as \u00xx, so the text stays plain ASCII
    line_feed, // \n named, every other control byte left out (a mod's
               // reply, shown as lines of plain text)
};

// Appends `text` with a backslash before '"' and '\\' and the control bytes
// as `control` says; every other byte (UTF-8 sequences included) unchanged,
// except in the ascii form.
// At most `limit` bytes are appended: the text is cut before the first
// character (or escape) that would pass it, never inside an escape.
void json_append_escaped(std::string *out, std::string_view text, JsonControlBytes control = JsonControlBytes::escape,
                         size_t limit = std::string::npos);
std::string json_escaped(std::string_view text, JsonControlBytes control = JsonControlBytes::escape,
                         size_t limit = std::string::npos);
// The same into a C buffer of `size` bytes, always terminated (the text is
// cut to fit); returns the length written.
size_t json_escape_into(char *out, size_t size, std::string_view text,
                        JsonControlBytes control = JsonControlBytes::unicode);

// Where the value of member `key` begins in `text` (just after the key's
// closing quote), or null. Text that is a JSON object is walked as one: only
// a quoted name outside every string value and followed by a colon is a key,
// so a value that spells a key name (or holds one behind escaped quotes) is
// never taken for it. Any other text is searched for the quoted name.
const char *json_find_key(const char *text, std::string_view key);
