/*
 * Turns the path of config.ini into that of a size file beside it, and reads and writes two
 * dimensions there. Reading goes from file text through the line parser to the single-value check,
 * where 0 stands for a rejected value.
 */
#include "launcher/window_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/text_file.h"

std::string launcher_window_file_path(const char *config_ini_path) {
    if (!config_ini_path || !config_ini_path[0]) return {};
    std::string p = config_ini_path;
    size_t cut = p.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    // The name takes 19 characters and the terminator one, so the full path fits in 1024 bytes.
    if (dir.size() + 20 > 1024) return {};
    return dir + "launcher-window.ini";
}

int launcher_window_file_value(const char *text) {
    if (!text) return 0;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // No digits leaves end at text; a number too large for long sets ERANGE, which is why errno is
    // cleared first.
    if (end == text || errno == ERANGE) return 0;
    for (; *end; end++)
        if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return 0;
    return v >= 200 && v <= 16384 ? int(v) : 0;
}

bool launcher_window_file_parse(const std::string &text, int *width, int *height) {
    int w = 0, h = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The newline stays on the line, since the value check accepts trailing blanks.
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.size() > 255) line.resize(255);
        // Keys must start the line, and the last one wins: a later malformed width resets w to 0
        // and fails the parse.
        if (line.rfind("logical_width=", 0) == 0) w = launcher_window_file_value(line.c_str() + 14);
        if (line.rfind("logical_height=", 0) == 0) h = launcher_window_file_value(line.c_str() + 15);
    }
    if (!w || !h) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

void launcher_window_file_read(const std::string &path, int *width, int *height) {
    if (path.empty()) return;
    std::string text, why;
    if (!launcher_read_text_file(path.c_str(), &text, &why)) {
        if (!why.empty()) std::fprintf(stderr, "[launcher] %s ignored: %s\n", path.c_str(), why.c_str());
        return;
    }
    launcher_window_file_parse(text, width, height);
}

bool launcher_window_file_write(const std::string &path, int width, int height) {
    // Same range as the reader's, so a written size can be read back.
    if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return false;
    char buf[160];
    std::snprintf(buf, sizeof(buf), "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                  width, height);
    return launcher_write_text_file(path.c_str(), buf);
}
