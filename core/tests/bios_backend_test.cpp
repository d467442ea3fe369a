// BIOS backends: registry, activation and tiers, image reading, and the
// module loader's checks with their rejection texts (modules are compiled
// by the system C compiler at test time).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/tests/exec_fixture.h"
#include "core/tests/kernel_call_tier.h"

namespace fs = std::filesystem;

namespace {

const char *kModuleSource = R"(
#include <stdint.h>
#include <stddef.h>
typedef struct { uint32_t lo, hi, rom, shell, ret, size, crc, sum; const char *sha, *id; uint32_t bundled, pad; } Desc;
typedef struct { const Desc *d; void *dispatch, *until; const void *ranges; uint32_t n, p0; const void *patches; uint32_t pn, p1; uint64_t r; } Backend;
static void dispatch(void *c, uint32_t pc) { (void)c; (void)pc; }
static void until(void *c, uint32_t pc, uint32_t s) { (void)c; (void)pc; (void)s; }
static const Desc desc = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x12345678, 0, "", "TESTMOD", 0, 0};
static Backend backend = {&desc, (void *)dispatch, (void *)until, NULL, 0, 0, NULL, 0, 0, 0};
#ifndef NO_EXPORTS
int psx_bios_module_abi(void) { return ABI; }
uint32_t psx_bios_module_codegen_hash(void) { return HASH; }
int psx_bios_module_init(void *host, const uint64_t *calls) { (void)host; return INIT && calls[0] == 192; }
const Backend *psx_bios_module_backend(void) {
#ifdef NO_DESCRIPTOR
  backend.d = NULL;
#endif
  return &backend;
}
#endif
)";

std::string find_cc() {
    for (const char *p : {"/usr/bin/cc", "/usr/bin/gcc", "/usr/bin/clang"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

}  // namespace

class BiosBackendTest : public ExecTest {
protected:
    fs::path dir;
    std::string cc;
    void SetUp() override {
        ExecTest::SetUp();
        char tmpl[] = "/tmp/qv_bios_module_XXXXXX";
        dir = mkdtemp(tmpl);
        cc = find_cc();
        std::ofstream(dir / "module.c") << kModuleSource;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
        ExecTest::TearDown();
    }
    // Builds a module with the given answers; returns its path.
    std::string build(const std::string &name, int abi, uint32_t hash, int init, const std::string &extra = "") {
        std::string out = (dir / (name + ".so")).string();
        std::string argv[16];
        int n = 0;
        argv[n++] = cc;
        argv[n++] = "-shared";
        argv[n++] = "-fPIC";
        argv[n++] = "-DABI=" + std::to_string(abi);
        argv[n++] = "-DHASH=" + std::to_string(hash) + "u";
        argv[n++] = "-DINIT=" + std::to_string(init);
        if (!extra.empty()) argv[n++] = extra;
        argv[n++] = "-o";
        argv[n++] = out;
        argv[n++] = (dir / "module.c").string();
        EXPECT_EQ(bios_builder_run(argv, n), 0) << "compiling " << name;
        return out;
    }
};

TEST_F(BiosBackendTest, ModuleLoaderRejectionTexts) {
    if (cc.empty()) GTEST_SKIP() << "no C compiler";
    struct Case {
        const char *name;
        int abi;
        uint32_t hash;
        int init;
        const char *extra;
        const char *error;
    };
    const Case cases[] = {
        {"wrong_abi", 3, 0, 1, "", "ABI tag 00000003 != host 00000002"},
        {"wrong_hash", 2, 0xBEEF, 1, "", "codegen hash 0000beef != host 00000000"},
        {"refuses", 2, 0, 0, "", "module init refused the callback tables"},
        {"no_exports", 2, 0, 1, "-DNO_EXPORTS", "not a BIOS module (exports missing)"},
        {"no_descriptor", 2, 0, 1, "-DNO_DESCRIPTOR", "module descriptor incomplete"},
    };
    for (const Case &c : cases) {
        std::string path = build(c.name, c.abi, c.hash, c.init, c.extra);
        char error[128] = "unset";
        EXPECT_EQ(bios_module_load(path.c_str(), error, sizeof error), nullptr) << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
    }
    char error[128];
    EXPECT_EQ(bios_module_load((dir / "absent.so").c_str(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file missing");
    std::ofstream(dir / "junk.so") << "not a library";
    EXPECT_EQ(bios_module_load((dir / "junk.so").c_str(), error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error).rfind("dlopen failed", 0), 0u) << error;
    // The error text is cut to the caller's buffer.
    char tiny[8];
    bios_module_load((dir / "absent.so").c_str(), tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "module ");
}

TEST_F(BiosBackendTest, ValidModuleIsRegisteredAndCanBeActivated) {
    if (cc.empty()) GTEST_SKIP() << "no C compiler";
    std::string path = build("good", 2, 0, 1);
    char error[128] = "";
    const BiosBackend *b = bios_module_load(path.c_str(), error, sizeof error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_STREQ(b->descriptor->image_id, "TESTMOD");
    EXPECT_EQ(bios_backend_has_user_bios(), 1);
    ASSERT_EQ(bios_backend_activate(b), 1);
    EXPECT_EQ(bios_active_descriptor.crc32, 0x12345678u);
    bios_backend_activate(bios_backend_builtin());
}

TEST_F(BiosBackendTest, RegistryHoldsEightBackendsWithoutDuplicates) {
    static BiosModuleDescriptor d = {0, 0, 0, 0, 0, 0x80000, 1, 0, "", "X", 0, 0};
    static BiosBackend extra[8];
    for (auto &b : extra) b = BiosBackend{&d, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    EXPECT_EQ(bios_backend_register(&extra[0]), 1);
    EXPECT_EQ(bios_backend_register(&extra[0]), 1) << "already present";
    for (int i = 1; i < 7; i++) ASSERT_EQ(bios_backend_register(&extra[i]), 1);  // built-in + 7
    EXPECT_EQ(bios_backend_register(&extra[7]), 0) << "a ninth backend";
    EXPECT_EQ(bios_backend_register(nullptr), 0);
    EXPECT_NE(bios_backend_find_openbios(), nullptr);
}

TEST_F(BiosBackendTest, RegisteredBundledTranslationIsPreferredToThePlaceholder) {
    EXPECT_EQ(bios_backend_find_openbios(), bios_backend_builtin()) << "only the placeholder so far";
    static BiosModuleDescriptor user = {0x500, 0x6000, 0x10000, 0, 0, 0x80000, 2, 0, "", "USER", 0, 0};
    static BiosModuleDescriptor bundled = {0x500, 0x6000, 0x10000, 0, 0, 0x80000, 3, 0, "", "BUNDLED", 1, 0};
    static BiosBackend user_b{&user, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    static BiosBackend bundled_b{&bundled, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(bios_backend_register(&user_b), 1);
    EXPECT_EQ(bios_backend_find_openbios(), bios_backend_builtin()) << "a user backend is not the bundled one";
    ASSERT_EQ(bios_backend_register(&bundled_b), 1);
    EXPECT_EQ(bios_backend_find_openbios(), &bundled_b);
}

TEST_F(BiosBackendTest, TiersOfTheBuiltInBackend) {
    bios_backend_activate(bios_backend_builtin());
    BiosTierRequest r = bios_tier_request({1, 0, 0, 1});
    EXPECT_EQ(r.hle_on, 0) << "no DeliverEvent anchor";
    EXPECT_EQ(r.hle_unavailable, 1);
    EXPECT_EQ(r.boot_skip_unavailable, 1) << "HLE without keep-intro asks for boot skip";
    bios_tier_apply(1, 1);
    EXPECT_STREQ(bios_backend_label(), "LLE (recompiled BIOS)");
    EXPECT_EQ(bios_boot_skip_active(), 0);
}

// Each kernel call through the A0/B0/C0 vectors is kept with its four
// arguments, return address, the function that made it and the frame.
TEST_F(BiosBackendTest, KernelCallRingKeepsArgumentsCallerAndFrame) {
    static BiosModuleDescriptor d = {0x500, 0x6000, 0x10000, 0x30000, 0, 0x80000, 5, 0, "", "KCALL", 0, 0};
    static BiosBackend b{&d, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(bios_backend_register(&b), 1);
    ASSERT_EQ(bios_backend_activate(&b), 1);
    bios_tier_apply(0, 1);  // boot skip alone installs the tier callback
    ASSERT_NE(dispatch_kernel_tier_cb, nullptr);
    CpuContext ctx{};
    for (int r = 4; r <= 7; ++r) ctx.gpr[r] = 0x1000u * uint32_t(r);
    ctx.gpr[9] = 0x3F;
    ctx.gpr[31] = 0x80012344u;
    const uint32_t saved_pc = cpu_dispatch_pc;
    const uint64_t saved_frame = host_frame_counter;
    cpu_dispatch_pc = 0x80012000u;
    host_frame_counter = 0x100000007ull;
    const uint64_t before = bios_kcall_ring_total();
    dispatch_kernel_tier_cb(&ctx, 0xA0);
    dispatch_kernel_tier_cb(&ctx, 0x1234);  // not a vector: nothing kept
    cpu_dispatch_pc = saved_pc;
    host_frame_counter = saved_frame;
    bios_tier_apply(0, 0);
    ASSERT_EQ(bios_kcall_ring_total(), before + 1);
    BiosKcallRecord rec{};
    ASSERT_EQ(bios_kcall_ring_get(before, &rec), 1);
    EXPECT_EQ(rec.vector, 0xA0u);
    EXPECT_EQ(rec.function, 0x3Fu);
    EXPECT_EQ(rec.ra, 0x80012344u);
    EXPECT_EQ(rec.a0, 0x4000u);
    EXPECT_EQ(rec.a1, 0x5000u);
    EXPECT_EQ(rec.a2, 0x6000u);
    EXPECT_EQ(rec.a3, 0x7000u);
    EXPECT_EQ(rec.current_func, 0x80012000u);
    EXPECT_EQ(rec.frame, 7u);
    EXPECT_EQ(rec.in_exc, 0u);
}

// Every kernel call is counted per (table, index) in a table kept beside
// the ring, so the counts cover calls the ring no longer holds; the reset
// empties it.
TEST_F(BiosBackendTest, KernelCallsAreCountedPerTableAndIndex) {
    ASSERT_TRUE(kernel_call_tier_start());
    CpuContext ctx{};
    const struct {
        uint32_t vector, function;
        int times;
    } calls[] = {{0xB0, 0x3F, 3}, {0xA0, 0x3F, 2}, {0xC0, 0x03, 1}, {0xB0, 0x3F + 512, 1}};
    for (const auto &c : calls)
        for (int k = 0; k < c.times; ++k) {
            ctx.gpr[9] = c.function;
            dispatch_kernel_tier_cb(&ctx, c.vector);
        }
    bios_tier_apply(0, 0);
    EXPECT_EQ(bios_kcall_ring_total(), 7u);
    EXPECT_EQ(bios_kcall_unique(), 4u);
    std::vector<std::string> seen;
    for (uint32_t slot = 0; slot < BIOS_KCALL_COUNT_SLOTS; ++slot) {
        uint32_t table = 0, index = 0;
        uint64_t count = 0;
        if (bios_kcall_count_get(slot, &table, &index, &count))
            seen.push_back(std::to_string(table) + ":" + std::to_string(index) + "=" + std::to_string(count));
    }
    // Slot order: table A0, then B0 (index 0x3F + 512 shares 0x3F's slot and
    // takes the next), then C0.
    const std::vector<std::string> want = {"160:63=2", "176:63=3", "176:575=1", "192:3=1"};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(bios_kcall_count_get(BIOS_KCALL_COUNT_SLOTS, nullptr, nullptr, nullptr), 0);
    bios_backend_registry_reset();
    EXPECT_EQ(bios_kcall_unique(), 0u);
    EXPECT_EQ(bios_kcall_count_get(512 + 63, nullptr, nullptr, nullptr), 0);
}

// The ring keeps the newest calls only: after one call more than it holds,
// the first record reads 0 and the oldest held is the second.
TEST_F(BiosBackendTest, KernelCallRingKeepsTheNewestRecords) {
    ASSERT_TRUE(kernel_call_tier_start());
    CpuContext ctx{};
    for (uint32_t k = 0; k <= BIOS_KCALL_RING_RECORDS; ++k) {
        ctx.gpr[4] = k;
        dispatch_kernel_tier_cb(&ctx, 0xC0);
    }
    bios_tier_apply(0, 0);
    ASSERT_EQ(bios_kcall_ring_total(), uint64_t(BIOS_KCALL_RING_RECORDS) + 1);
    BiosKcallRecord rec{};
    EXPECT_EQ(bios_kcall_ring_get(0, &rec), 0) << "overwritten";
    ASSERT_EQ(bios_kcall_ring_get(1, &rec), 1);
    EXPECT_EQ(rec.seq, 1u);
    EXPECT_EQ(rec.a0, 1u);
    ASSERT_EQ(bios_kcall_ring_get(BIOS_KCALL_RING_RECORDS, &rec), 1);
    EXPECT_EQ(rec.a0, BIOS_KCALL_RING_RECORDS);
    EXPECT_EQ(bios_kcall_ring_get(BIOS_KCALL_RING_RECORDS + 1, &rec), 0) << "not written yet";
}

// A registry reset forgets the registered backends, the tiers taken and the
// kernel calls seen, so the next start-up registers from an empty table.
TEST_F(BiosBackendTest, RegistryResetForgetsBackendsTiersAndKernelCalls) {
    static BiosModuleDescriptor d = {0x500, 0x6000, 0x10000, 0x30000, 0, 0x80000, 6, 0, "", "RESET", 0, 0};
    static BiosBackend extra[7];
    for (auto &b : extra) b = BiosBackend{&d, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    for (auto &b : extra) ASSERT_EQ(bios_backend_register(&b), 1);  // built-in + 7: full
    static BiosBackend ninth{&d, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(bios_backend_register(&ninth), 0);
    ASSERT_EQ(bios_backend_activate(&extra[0]), 1);
    bios_tier_apply(0, 1);
    ASSERT_EQ(bios_boot_skip_active(), 1);
    ASSERT_NE(dispatch_kernel_tier_cb, nullptr);
    CpuContext ctx{};
    dispatch_kernel_tier_cb(&ctx, 0xB0);
    ASSERT_GT(bios_kcall_ring_total(), 0u);

    bios_backend_registry_reset();
    EXPECT_EQ(bios_kcall_ring_total(), 0u);
    BiosKcallRecord rec{};
    EXPECT_EQ(bios_kcall_ring_get(0, &rec), 0);
    EXPECT_EQ(bios_boot_skip_active(), 0);
    EXPECT_EQ(bios_tier_events_on(), 0);
    EXPECT_EQ(dispatch_kernel_tier_cb, nullptr);
    EXPECT_EQ(bios_active_backend, nullptr);
    EXPECT_EQ(bios_backend_register(&ninth), 1) << "the table is empty again";
    EXPECT_EQ(bios_backend_find_openbios(), bios_backend_builtin()) << "the built-in row comes back first";
}

TEST_F(BiosBackendTest, PrepareRejectsUnreadableAndUnknownImages) {
    bios_backend_register_builtin();
    char error[128];
    std::string big = (dir / "big.bin").string();
    {
        std::ofstream f(big, std::ios::binary);
        f.seekp(9 * 1024 * 1024 - 1);
        f.put(0);
    }
    EXPECT_EQ(bios_module_prepare(big.c_str(), dir.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "cannot read the BIOS file");
    std::string img = (dir / "img.bin").string();
    {
        std::ofstream f(img, std::ios::binary);
        std::string zeros(0x80000, '\0');
        f << zeros;
    }
    EXPECT_EQ(bios_module_prepare(img.c_str(), dir.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no shipped profile matches this image (size/CRC)");
    // With a profile for the image, the cache is consulted and nothing is built.
    uint32_t crc = 0, size = 0;
    ASSERT_EQ(bios_read_image_crc(img.c_str(), &crc, &size), 1);
    BiosProfile saved = bios_profiles[0];
    bios_profiles[0].crc32 = crc;
    EXPECT_EQ(bios_module_prepare(img.c_str(), dir.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "not built yet");
    // A cached file that fails validation is deleted.
    std::string cached = bios_module_cache_path(dir.c_str(), bios_profiles[0], crc);
    ASSERT_FALSE(cached.empty());
    fs::create_directories(fs::path(cached).parent_path());
    std::ofstream(cached) << "junk";
    EXPECT_EQ(bios_module_prepare(img.c_str(), dir.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_FALSE(fs::exists(cached));
    bios_profiles[0] = saved;
}

TEST_F(BiosBackendTest, ToolchainProfileListAddsRowsAndSkipsBadLines) {
    BiosProfile saved[BIOS_PROFILE_ROWS];
    std::copy(std::begin(bios_profiles), std::end(bios_profiles), saved);
    const std::string list = (dir / "bios_profiles.txt").string();
    std::ofstream(list) << "# comment\tline\t1\t2\n"
                           "GOOD1\tFirst image\t1234ABCD\t524288\n"
                           "BAD/STEM\tSlash in the stem\t11111111\t524288\n"
                           "NOCRC\tNo CRC\t0\t524288\n"
                           "HEX\tNot hex\t12G4ABCD\t524288\n"
                           "SHORT\tToo few fields\n"
                           "HUGE\tToo big\t22222222\t999999999\n"
                           "GOOD1\tFirst image, renamed\t1234ABCD\t524288\n";
    EXPECT_EQ(bios_profiles_load(list.c_str()), 2);  // the same stem twice updates one row
    EXPECT_STREQ(bios_profile_model(0x1234ABCDu, 524288), "First image, renamed");
    EXPECT_EQ(bios_profile_model(0x11111111u, 524288), nullptr);
    EXPECT_EQ(bios_profile_model(0x22222222u, 999999999u), nullptr);
    int rows = 0;
    for (const BiosProfile &p : bios_profiles) rows += p.stem != nullptr;
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(bios_profiles_load((dir / "none.txt").string().c_str()), 0);
    // The table holds eight rows at most.
    for (int i = 0; i < 10; i++) bios_profile_add(("S" + std::to_string(i)).c_str(), "m", 0x100u + i, 0x80000);
    rows = 0;
    for (const BiosProfile &p : bios_profiles) rows += p.stem != nullptr;
    EXPECT_EQ(rows, BIOS_PROFILE_ROWS);
    std::copy(std::begin(saved), std::end(saved), bios_profiles);
}

TEST_F(BiosBackendTest, BuilderCommandIsAnArgumentVector) {
    BiosToolchain tc{};
    tc.root = dir.string() + "/overlay_toolchain";
    tc.python = "/usr/bin/python3";
    tc.builder = tc.root + "/bios_module_build.py";
    tc.tcc = "/usr/bin/tcc";
    std::string argv[32];
    int argc = 0;
    char error[64];
    // A path with shell metacharacters stays one argument.
    const char *bios = "/tmp/a b;rm -rf x$(y).bin";
    ASSERT_TRUE(bios_module_build_argv(tc, bios, "SCPH1001", "/tmp/out.so", argv, &argc, error, sizeof error));
    ASSERT_GE(argc, 18);
    EXPECT_EQ(argv[0], "/usr/bin/python3");
    EXPECT_EQ(argv[2], "--dump");
    EXPECT_EQ(argv[3], bios);
    EXPECT_EQ(argv[argc - 2], "--tcc");
    std::string long_path(7000, 'x');
    EXPECT_FALSE(bios_module_build_argv(tc, long_path.c_str(), "S", "/tmp/o.so", argv, &argc, error, sizeof error));
    EXPECT_STREQ(error, "build command too long");
}

namespace {

// A builder that never finishes (and leaves a grandchild holding its
// output) is ended with its whole process group at the time limit.
TEST(BiosBuilder, RunsOverItsTimeLimitAndIsEndedWithItsGroup) {
    const std::string marker = "qv_bios_builder_test_" + std::to_string(::getpid());
    std::string argv[4] = {"/usr/bin/python3", "-c",
                           "import os, sys, time\n"
                           "if os.fork() == 0:\n"
                           "    time.sleep(60)\n"
                           "print('building', flush=True)\n"
                           "time.sleep(60)\n",
                           marker};
    const int64_t saved = bios_builder_time_limit_ms;
    // Long enough for Python to start and print on a busy machine.
    bios_builder_time_limit_ms = 3000;
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    const int rc = bios_builder_run(argv, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto took = std::chrono::steady_clock::now() - t0;
    bios_builder_time_limit_ms = saved;
    EXPECT_EQ(rc, BIOS_BUILDER_TIMED_OUT);
    EXPECT_NE(out.find("building"), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(10));
    // Neither the builder nor its grandchild is left (the marker names both).
    bool left = true;
    for (int i = 0; i < 100 && left; ++i) {
        left = false;
        for (const auto &e : fs::directory_iterator("/proc")) {
            std::ifstream cmd(e.path() / "cmdline");
            std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
            if (text.find(marker) != std::string::npos) left = true;
        }
        if (left) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(left) << "a builder process survived its time limit";
    // A builder that ends in time reports its exit code.
    std::string quick[3] = {"/usr/bin/python3", "-c", "import sys; sys.exit(3)"};
    EXPECT_EQ(bios_builder_run(quick, 3), 3);
}

}  // namespace
