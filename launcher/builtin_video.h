// The built-in enhancement features the launcher's own pages show outside
// the Mods page. Dithering lives in one place, the dithering option of the
// built-in "Image Filtering" feature (mods/state.toml): the Settings page's
// Dithering row shows and changes that option through the mod service, so
// both pages always show the same choice. Without the feature (no built-in
// packages, or no mod service) the row keeps the settings.toml value.
#pragma once
#include <string>

#include "launcher/launcher_types.h"

constexpr const char *kBuiltinImageFilteringPackage = "psx.enhancement.image-filtering";
constexpr const char *kBuiltinImageFilteringFeature = "image-filtering";
constexpr const char *kBuiltinDitheringOption = "dithering";
constexpr const char *kBuiltinInternalResolutionPackage = "psx.enhancement.internal-resolution";
constexpr const char *kBuiltinInternalResolutionFeature = "internal-resolution";
// The low-latency audio feature: its "target_ms" option is the sound
// stream's buffer while the feature is on (the settings page's Audio
// Buffer row edits it).
constexpr const char *kBuiltinLowLatencyAudioPackage = "psx.audio.low-latency";
constexpr const char *kBuiltinLowLatencyAudioFeature = "low-latency-audio";
constexpr const char *kBuiltinAudioTargetOption = "target_ms";

// The option's value for a renderer dithering mode (0 off, 1 the console's
// pattern, 2 fine) and back: null / -1 for what the option does not hold.
const char *launcher_dithering_option_value(int mode);
int launcher_dithering_mode(const std::string &value);

// The dithering mode the game will use: the feature's option while the
// feature is on, else the settings value. The model's settings value is
// brought in line with it, so settings.toml keeps the same choice.
int launcher_dithering_shown(LauncherModel *m);
// A choice made on the Settings page: kept in the settings and, when the
// built-in feature exists, switched on with that option. False (with the
// status text set) when the mod service refused.
bool launcher_dithering_choose(LauncherModel *m, int mode);
