#include "config/toml_file.h"

#include "base/text.h"

#include <sstream>

#include "base/file_read.h"

namespace {

// One pass over the text that knows where strings and comments are: checks
// the nesting of brackets and braces and, when `broken` is given, copies the
// text with a line break after every comma of an array that sits in no
// inline table (where TOML allows a line break anyway). The TOML library
// does work in proportion to the current line's length for every value, so
// a long one-line list would cost time in the square of its length; broken
// up, each value sits on a short line of its own.
std::string scan(const std::string &text, int limit, std::string *broken) {
    std::string stack;  // open '[' and '{', innermost last
    int braces = 0;
    size_t line = 1;
    const size_t n = text.size();
    if (broken) {
        broken->clear();
        broken->reserve(n + n / 8);
    }
    auto triple = [&](size_t i, char q) { return i + 2 < n && text[i] == q && text[i + 1] == q && text[i + 2] == q; };
    size_t copied = 0;  // text[copied..i) still to copy into *broken
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '\n') {
            line++;
        } else if (c == '#') {
            while (i + 1 < n && text[i + 1] != '\n') i++;
        } else if (c == '"' || c == '\'') {
            // Multi-line forms end at the triple quote (up to two more quotes
            // belong to the content); single-line forms at the quote or the
            // end of the line. Only basic strings ("...") have escapes.
            const bool basic = c == '"';
            const bool multi = triple(i, c);
            i += multi ? 3 : 1;
            for (; i < n; i++) {
                char d = text[i];
                if (d == '\n') {
                    line++;
                    if (!multi) break;
                } else if (basic && d == '\\') {
                    if (i + 1 < n && text[i + 1] == '\n') line++;
                    i++;
                } else if (d == c && (!multi || triple(i, c))) {
                    if (multi) {
                        i += 2;
                        while (i + 1 < n && text[i + 1] == c) i++;
                    }
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (int(stack.size()) >= limit) {
                return "nesting of arrays and tables deeper than " + std::to_string(limit) + " levels at line " +
                       std::to_string(line);
            }
            stack.push_back(c);
            if (c == '{') braces++;
        } else if (c == ']' || c == '}') {
            if (!stack.empty()) {
                if (stack.back() == '{') braces--;
                stack.pop_back();
            }
        } else if (c == ',' && broken && braces == 0 && !stack.empty() && stack.back() == '[') {
            broken->append(text, copied, i + 1 - copied);
            broken->push_back('\n');
            copied = i + 1;
        }
    }
    if (broken) broken->append(text, copied, std::string::npos);
    return {};
}

// Lines up to this length are left as written, so positions in messages
// stay exact for every ordinary file.
constexpr size_t kLongLine = 1024;

// Past the breaking up, a line may be this long: the library's work on one
// line grows faster than its length (a large inline table, a long string
// full of escapes), and no real configuration line comes near it.
constexpr size_t kMaxLine = 16384;

// The number (from 1) of the first line longer than `limit`; 0 when none.
size_t first_line_longer(const std::string &text, size_t limit) {
    size_t start = 0, line = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start > limit) return line;
        start = end + 1;
        line++;
    }
    return 0;
}

}  // namespace

std::string cfg_toml_nesting_problem(const std::string &text, int limit) { return scan(text, limit, nullptr); }

CfgTomlStatus cfg_toml_parse_text(const std::string &text, const std::string &name, toml::value *root,
                                  std::string *message) {
    // TOML text is UTF-8, and the library reads past its buffer on some
    // invalid sequences inside strings: such text never reaches it.
    if (!host_utf8_valid(text)) {
        *message = "[error] the file is not UTF-8 text: " + name;
        return CfgTomlStatus::syntax;
    }
    std::string broken;
    const bool long_lines = first_line_longer(text, kLongLine) != 0;
    std::string nesting = scan(text, kCfgTomlMaxNesting, long_lines ? &broken : nullptr);
    if (!nesting.empty()) {
        *message = "[error] " + nesting + " in " + name;
        return CfgTomlStatus::syntax;
    }
    if (long_lines) {
        if (size_t line = first_line_longer(broken, kMaxLine)) {
            // Lines only grow in number where arrays were broken up, so the
            // number is counted in the broken-up text; say so.
            *message = "[error] a line longer than " + std::to_string(kMaxLine) + " characters (line " +
                       std::to_string(line) + " once lists are split one value a line) in " + name;
            return CfgTomlStatus::syntax;
        }
    }
    try {
        std::istringstream in(long_lines ? broken : text);
        *root = toml::parse(in, name);
    } catch (const toml::syntax_error &e) {
        *message = e.what();
        return CfgTomlStatus::syntax;
    } catch (const std::exception &e) {
        // The library's other failures while building values mean the text
        // is not usable TOML either.
        *message = e.what();
        return CfgTomlStatus::syntax;
    }
    return CfgTomlStatus::ok;
}

CfgTomlStatus cfg_toml_read_file(const std::filesystem::path &path, toml::value *root, std::string *message) {
    std::string text, error;
    HostFileProblem problem = HostFileProblem::none;
    if (!host_read_regular_file(path, kCfgTomlMaxBytes, &text, &problem, &error)) {
        *message = error;
        return problem == HostFileProblem::missing ? CfgTomlStatus::missing : CfgTomlStatus::unreadable;
    }
    return cfg_toml_parse_text(text, path.string(), root, message);
}

std::string cfg_toml_brief_message(const std::string &message) {
    std::string first = message.substr(0, message.find('\n'));
    if (first.rfind("[error] ", 0) == 0) first.erase(0, 8);
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
    // The library marks the line it points at as " N | text".
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 1)) {
        size_t p = at + 1;
        while (p < message.size() && message[p] == ' ') p++;
        const size_t digits = p;
        while (p < message.size() && message[p] >= '0' && message[p] <= '9') p++;
        if (p == digits || p - digits > 9) continue;
        const size_t number_end = p;
        while (p < message.size() && message[p] == ' ') p++;
        if (p < message.size() && message[p] == '|')
            return first + " (line " + message.substr(digits, number_end - digits) + ")";
    }
    return first;
}
