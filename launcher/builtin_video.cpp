// The Settings page's view of the built-in enhancement features.
#include "launcher/builtin_video.h"

#include <algorithm>
#include <cstring>

#include "launcher/mod_client.h"
#include "modrt/service_table.h"

namespace {

// The built-in feature's record; false when the service has no such feature.
bool find_feature(const ModServiceTable *s, const char *package, const char *feature, ModFeatureInfo *out) {
    if (!s || !s->feature_count || !s->feature_info) return false;
    const int n = s->feature_count(s->user);
    for (int i = 0; i < n; i++) {
        ModFeatureInfo f{};
        if (!s->feature_info(s->user, i, &f)) continue;
        if (std::strcmp(f.package_id, package) == 0 && std::strcmp(f.id, feature) == 0) {
            *out = f;
            return true;
        }
    }
    return false;
}

// The feature's current value of one option; empty when absent.
std::string option_value(const ModServiceTable *s, const ModFeatureInfo &f, const char *option) {
    if (!s->feature_option_info) return {};
    for (uint32_t i = 0; i < f.option_count; i++) {
        ModOptionInfo o{};
        if (s->feature_option_info(s->user, f.package_id, f.id, int(i), &o) && std::strcmp(o.id, option) == 0)
            return std::string(o.value, strnlen(o.value, sizeof o.value));
    }
    return {};
}

}  // namespace

const char *launcher_dithering_option_value(int mode) {
    switch (mode) {
    case 0: return "off";
    case 1: return "native";
    case 2: return "fine";
    default: return nullptr;
    }
}

int launcher_dithering_mode(const std::string &value) {
    if (value == "off") return 0;
    if (value == "native") return 1;
    if (value == "fine") return 2;
    return -1;
}

int launcher_dithering_shown(LauncherModel *m) {
    int mode = std::clamp(m->settings.dithering, 0, 2);
    const ModServiceTable *s = m->host.mod_service;
    ModFeatureInfo f{};
    if (find_feature(s, kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, &f) && f.enabled) {
        const int chosen = launcher_dithering_mode(option_value(s, f, kBuiltinDitheringOption));
        if (chosen >= 0) mode = chosen;
    }
    m->settings.dithering = mode;
    return mode;
}

bool launcher_dithering_choose(LauncherModel *m, int mode) {
    const char *value = launcher_dithering_option_value(mode);
    if (!value) return false;
    m->settings.dithering = mode;
    ModServiceTable *s = m->host.mod_service;
    ModFeatureInfo f{};
    if (!find_feature(s, kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, &f)) return true;
    // The built-in feature is not tied to the chosen disc: only a running
    // job or a hand-over keeps it from changing, as for every mod change.
    if (m->job_running || m->regional_handoff || !s->feature_set_option || !s->feature_enable) {
        ui_mod_status_from_service(m);
        return false;
    }
    if (!s->feature_set_option(s->user, f.package_id, f.id, kBuiltinDitheringOption, value) ||
        (!f.enabled && !s->feature_enable(s->user, f.package_id, f.id, 1))) {
        ui_mod_status_from_service(m);
        return false;
    }
    return true;
}
