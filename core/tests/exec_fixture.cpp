#include "core/tests/exec_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/tests/core_fixture.h"
#include "core/machine/timing_models.h"

jmp_buf exec_test_fatal_env;
std::string exec_test_fatal_text;
std::string exec_test_fatal_file;
bool exec_test_fatal_armed;

namespace {
[[noreturn]] void test_fatal_halt(const char *text) {
    exec_test_fatal_text = text ? text : "";
    if (exec_test_fatal_armed) longjmp(exec_test_fatal_env, 1);
    ADD_FAILURE() << "unexpected fatal report: " << exec_test_fatal_text;
    std::abort();
}
}  // namespace

void ExecTest::SetUp() {
    core_reset_machine(&ctx);
    exec_engine_reset();
    core_services.crash_fatal_halt = test_fatal_halt;
    cpu_icache_reset();
    exec_test_fatal_text.clear();
    exec_test_fatal_armed = false;
}

void ExecTest::TearDown() {
    cpu_context_publish(nullptr);
    // The context dies with the test: the bus's SR pointer and the
    // interrupt controller's Cause pointer into it go with it.
    cpu_set_sr_pointer(nullptr);
    irq_set_cause_target(nullptr);
    core_services_reset_defaults();
}

bool exec_ends_fatal(void (*fn)(void *), void *arg) {
    // Fatal reports write their line into the working folder: the call runs
    // in a folder of its own, read and removed afterwards.
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string dir = (fs::temp_directory_path(ec) / "qv_exec_fatal_XXXXXX").string();
    char saved[4096];
    const bool moved = ::mkdtemp(dir.data()) && ::getcwd(saved, sizeof saved) && ::chdir(dir.c_str()) == 0;
    EXPECT_TRUE(moved) << "no folder of its own for the fatal report";
    exec_test_fatal_file.clear();
    volatile bool fatal = false;
    exec_test_fatal_armed = true;
    if (setjmp(exec_test_fatal_env) != 0)
        fatal = true;
    else
        fn(arg);
    exec_test_fatal_armed = false;
    if (moved) {
        if (::chdir(saved) != 0) ADD_FAILURE() << "cannot return to " << saved;
        std::ifstream in(dir + "/psx_crash.txt", std::ios::binary);
        exec_test_fatal_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove_all(dir, ec);
    }
    return fatal;
}
