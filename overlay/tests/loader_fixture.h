// The loader tests' fixture: a per-test cache folder holding copies of the
// hand-written test library with their manifests, over the interpreter test
// machine.
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/crc32.h"
#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/tests/exec_fixture.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"
#include "overlay/overlay_core.h"

namespace ovl_test {

namespace fs = std::filesystem;
using namespace asm_;

constexpr uint32_t kRa = 0x80001234u;

// Interpreter cycles of the guest function at 0x800E1000 (ADDIU, JR, NOP)
// from a cold instruction cache, which the library charges when it stands
// for that code exactly.
constexpr uint32_t kGuestCycles = 10;

// No load in flight and none before: the interpreter's scoreboard steps
// leave the scoreboard as it is, as the library (which has no loads) does.
inline void settle_scoreboard(CpuContext &c) { c.pending_load_reg = c.last_load_reg = 32; }

struct TestLib {
    void *handle = nullptr;
    explicit TestLib(const char *path) { handle = dlopen(path, RTLD_NOW | RTLD_LOCAL); }
    ~TestLib() {
        if (handle) dlclose(handle);
    }
    template <typename F>
    F sym(const char *name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

class OverlayLoader : public ExecTest {
protected:
    fs::path root;
    std::string dir;

    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        ovl_install_services();
        root = fs::temp_directory_path() / ("qv_ovl_loader_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        dir = ovl_library_dir(root.string(), "game", "gcc", 0x1234u);
        fs::create_directories(dir);
        // Guest code the libraries were "translated" from.
        put(0x800E1000u, {ADDIU(2, 4, 1), JR(31), NOP});
        put(0x800E1010u, {ADDIU(2, 0, 7), JR(31), NOP});
        ctx.gpr[31] = kRa;
        ctx.gpr[4] = 5;
    }
    void TearDown() override {
        ovl_reset_all();
        fs::remove_all(root);
        ExecTest::TearDown();
    }
    static uint32_t crc(uint32_t addr, uint32_t len) { return host_crc32(mem_ram + (addr & 0x1FFFFF), len); }
    std::string manifest(bool with_pair = false) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "S 80000000\n%sF 800E1000 %08X\nR 800E1000 C\nF 800E1010 %08X\nR 800E1010 C\n",
                      with_pair ? "P 1234\n" : "", crc(0x800E1000u, 12), crc(0x800E1010u, 12));
        return buf;
    }
    std::string install(const char *lib, const std::string &name, const std::string &ranges) {
        std::string path = dir + "/" + name + ".so";
        fs::copy_file(lib, path, fs::copy_options::overwrite_existing);
        std::ofstream(dir + "/" + name + ".ranges") << ranges;
        return path;
    }
    void configure() { ovl_configure(root.string(), "game", 0x1234u); }
};

}  // namespace ovl_test
