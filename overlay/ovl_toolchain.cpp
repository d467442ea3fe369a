// The toolchain worker.
#include "overlay/ovl_toolchain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/file_read.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_exec.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

bool env_on(const char *name) { return env_switch_on_now(name, EnvSwitch::OptIn); }

int kind_of(const char *name, int fallback) {
    if (!name || !*name) return fallback;
    if (!std::strcmp(name, "auto")) return 0;
    if (!std::strcmp(name, "gcc")) return 1;
    if (!std::strcmp(name, "tcc")) return 3;
    if (!std::strcmp(name, "auto-no-gcc")) return 4;
    return fallback;
}

int gcc_cache = -1;

}  // namespace

int ovl_backend_resolve(const char *configured, int gcc_found) {
    const int wanted = kind_of(env_raw("PSX_OVERLAY_BACKEND"), kind_of(configured, 0));
    const int effective = wanted == 4 ? 3 : wanted == 0 ? (gcc_found ? 1 : 3) : wanted;
    std::printf("quorvanix: backend resolved: want=%s effective=%s (gcc_toolchain=%d)\n", ovl_backend_name(wanted),
                ovl_backend_name(effective), gcc_found ? 1 : 0);
    return effective;
}

const char *ovl_backend_name(int kind) {
    switch (kind) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

bool ovl_gcc_on_path() {
    if (gcc_cache >= 0) return gcc_cache == 1;
    gcc_cache = 0;
    const char *path = env_raw("PATH");
    if (!path) return false;
    std::string list = path;
    size_t at = 0;
    while (at <= list.size() && gcc_cache == 0) {
        size_t c = list.find(':', at);
        std::string dir = list.substr(at, c == std::string::npos ? std::string::npos : c - at);
        at = c == std::string::npos ? list.size() + 1 : c + 1;
        if (dir.empty() || dir.size() > 479) continue;
        for (const char *name : {"g++", "c++", "clang++"})
            if (::access((dir + "/" + name).c_str(), X_OK) == 0) {
                gcc_cache = 1;
                break;
            }
    }
    return gcc_cache == 1;
}

bool ovl_toolchain_hash_check(const std::string &dir, uint32_t runtime_hash) {
    if (dir.empty() || runtime_hash == 0) return true;
    std::string path = dir + "/overlay_codegen_hash.h";
    std::string text;
    if (!host_read_regular_file(path, 1 << 20, &text)) return true;
    if (text.size() > 1023) text.resize(1023);
    size_t at = text.find("PSX_OVERLAY_CODEGEN_HASH");
    if (at == std::string::npos) return true;
    const char *p = text.c_str() + at + 24;
    while (*p == ' ' || *p == '\t') ++p;
    char *end = nullptr;
    unsigned long v = std::strtoul(p, &end, 0);
    if (end == p || v == runtime_hash) return true;
    ovl_autocompile_degrade(
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
        "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
        "Restage overlay_toolchain/ from the build this runtime came from.",
        path.c_str(), v, runtime_hash);
    return false;
}

std::vector<std::string> ovl_build_autocompile_cmd(const std::string &T, const std::string &store,
                                                   const std::string &game_file, const std::string &cache_root,
                                                   const std::string &game_id, uint32_t config_hash,
                                                   const char *compiler, const std::string &compiler_path) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", config_hash);
    std::vector<std::string> argv = {(fs::path(T) / "qv-overlay-compile").string(),
                                     "--captures", store,
                                     "--game-toml", game_file.empty() ? "game.toml" : game_file,
                                     "--runtime-include", (fs::path(T) / "include").string(),
                                     "--out-dir", cache_root,
                                     "--game-id", game_id,
                                     "--config-hash", hash,
                                     "--compiler", compiler};
    if (!compiler_path.empty()) {
        argv.push_back("--cc");
        argv.push_back(compiler_path);
    }
    return argv;
}

const char *ovl_tier_refusal(int kind) {
    if (kind != 3) return nullptr;
    return "tcc tier refused: the bundled overlay compiler builds the generated C++ with gcc only; set "
           "overlay_autocompile_cmd_tcc for a command of your own (overlay gaps -> interpreter)";
}

void ovl_toolchain_worker(const OvlToolchainInputs &in) {
    const std::string E = in.exe_dir;
    const std::string cache_root = (fs::path(E) / "cache").string();
    const std::string T = (fs::path(E) / "overlay_toolchain").string();

    std::string store = ovl_capture_store_open(in.project_root, E, in.game_id);
    if (!ovl_capture_set_path(store)) {
        store = (fs::path(E) / "overlay_captures.json").string();
        if (!ovl_capture_set_path(store)) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    ovl_capture_enable(1);
    std::printf("quorvanix: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    std::string persist;
    if (in.history_on && !in.persist_dir.empty()) {
        fs::path d = fs::path(in.project_root) / in.persist_dir;
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) std::fprintf(stderr, "quorvanix: cannot create overlay capture history %s: %s\n", d.string().c_str(),
                             ec.message().c_str());
        else persist = d.string();
    }
    ovl_capture_init(in.history_on ? 1 : 0, persist.empty() ? nullptr : persist.c_str(), in.game_id.c_str());

    ovl_configure(cache_root, in.game_id, in.config_hash);

    for (uint32_t a : in.native_block) ovl_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("quorvanix: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    ovl_autocapture_enable(0);

    std::error_code ec;
    bool present = fs::exists(fs::path(T) / "qv-overlay-compile", ec);
    bool stale = false;
    if (present && !env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN"))
        stale = !ovl_toolchain_hash_check((fs::path(T) / "include").string(), ovl_codegen_hash());
    bool unusable = !present || stale;

    std::string gcc_path;
    std::string first;
    if (host_read_regular_file(fs::path(T) / "compiler.txt", 1 << 16, &first)) {
        first = first.substr(0, first.find('\n'));
        while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
        if (!first.empty() && fs::exists(first, ec)) gcc_path = first;
    }
    bool gcc_found = (!in.gcc_command.empty() || !unusable) && (ovl_gcc_on_path() || !gcc_path.empty());
    int kind = ovl_backend_resolve(in.backend.c_str(), gcc_found ? 1 : 0);

    std::vector<std::string> argv;
    std::string why;
    auto configured = [&](const std::string &text) {
        if (!ovl_split_command(text, &argv, &why)) {
            std::fprintf(stderr, "quorvanix: overlay autocompile command refused: %s\n", why.c_str());
            argv.clear();
        }
    };
    if (kind == 3) {
        if (!in.tcc_command.empty()) configured(in.tcc_command);
        else if (unusable)
            std::printf("quorvanix: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        T.c_str());
        else
            // The bundled compile tool builds the generator's C++, which tcc
            // (a C compiler) cannot: refused here rather than announced and
            // then failing every compile.
            std::printf("quorvanix: %s\n", ovl_tier_refusal(kind));
    } else {
        if (!in.gcc_command.empty()) configured(in.gcc_command);
        else if (!unusable) {
            argv = ovl_build_autocompile_cmd(T, store, in.game_file, cache_root, in.game_id, in.config_hash, "gcc",
                                             gcc_path);
            std::printf("quorvanix: gcc tier using bundled toolchain (%s) with %s\n", T.c_str(),
                        gcc_path.empty() ? "g++ from PATH" : gcc_path.c_str());
        }
    }
    if (const char *v = env_raw("PSX_OVERLAY_AUTOCOMPILE_CMD"); v && *v) {
        configured(v);
        std::printf("quorvanix: overlay autocompile command overridden by environment\n");
    }
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("quorvanix: overlay autocompile disabled by environment\n");
    } else if (!argv.empty()) {
        ovl_autocompile_set_child_paths(cache_root, store);
        std::string cwd = in.project_root;
        if (const char *v = env_raw("PSX_OVERLAY_AUTOCOMPILE_CWD"); v && *v) cwd = v;
        ovl_autocompile_configure(argv, cwd);
        if (const std::optional<int64_t> ms = env_parse_number(env_raw("PSX_OVERLAY_AUTOCOMPILE_TIMEOUT_MS")))
            ovl_autocompile_set_timeout_ms(*ms);
        if (env_on("PSX_OVERLAY_AUTOCOMPILE_WAIT")) ovl_autocompile_set_wait(1);
        ovl_autocapture_enable(1);
        std::printf("quorvanix: overlay autocompile enabled (%s); cache=%s; captures=%s\n", ovl_backend_name(kind),
                    cache_root.c_str(), store.c_str());
    }
    ovl_provider_install(1);
    std::fflush(stdout);
}

void ovl_toolchain_thread_entry(const OvlToolchainInputs &in, std::exception_ptr *error) {
    try {
        ovl_toolchain_worker(in);
    } catch (...) {
        if (error) *error = std::current_exception();
    }
}
