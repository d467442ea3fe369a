// Per-disc values of the game configuration, looked up by the image's name.
#include <map>

#include "media/disc/check.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> g_serials;
std::map<std::string, std::string> g_fingerprints;
NetplayDiscRequirements g_netplay_base;

void fill(std::map<std::string, std::string> &table, const std::vector<fs::path> &discs,
          const std::vector<std::string> &values) {
    table.clear();
    for (size_t i = 0; i < discs.size() && i < values.size(); i++)
        if (!values[i].empty()) table[disc_lookup_key(discs[i])] = values[i];
}

}  // namespace

std::string disc_lookup_key(const fs::path &path) {
    std::string stem = path.stem().string();  // UTF-8 on this platform
    for (char &c : stem)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return stem;
}

void disc_set_lookup_tables(const std::vector<fs::path> &discs, const std::vector<std::string> &serials,
                            const std::vector<std::string> &fingerprints) {
    fill(g_serials, discs, serials);
    fill(g_fingerprints, discs, fingerprints);
}

void disc_set_netplay_base(const NetplayDiscRequirements &base) { g_netplay_base = base; }

std::string disc_expected_serial_for_path(const fs::path &path, const std::string &fallback) {
    if (g_serials.empty()) return fallback;
    auto it = g_serials.find(disc_lookup_key(path));
    return it == g_serials.end() ? std::string() : it->second;
}

NetplayDiscRequirements disc_netplay_requirements(const fs::path &path) {
    NetplayDiscRequirements r = g_netplay_base;
    if (!g_fingerprints.empty()) {
        auto it = g_fingerprints.find(disc_lookup_key(path));
        if (it != g_fingerprints.end()) r.required_disc_fp = it->second;
    }
    return r;
}

fs::path disc_resolved_image_path(const fs::path &path) { return disc_resolve_image(path).mount; }
