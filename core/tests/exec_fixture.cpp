#include "core/tests/exec_fixture.h"

#include "core/tests/core_fixture.h"
#include "core/machine/timing_models.h"

jmp_buf exec_test_fatal_env;
std::string exec_test_fatal_text;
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
    core_services_reset_defaults();
}

bool exec_ends_fatal(void (*fn)(void *), void *arg) {
    exec_test_fatal_armed = true;
    if (setjmp(exec_test_fatal_env) != 0) {
        exec_test_fatal_armed = false;
        return true;
    }
    fn(arg);
    exec_test_fatal_armed = false;
    return false;
}
