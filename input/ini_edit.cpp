// Reading, atomic writing and in-place key edits of the binding INI files.
#include "input/ini_edit.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/file_read.h"
#include "base/paths.h"

BindingRead binding_file_read(const std::string &path, std::string *text, std::string *problem) {
    HostFileProblem why = HostFileProblem::none;
    std::string err, data;
    if (host_read_regular_file(path, BINDING_FILE_MAX, &data, &why, &err)) {
        if (text) *text = std::move(data);
        return BindingRead::ok;
    }
    if (why == HostFileProblem::missing) return BindingRead::missing;
    if (problem) {
        if (why == HostFileProblem::too_large)
            *problem = path + ": larger than " + std::to_string(BINDING_FILE_MAX) + " bytes, not a binding file";
        else
            *problem = err.empty() ? path + ": " + host_file_problem_text(why) : err;
    }
    return BindingRead::refused;
}

bool binding_file_write(const std::string &path, const std::string &text) {
    std::string error;
    if (host_atomic_write(path, text.data(), text.size(), &error)) return true;
    std::fprintf(stderr, "[launcher] %s: not written (%s)\n", path.c_str(), error.c_str());
    return false;
}

std::vector<std::string> binding_split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t len = end - start;
        if (nl != std::string::npos && len > 0 && text[end - 1] == '\r') --len;
        lines.emplace_back(text, start, len);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

namespace {

size_t skip_blanks(const std::string &s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

bool is_header(const std::string &line) {
    size_t i = skip_blanks(line, 0);
    return i < line.size() && line[i] == '[';
}

std::string header_name(const std::string &line) {
    size_t i = skip_blanks(line, 0) + 1;
    size_t close = line.find(']', i);
    return line.substr(i, close == std::string::npos ? std::string::npos : close - i);
}

// `line` (from position i) holds key, optional blanks, "=".
bool names_key(const std::string &line, size_t i, const std::string &key) {
    if (line.size() - i < key.size() || strncasecmp(line.c_str() + i, key.c_str(), key.size()) != 0) return false;
    i = skip_blanks(line, i + key.size());
    return i < line.size() && line[i] == '=';
}

bool blank(const std::string &line) { return skip_blanks(line, 0) == line.size(); }

}  // namespace

bool ini_set_value(const std::string &path, const std::string &section, const std::string &key, const char *value) {
    std::string text, problem;
    BindingRead r = binding_file_read(path, &text, &problem);
    if (r == BindingRead::refused) {
        std::fprintf(stderr, "[launcher] %s; %s not changed\n", problem.c_str(), key.c_str());
        return false;
    }
    std::vector<std::string> lines = binding_split_lines(text);
    std::string entry = key + " = " + (value ? value : "");
    if (entry.size() > 767) entry.resize(767);

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_header(lines[i])) continue;
        std::string name = header_name(lines[i]);
        if (name.size() == section.size() && strcasecmp(name.c_str(), section.c_str()) == 0) {
            header = i;
            break;
        }
    }
    if (header < lines.size()) {
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        size_t live = lines.size(), commented = lines.size(), last_filled = header;
        for (size_t i = header + 1; i < end; ++i) {
            const std::string &l = lines[i];
            if (!blank(l)) last_filled = i;
            if (!l.empty() && l[0] == '#') {
                size_t k = skip_blanks(l, 1);
                if (commented == lines.size() && names_key(l, k, key)) commented = i;
                continue;
            }
            if (live == lines.size() && names_key(l, skip_blanks(l, 0), key)) live = i;
        }
        if (live < lines.size()) lines[live] = entry;
        else if (commented < lines.size()) lines[commented] = entry;
        else lines.insert(lines.begin() + long(last_filled + 1), entry);
    } else {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return binding_file_write(path, out);
}

std::string ini_sibling_path(const char *base_path, const char *file_name) {
    if (!file_name || !*file_name) return {};
    if (!base_path) return file_name;
    const char *slash = std::strrchr(base_path, '/');
    const char *back = std::strrchr(base_path, '\\');
    const char *sep = !slash ? back : !back ? slash : (slash > back ? slash : back);
    if (!sep) return file_name;
    std::string out(base_path, size_t(sep - base_path + 1));
    out += file_name;
    if (out.size() > 1023) out.resize(1023);
    return out;
}
