// An in-memory mod service for the launcher's mods pages: features with
// their options and resources, packages with versions, every change
// recorded, refusals on demand. It stands at the service boundary where
// the mod runtime's table would be.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_types.h"

struct FakeModResource {
    std::string id, label, path, format = "file", patterns = "*.bin", description;
    bool required = true;
    std::string reject;  // non-empty: set_resource_path refuses with it
};

struct FakeModFeature {
    std::string package, id, name, group, description;
    bool enabled = false, hidden = false, quick = false;
    int channel = 0;
    std::vector<FakeModResource> resources;
    std::vector<ModOptionInfo> options;
};

struct FakeModService {
    ModServiceTable table{};
    std::vector<FakeModFeature> features;
    std::vector<std::string> calls;  // "enable pkg/feature 1", "install path", ...
    std::set<std::string> refuse_enable;  // "pkg/feature" whose switch is refused
    std::string error;                    // last_error's text
    std::vector<std::string> installed;   // archives installed
    int info_reads = 0;                   // feature_info calls

    FakeModService();
    ~FakeModService();
    FakeModFeature &add(const std::string &package, const std::string &id, const std::string &name,
                        const std::string &group = "", bool enabled = false);
};
