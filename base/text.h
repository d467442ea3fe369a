// ASCII text helpers shared by the configuration and binding readers, and
// the trigger scaling of the input layer. No state; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every byte through tolower / toupper of the "C" locale: only A-Z / a-z
// change, bytes at or above 0x80 stay as they are.
std::string host_to_lower(std::string text);
std::string host_to_upper(std::string text);

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, surrogates or code points above U+10FFFF.
bool host_utf8_valid(std::string_view text);

// Copies `text` into `out` (`size` bytes with the terminating NUL). A text
// that does not fit is cut before the first UTF-8 character that would not
// fit whole, never inside one. True when the whole text fitted.
bool host_copy_text(char *out, size_t size, std::string_view text);

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string host_trim(const std::string &text);

// Text from a file made safe for one log line: control bytes and DEL become
// "\xNN" and a backslash becomes "\\"; everything else is kept as it is.
std::string host_escape_controls(std::string_view text);
std::string host_trim_copy(std::string_view text);

// Decodes one binding name into a packed gamepad control code (low 32 bits
// the kind, 0 = unbound). The input layer supplies it.
using HostControlParser = uint64_t (*)(const std::string &name);

// Splits `text` at every comma (an empty field between two commas is kept,
// nothing follows a final comma), decodes each field with `parse` and keeps
// the codes whose kind is not 0, in order, duplicates included.
std::vector<uint64_t> host_parse_binding_list(const std::string &text, HostControlParser parse);

// A trigger axis (0 released .. 32767 fully pressed) as a pad byte 0..255,
// rounded to nearest; negative values give 0.
uint8_t host_axis_to_byte(int16_t v);

// The fast-forward speed setting as the pacer uses it: 1.0..5.0 in steps
// of 0.1; a value that is not a finite number gives the default 4.0.
double host_clamp_fast_forward_speed(double x);

// UTF-8 to UTF-16 (surrogate pairs above U+FFFF). Invalid or truncated
// sequences become U+FFFD instead of failing. Null or empty gives "".
std::u16string host_utf8_to_wide(const char *bytes, size_t length);
