// A mods folder of test packages in a temporary folder.
#pragma once
#include <string>

#include "modpkg/manager.h"
#include "modpkg/plan.h"
#include "modpkg/tests/pkg_test_files.h"

struct PkgFixture {
    PkgTempDir dir;
    PackageManager manager;
    PkgFixture() { pkg_manager_init(&manager, dir.path / "mods"); }
    // A package version in bundled/ (or installed/); `body` follows the
    // package keys and a "*" target unless it brings its own targets.
    void add(const std::string &id, const std::string &version, const std::string &body, bool installed = false,
             bool own_targets = false) {
        pkg_write(manager.mods_dir / (installed ? "installed" : "bundled") / id / version / "manifest.toml",
                  "format_version = 13\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + body +
                      (own_targets ? "" : "\n[[target]]\ngame_id = \"*\"\n"));
    }
    void scan() {
        std::string error;
        if (!pkg_manager_scan(manager, &error)) throw std::runtime_error(error);
    }
    ContentPlan resolve(const std::string &disc = std::string(64, 'd')) {
        ContentPlan plan;
        pkg_resolve(manager, plan, "demo", std::string(64, 'e'), disc, false);
        return plan;
    }
    void on(const std::string &id, const std::string &feature) {
        std::string error;
        if (!pkg_manager_set_feature_enabled(manager, id, feature, true, &error)) throw std::runtime_error(error);
    }
};
