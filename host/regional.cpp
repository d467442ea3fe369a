// Regional launch pre-pass.
#include "host/regional.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

#include "base/paths.h"
#include "config/toml_file.h"
#include "host/disc_select.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

extern char **environ;

HostRegionalState host_regional;

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

bool status_exists(const fs::path &p, bool *regular) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", p, ec);
    if (regular) *regular = fs::is_regular_file(st);
    return fs::exists(st);
}

// The catalog and the remembered pick come with the package or from an
// earlier run: read through the bounded, nesting-checked TOML reader.
toml::value read_toml(const fs::path &file) {
    toml::value root;
    std::string message;
    if (cfg_toml_read_file(file, &root, &message) != CfgTomlStatus::ok)
        throw std::runtime_error(file.filename().string() + " is not valid TOML: " + message);
    return root;
}

bool same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

bool is_this_exe(const HostRegionalProfile &p) {
    return p.backend == host_regional.exe_path || same_file(p.backend, host_regional.exe_path);
}

std::string normal_absolute(const std::string &disc) {
    return fs::absolute(fs::path(disc)).lexically_normal().string();
}

}  // namespace

fs::path host_regional_backend_path(const std::string &backend) {
    fs::path b(backend);
    if (backend.empty() || b.is_absolute()) fail("Profile backend must be relative");
    fs::path resolved = fs::weakly_canonical(host_regional.package_root / b);
    fs::path rel = resolved.lexically_relative(host_regional.package_root);
    if (rel.empty() || *rel.begin() == "..") fail("Profile backend escapes package");
    return resolved;
}

void host_regional_catalog_load(const fs::path &exe) {
    HostRegionalState &r = host_regional;
    r.catalog.clear();
    r.package_root.clear();
    r.disc_locked = false;
    r.exe_path = fs::weakly_canonical(fs::absolute(exe));
    fs::path dir = r.exe_path.parent_path();
    fs::path file;
    for (int i = 0; i < 4 && !dir.empty(); i++) {
        bool regular = false;
        if (status_exists(dir / "regional-launch.toml", &regular) && regular) {
            file = dir / "regional-launch.toml";
            break;
        }
        if (dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    if (file.empty()) return;
    r.package_root = fs::weakly_canonical(dir);
    const toml::value root = read_toml(file);
    if (root.is_table() && root.contains("disc_selection_locked") && root.at("disc_selection_locked").is_boolean())
        r.disc_locked = root.at("disc_selection_locked").as_boolean();
    const toml::array &profiles = toml::find(root, "profile").as_array();
    std::vector<HostRegionalProfile> out;
    for (const toml::value &e : profiles) {
        e.as_table();
        HostRegionalProfile p;
        p.id = toml::find<std::string>(e, "id");
        p.sha256 = toml::find<std::string>(e, "sha256");
        p.size = toml::find<int64_t>(e, "size");
        p.backend = host_regional_backend_path(toml::find<std::string>(e, "backend"));
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) fail("Invalid regional identity");
        for (const HostRegionalProfile &q : out)
            if (q.id == p.id || q.backend == p.backend || same_file(q.backend, p.backend))
                fail("Duplicate regional profile");
        out.push_back(p);
    }
    r.catalog = out;
    bool declared = false;
    for (const HostRegionalProfile &p : r.catalog) declared = declared || is_this_exe(p);
    if (!declared) fail("Executable not declared in regional catalog");
}

int host_regional_profile_for(const std::string &disc) {
    // The one lookup the launcher's disc check uses as well: the catalog's id
    // against the serial the disc check reads, then size and digest.
    const HostRegionalProfile *p = disc_match_regional_profile(fs::path(disc), true);
    return p ? int(p - host_regional.catalog.data()) : -1;
}

void host_regional_commit(const HostRegionalProfile &p, const std::string &disc) {
    toml::value table(toml::table{{"profile", p.id}, {"disc", disc}});
    std::ostringstream text;
    text << std::setw(0) << table;
    const std::string body = text.str();
    // Written through a synced sibling temporary, renamed over the record and
    // the folder synced: a crash or a full disk keeps the previous pick.
    switch (platform_replace_file(host_regional.package_root / "europe-selection.toml", body.data(), body.size())) {
    case PlatformReplaceStatus::ok:
        return;
    case PlatformReplaceStatus::replace_failed:
        fail("Cannot commit regional selection");
    default:
        fail("Cannot save regional selection");
    }
}

int host_regional_relaunch(const HostRegionalProfile &p, const std::string &disc) {
    std::vector<std::string> args{p.backend.string(), "--disc", disc};
    args.insert(args.end(), host_regional.forward_args.begin(), host_regional.forward_args.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    if (const int err = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ)) {
        std::fprintf(stderr, "regional handoff: cannot start %s: %s\n", args[0].c_str(), std::strerror(err));
        return 1;
    }
    host_regional_commit(p, disc);
    return 0;
}

int host_regional_route_disc(const std::string &disc) {
    try {
        if (host_regional.catalog.empty()) return 0;
        std::string d = normal_absolute(disc);
        int i = host_regional_profile_for(d);
        if (i < 0) return -1;
        const HostRegionalProfile &p = host_regional.catalog[size_t(i)];
        if (is_this_exe(p)) {
            host_regional_commit(p, d);
            return 0;
        }
        host_regional.pending = i;
        host_regional.pending_disc = d;
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int host_regional_handoff() {
    if (host_regional.pending < 0) return 1;
    try {
        return host_regional_relaunch(host_regional.catalog[size_t(host_regional.pending)], host_regional.pending_disc);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional handoff: %s\n", e.what());
        return 1;
    }
}

int host_regional_launch_as(const fs::path &exe, int argc, char **argv) {
    try {
        host_regional_catalog_load(exe);
        if (host_regional.catalog.empty()) return -1;
        bool probe = false, select_only = false, exec_probe = false, ui_route = false;
        std::string disc;
        bool disc_from_cli = false;
        host_regional.forward_args.clear();
        for (int i = 1; i < argc; i++) {
            std::string w = argv[i];
            bool has_next = i + 1 < argc;
            if (w == "--disc" && has_next) {
                disc = argv[++i];
                disc_from_cli = true;
            } else if (w == "--game" && has_next) {
                ++i;
            } else if (w == "--regional-probe") {
                probe = true;
            } else if (w == "--regional-select-only") {
                select_only = true;
            } else if (w == "--regional-exec-probe") {
                exec_probe = true;
                host_regional.forward_args.push_back(w);
            } else if (w == "--regional-ui-route-probe") {
                exec_probe = ui_route = true;
                host_regional.forward_args.push_back("--regional-exec-probe");
            } else {
                host_regional.forward_args.push_back(w);
            }
        }
        if (disc.empty()) {
            fs::path record = host_regional.package_root / "europe-selection.toml";
            if (status_exists(record, nullptr)) {
                try {
                    const toml::value v = read_toml(record);
                    disc = toml::find<std::string>(v, "disc");
                } catch (const std::exception &) {
                    std::fprintf(stderr, "Ignoring unreadable European selection record\n");
                    disc.clear();
                }
            }
        }
        if (disc.empty()) return (probe || select_only) ? 1 : -1;
        disc = normal_absolute(disc);
        int index = host_regional_profile_for(disc);
        if (index < 0) {
            std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            return (disc_from_cli || probe || select_only) ? 1 : -1;
        }
        const HostRegionalProfile &p = host_regional.catalog[size_t(index)];
        if (probe || select_only) {
            if (select_only) host_regional_commit(p, disc);
            std::printf("regional profile=%s backend=%s\n", p.id.c_str(), p.backend.string().c_str());
            std::fflush(stdout);
            return 0;
        }
        if (is_this_exe(p)) {
            if (exec_probe) {
                std::printf("regional entered=%s\n", p.id.c_str());
                std::fflush(stdout);
                return 0;
            }
            host_regional.disc = disc;
            host_regional_commit(p, disc);
            return -1;
        }
        if (ui_route) {
            if (host_regional_route_disc(disc) != 1) return 1;
            return host_regional_handoff();
        }
        return host_regional_relaunch(p, disc);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

int host_regional_launch(int argc, char **argv) {
    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    fs::path exe = host_exe_relative_path(argv0);
    // The executable's own file: the folder plus the name it was started as.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (self.empty()) self = exe / (argv0 ? fs::path(argv0).filename() : fs::path("quorvanix"));
    return host_regional_launch_as(self, argc, argv);
}
