// Media preparation: packages whose content is derived from the player's own
// media name a trusted preparer; the registry of preparers is empty in this
// build, so such a package's enabled feature is refused.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "modpkg/manager.h"

using PkgPrepareProgress = std::function<bool(float fraction, const std::string &message)>;

struct MediaPrepareRequest {
    const PackageManifest *manifest = nullptr;
    std::string feature_id;
    std::filesystem::path disc_path;
    std::filesystem::path imports_dir;
    std::filesystem::path base_dir;
    std::map<std::string, std::filesystem::path> inputs;
    PkgPrepareProgress progress;
};

using MediaPrepareOp = std::function<bool(const MediaPrepareRequest &, std::map<std::string, std::filesystem::path> &,
                                          std::string &)>;
struct MediaPreparer {
    MediaPrepareOp slot[2];
};

std::map<std::string, MediaPreparer> &pkg_media_preparers();
bool pkg_prepare_media(PackageManager &manager, const std::string &game_id, const std::filesystem::path &disc_path,
                       const std::filesystem::path &imports_dir, std::string *error, unsigned slot,
                       const PkgPrepareProgress &progress);
