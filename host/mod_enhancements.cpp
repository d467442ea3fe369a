// The built-in enhancement features of the committed plan applied to the
// session's start-up settings.
#include "host/mod_enhancements.h"

#include <cstdio>
#include <cstdlib>

#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "host/video_settings.h"
#include "launcher/builtin_video.h"
#include "modpkg/manager.h"
#include "modpkg/plan.h"
#include "modrt/runtime.h"

// Turns option texts of the committed mod plan into numeric video and audio settings. The entry
// point looks up one option at a time through enabled_option, checks or parses the text, and
// writes the result to the start-up settings, to the game's configuration or to this global. An
// option that is not part of the session, or whose text is refused, leaves its target as it was.
// The plan must be committed first: before that every lookup fails, and the only effect is that
// this global goes back to "none chosen".
HostModVideo host_mod_video;

namespace {

// The value of one option of an enabled feature of the committed plan;
// false when the feature is not part of this session.
bool enabled_option(const std::string &package, const std::string &feature, const std::string &option,
                    std::string *value) {
    const ModRuntime &rt = mod_state();
    // All three flags are needed, so a plan that is loaded but not yet committed, or committed but
    // unresolved, overrides nothing.
    if (!rt.mods_loaded || !rt.plan_committed || !rt.committed_plan.resolved) return false;
    for (const PlanPackage &p : rt.committed_plan.packages) {
        // The first package with this id decides: once it matches, a missing manifest, a missing
        // selection or an ineffective feature ends the search with false. `value` is written only
        // on success, so after a false it still holds the text of an earlier lookup; callers must
        // test the result before reading it.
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

// The index of `value` among `names` (count `n`), or -1.
int choice_index(const std::string &value, const char *const *names, int n) {
    // The match is exact and case-sensitive, so "CRT" would not find "crt".
    for (int i = 0; i < n; i++)
        if (value == names[i]) return i;
    return -1;
}

constexpr const char *kCrt = "psx.enhancement.crt-filter", *kCrtFeature = "crt-filter";

// The CRT Filter feature and Image Filtering's other options replace the
// game's [video] values of the same meaning: the start-up decisions read
// the screen model, texture filter and smoothing from there, the window's
// effects the scanlines and the movie filter.
void builtin_picture(GameRuntimeConfig &rt) {
    std::string v;
    const char *imf = kBuiltinImageFilteringPackage, *imff = kBuiltinImageFilteringFeature;
    auto refused = [](const char *pkg, const char *feature, const char *what, const std::string &value) {
        std::fprintf(stderr, "quorvanix: mod %s/%s: %s \"%s\" not understood; kept as it was\n", pkg, feature, what,
                     value.c_str());
    };
    if (enabled_option(kCrt, kCrtFeature, "screen_model", &v)) {
        static const char *const models[] = {"raw", "crt", "composite", "trinitron"};
        const int m = choice_index(v, models, 4);
        if (m >= 0) {
            // The position in `models` is the stored code ("composite" gives 2), so reordering the
            // names would change which model is picked.
            rt.crt_filter = uint32_t(m);
            std::printf("quorvanix: mod %s/%s sets the screen model to %s\n", kCrt, kCrtFeature, v.c_str());
        } else {
            refused(kCrt, kCrtFeature, "screen model", v);
        }
    }
    if (enabled_option(kCrt, kCrtFeature, "scanlines", &v)) {
        if (v == "on" || v == "off") {
            rt.scanlines = v == "on";
            std::printf("quorvanix: mod %s/%s turns scanlines %s\n", kCrt, kCrtFeature, v.c_str());
        } else {
            refused(kCrt, kCrtFeature, "scanlines", v);
        }
    }
    if (enabled_option(kCrt, kCrtFeature, "scanline_strength", &v)) {
        char *end = nullptr;
        // An empty text never reaches strtol: `end` stays null and the test below refuses it. "50"
        // is stored as 0.5, "50%" is refused because `end` stops at the percent sign, and a number
        // too large for long saturates and fails the range check.
        const long n = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
        if (end && *end == '\0' && n >= 1 && n <= 100) {
            rt.scanline_strength = double(n) / 100.0;
            std::printf("quorvanix: mod %s/%s sets the scanline strength to %ld%%\n", kCrt, kCrtFeature, n);
        } else {
            refused(kCrt, kCrtFeature, "scanline strength", v);
        }
    }
    if (enabled_option(imf, imff, "texture_filtering", &v)) {
        static const char *const filters[] = {"nearest", "bilinear", "xbr"};
        // Runs parallel to `filters`, because the codes are not the positions: "xbr" is found at
        // index 2 but stored as 3. A new filter needs an entry in both arrays and a larger count
        // in the call below.
        static const uint32_t codes[] = {0, 1, 3};
        const int f = choice_index(v, filters, 3);
        if (f >= 0) {
            rt.texture_filtering = codes[f];
            std::printf("quorvanix: mod %s/%s sets the texture filter to %s\n", imf, imff, v.c_str());
        } else {
            refused(imf, imff, "texture filter", v);
        }
    }
    if (enabled_option(imf, imff, "fmv_filtering", &v)) {
        uint32_t f = 0;
        // Parsing goes into a local, so a refused text cannot disturb the movie filter already
        // set.
        if (cfg_parse_fmv_filter(v, &f)) {
            rt.fmv_filter = f;
            std::printf("quorvanix: mod %s/%s sets the movie filter to %s\n", imf, imff, v.c_str());
        } else {
            refused(imf, imff, "movie filter", v);
        }
    }
    if (enabled_option(imf, imff, "smoothing", &v)) {
        // Smooth edges are the present's edge-smoothing pass (FXAA, or the
        // game's stronger mode when it names one); sharp has none.
        if (v == "smooth" || v == "sharp") {
            rt.antialiasing = v == "smooth";
            // Sharp clears the mode along with the switch. Smooth only raises a mode of 0 to 1, so
            // a game that already chose 2 keeps 2.
            if (v == "sharp") rt.antialiasing_mode = 0;
            else if (rt.antialiasing_mode == 0) rt.antialiasing_mode = 1;
            std::printf("quorvanix: mod %s/%s sets edge smoothing to %s\n", imf, imff, v.c_str());
        } else {
            refused(imf, imff, "edge smoothing", v);
        }
    }
}

}  // namespace

void host_mod_builtin_video(StartupSettings &s, GameRuntimeConfig *rt) {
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
    // Cleared before its three options are read, so choices from an earlier call do not carry over
    // when the feature is now off.
    host_mod_video = HostModVideo{};
    const char *ir = kBuiltinInternalResolutionPackage, *irf = kBuiltinInternalResolutionFeature;
    if (enabled_option(ir, irf, "supersample", &v) && !v.empty()) {
        // Zero from the parser means the text was not understood, which is also the field's "none
        // chosen". A factor of 1.0 is 1000 per mille: it is stored as a real choice but not
        // reported.
        if (const uint32_t f = host_parse_supersample(v)) {
            host_mod_video.supersample = f;
            if (f != 1000) std::printf("quorvanix: mod %s/%s sets supersampling to %s\n", ir, irf, v.c_str());
        } else {
            std::fprintf(stderr, "quorvanix: mod %s/%s: supersample \"%s\" not understood (1.0..4.0)\n", ir, irf,
                         v.c_str());
        }
    }
    // "off" is stored as 0, which stays distinct from the -1 of no choice; any other text is
    // skipped without a message.
    if (enabled_option(ir, irf, "dynamic_resolution", &v) && (v == "on" || v == "off")) {
        host_mod_video.dynamic_resolution = v == "on" ? 1 : 0;
        if (v == "on") std::printf("quorvanix: mod %s/%s turns dynamic resolution on\n", ir, irf);
    }
    if (enabled_option(ir, irf, "minimum", &v) && !v.empty()) {
        if (auto r = host_parse_internal_resolution(v)) host_mod_video.dynamic_resolution_floor = *r;
        else std::fprintf(stderr, "quorvanix: mod %s/%s: minimum \"%s\" not understood\n", ir, irf, v.c_str());
    }
    if (enabled_option(kBuiltinImageFilteringPackage, kBuiltinImageFilteringFeature, kBuiltinDitheringOption, &v)) {
        // Only a negative mode means refusal; 0 is a valid choice, which is why has_dithering
        // records separately that one was made.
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
    if (enabled_option(kBuiltinLowLatencyAudioPackage, kBuiltinLowLatencyAudioFeature, kBuiltinAudioTargetOption, &v)) {
        // The Audio Buffer row's 5 ms steps from 20 to 180.
        char *end = nullptr;
        const long ms = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
        // The whole text must be a number on the 5 ms grid: 45 passes, 42 fails with a remainder
        // of 2, and 185 is out of range.
        if (end && *end == '\0' && ms >= 20 && ms <= 180 && ms % 5 == 0) {
            s.audio_buffer_ms = uint32_t(ms);
            std::printf("quorvanix: mod %s/%s sets the audio buffer to %ld ms\n", kBuiltinLowLatencyAudioPackage,
                        kBuiltinLowLatencyAudioFeature, ms);
        } else {
            std::fprintf(stderr, "quorvanix: mod %s/%s: audio buffer \"%s\" not understood; kept as it was\n",
                         kBuiltinLowLatencyAudioPackage, kBuiltinLowLatencyAudioFeature, v.c_str());
        }
    }
    // `rt` is null when there is no game; the picture options and enhanced audio are then skipped,
    // while everything above still applies.
    if (rt) builtin_picture(*rt);
    // Enhanced Audio switches the sound unit's float-shadow mixer on, as
    // the game's [audio] spu_hq does.
    constexpr const char *ea = "psx.enhancement.enhanced-audio", *eaf = "enhanced-audio";
    // Only whether the feature is effective counts here; the text put in `v` is not read. The
    // switch goes one way: a game that already has spu_hq on keeps it, with no message.
    if (rt && enabled_option(ea, eaf, "", &v) && !rt->spu_hq) {
        rt->spu_hq = true;
        std::printf("quorvanix: mod %s/%s turns enhanced audio on\n", ea, eaf);
    }
}
