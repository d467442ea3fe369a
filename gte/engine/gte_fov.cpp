// The game's field-of-view scale from the [video] table of its
// configuration file, read once at start-up. A bad value or file never
// stops the run: it is reported and the faithful 1.0 is used.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/toml_file.h"
#include "gte/engine/gte.h"

namespace {

double fov_from(const std::filesystem::path &path) {
    toml::value root;
    std::string message;
    const CfgTomlStatus st = cfg_toml_read_file(path, &root, &message);
    if (st == CfgTomlStatus::missing) return 1.0;
    if (st != CfgTomlStatus::ok) throw std::runtime_error(message);
    if (!root.is_table() || !root.contains("video")) return 1.0;
    const toml::value &video = root.at("video");
    if (!video.is_table() || !video.contains("fov_scale")) return 1.0;
    const toml::value &v = video.at("fov_scale");
    double f;
    if (v.is_integer()) f = double(v.as_integer());
    else if (v.is_floating()) f = v.as_floating();
    else throw std::runtime_error("must be a number");
    if (!std::isfinite(f) || !(f > 0.0 && f <= 8.0)) throw std::runtime_error("must be > 0 and <= 8");
    return f;
}

}  // namespace

double gte_load_fov_scale(const std::filesystem::path &game_config) {
    try {
        return fov_from(game_config);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorvanix: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", e.what());
        return 1.0;
    }
}

void gte_apply_fov_scale(double fov_scale) {
    if (fov_scale > 0.0 && fov_scale != 1.0) {
        const double d = std::round(1000.0 * fov_scale);
        gte_set_fov_ratio(1000, d < 1.0 ? 1 : d > 2147483647.0 ? INT32_MAX : int32_t(d));
    } else {
        gte_set_fov_ratio(1, 1);
    }
}
