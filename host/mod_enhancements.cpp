// The built-in enhancement features of the committed plan applied to the
// session's start-up settings.
#include "host/mod_enhancements.h"

#include <cstdio>

#include "config/startup_settings.h"
#include "host/video_settings.h"
#include "launcher/builtin_video.h"
#include "modpkg/manager.h"
#include "modpkg/plan.h"
#include "modrt/runtime.h"

HostModVideo host_mod_video;

namespace {

// The value of one option of an enabled feature of the committed plan;
// false when the feature is not part of this session.
bool enabled_option(const std::string &package, const std::string &feature, const std::string &option,
                    std::string *value) {
    const ModRuntime &rt = mod_state();
    if (!rt.mods_loaded || !rt.plan_committed || !rt.committed_plan.resolved) return false;
    for (const PlanPackage &p : rt.committed_plan.packages) {
        if (p.id != package) continue;
        const PackageManifest *m = pkg_plan_manifest(rt.package_manager.catalog, p);
        if (!m) return false;
        auto sel = rt.committed_plan.selections.find(m->id);
        if (sel == rt.committed_plan.selections.end()) return false;
        if (!pkg_feature_effective_by_id(*m, sel->second, feature)) return false;
        *value = pkg_option_value_in(*m, sel->second, feature, option);
        return true;
    }
    return false;
}

}  // namespace

void host_mod_builtin_video(StartupSettings &s) {
    std::string v;
    if (enabled_option(kBuiltinInternalResolutionPackage, kBuiltinInternalResolutionFeature, "resolution", &v)) {
        if (auto r = host_parse_internal_resolution(v)) {
            s.internal_resolution = *r;
            std::printf("quorvanix: mod %s/%s sets the internal resolution to %s\n", kBuiltinInternalResolutionPackage,
                        kBuiltinInternalResolutionFeature, v.c_str());
        } else {
            std::fprintf(stderr, "quorvanix: mod %s/%s: internal resolution \"%s\" not understood; kept as it was\n",
                         kBuiltinInternalResolutionPackage, kBuiltinInternalResolutionFeature, v.c_str());
        }
    }
    host_mod_video = HostModVideo{};
    const char *ir = kBuiltinInternalResolutionPackage, *irf = kBuiltinInternalResolutionFeature;
    if (enabled_option(ir, irf, "supersample", &v) && !v.empty()) {
        if (const uint32_t f = host_parse_supersample(v)) {
            host_mod_video.supersample = f;
            if (f != 1000) std::printf("quorvanix: mod %s/%s sets supersampling to %s\n", ir, irf, v.c_str());
        } else {
            std::fprintf(stderr, "quorvanix: mod %s/%s: supersample \"%s\" not understood (1.0..4.0)\n", ir, irf,
                         v.c_str());
        }
    }
    if (enabled_option(ir, irf, "dynamic_resolution", &v) && (v == "on" || v == "off")) {
        host_mod_video.dynamic_resolution = v == "on" ? 1 : 0;
        if (v == "on") std::printf("quorvanix: mod %s/%s turns dynamic resolution on\n", ir, irf);
    }
    if (enabled_option(ir, irf, "minimum", &v) && !v.empty()) {
        if (auto r = host_parse_internal_resolution(v)) host_mod_video.dynamic_resolution_floor = *r;
        else std::fprintf(stderr, "quorvanix: mod %s/%s: minimum \"%s\" not understood\n", ir, irf, v.c_str());
    }
    if (enabled_option(kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, kBuiltinDitheringOption, &v)) {
        const int mode = launcher_dithering_mode(v);
        if (mode >= 0) {
            s.has_dithering = true;
            s.dithering = mode;
            std::printf("quorvanix: mod %s/%s sets dithering to %s\n", kBuiltinImageFilteringPackage,
                        kBuiltinImageFilteringFeature, v.c_str());
        } else {
            std::fprintf(stderr, "quorvanix: mod %s/%s: dithering \"%s\" not understood; kept as it was\n",
                         kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, v.c_str());
        }
    }
}
