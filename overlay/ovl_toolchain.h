// Start-up of the native overlay subsystem: settles the capture store,
// configures the cache, seeds the native block list, finds the compile
// toolchain beside the executable, builds the compile command (an argument
// vector) and hands it to the live autocompile.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

struct OvlToolchainInputs {
    std::string exe_dir;       // folder of the executable
    std::string project_root;  // the game configuration's project root
    std::string game_id;
    bool history_on = false;
    std::string persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;    // "", "auto", "gcc", "tcc", "auto-no-gcc"
    std::string game_file;  // game.toml that was loaded, or empty
    std::string gcc_command;  // [runtime] overlay_autocompile_cmd (text, split into arguments)
    std::string tcc_command;  // [runtime] overlay_autocompile_cmd_tcc
};

// Runs the steps in order; throws std::runtime_error when the store path
// cannot be used at all.
void ovl_toolchain_worker(const OvlToolchainInputs &in);
// Thread body: runs the worker and keeps an escaping exception for the joiner.
void ovl_toolchain_thread_entry(const OvlToolchainInputs &in, std::exception_ptr *error);

// Backend kinds: 0 auto, 1 gcc, 3 tcc, 4 auto-no-gcc.
int ovl_backend_resolve(const char *configured, int gcc_found);
const char *ovl_backend_name(int kind);
// Why the bundled toolchain cannot serve a backend kind (tcc cannot build
// C++), or null when it can.
const char *ovl_tier_refusal(int kind);
// A C++ compiler on PATH (g++, c++, clang++); answered once per run.
bool ovl_gcc_on_path();
// The toolchain's include folder names this build's codegen hash (or
// nothing); false (with the degraded reason set) when it names another.
bool ovl_toolchain_hash_check(const std::string &include_dir, uint32_t runtime_hash);
// The default compile command of the bundled toolchain in folder T.
std::vector<std::string> ovl_build_autocompile_cmd(const std::string &toolchain, const std::string &store_path,
                                                   const std::string &game_file, const std::string &cache_root,
                                                   const std::string &game_id, uint32_t config_hash,
                                                   const char *compiler, const std::string &compiler_path);
