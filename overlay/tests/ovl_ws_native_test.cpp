// Widescreen sites and sprite tags in native overlay code: the compile
// command takes the game's site lists for the region it translates, and the
// library asks the runtime at the same places as the interpreter (an SLTI
// and a BLTZ site, and the entry of a sprite-tag function) through its host
// services table. Interpreted and native runs give the same registers, the
// same RAM and the same picture of the primitive the tagged function built;
// a library lists the sites it was built with, so an armed site it lacks is
// reported; the site lists are part of the library's content key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/interp_sites.h"
#include "core/tests/exec_fixture.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "gte/widescreen/ws.h"
#include "guest/guest_module.h"
#include "overlay/compile/ovlc.h"
#include "overlay/ovl_abi.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"
#include "tools/recomp/recomp.h"
#include "tests/support/test_output.h"

namespace fs = std::filesystem;
using namespace asm_;

namespace {

constexpr uint32_t B = 0x80100000u;
constexpr uint32_t kBuild = B, kTag = B + 0x40, kCodeBytes = 0x80;
constexpr uint32_t kSlti = kBuild + 8, kBltz = kBuild + 28;
constexpr uint32_t kPrim = 0x80030000u, kAnchor = 0x80002000u;

inline uint32_t SLTI(uint32_t t, uint32_t s, int32_t imm) { return I(0x0A, s, t, (uint32_t)imm); }
inline uint32_t SLL(uint32_t d, uint32_t t, uint32_t sa) { return R(0, t, d, sa, 0); }
inline uint32_t SH(uint32_t t, int32_t off, uint32_t base) { return I(0x29, base, t, (uint32_t)off); }
inline uint32_t BLTZ(uint32_t s, int32_t words) { return I(1, s, 0, (uint32_t)words); }

// build (a HUD element builder): x = (a2 < 320) ? 164 : 100 (an SLTI site),
// the sprite-tag function writes the quad at a0 from x, and v1 counts the
// fall-through of a BLTZ site on a3.
// tag: the quad's four x words from a1 (left) and a1 + 32 (right).
const std::vector<uint32_t> &code() {
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> w(kCodeBytes / 4, NOP);
        auto at = [&](uint32_t pc, std::initializer_list<uint32_t> list) {
            uint32_t i = (pc - B) / 4;
            for (uint32_t v : list) w[i++] = v;
        };
        at(kBuild, {ADDIU(29, 29, -8), SW(31, 0, 29), SLTI(2, 6, 320), SLL(2, 2, 6), ADDIU(5, 2, 100), JAL(kTag), NOP,
                    BLTZ(7, 2), NOP, ADDIU(3, 3, 1), LW(31, 0, 29), JR(31), ADDIU(29, 29, 8)});
        at(kTag, {SH(5, 4, 4), ADDIU(8, 5, 32), SH(8, 12, 4), SH(5, 20, 4), JR(31), SH(8, 28, 4)});
        return w;
    }();
    return words;
}

uint32_t pack(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }
// A textured quad (2Ch) 16 rows high at y 20 mapping a white 64 x 64 texture;
// its x words are left for the builder.
std::vector<uint32_t> quad() {
    return {0x2C808080u, pack(0, 20), 0u, pack(0, 20), uint32_t(640 / 64 | 2 << 7) << 16 | 63u,
            pack(0, 36), 63u << 8, pack(0, 36), 63u << 8 | 63u};
}

OvlcRegion region() {
    OvlcRegion r;
    r.load_addr = B;
    r.guard = 4;
    for (uint32_t w : code())
        for (int b = 0; b < 4; ++b) r.bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
    r.bytes.insert(r.bytes.end(), 4, 0);
    r.dispatch = {kBuild, kTag};
    return r;
}

OvlcSites game_sites() {
    OvlcSites s;
    s.sites = {kSlti & 0x1FFFFFFFu, kBltz & 0x1FFFFFFFu, 0x00010000u /* main executable, not the region's */};
    s.tag_funcs = {kTag & 0x1FFFFFFFu};
    return s;
}

// Two libraries compiled once for the suite: with the game's sites, and from
// a game file that names none.
fs::path lib_root;
std::string lib_sited, lib_plain, lib_error;
OvlcUnit unit_sited, unit_plain;

class OverlayWsNative : public ExecTest {
protected:
    static void SetUpTestSuite() {
        lib_root = fs::temp_directory_path() / ("qv_ovl_wsnative_" + std::to_string(getpid()));
        fs::remove_all(lib_root);
        const OvlcSites sites = game_sites(), none;
        if (!ovlc_translate(region(), &unit_sited, &lib_error, &sites) ||
            !ovlc_translate(region(), &unit_plain, &lib_error, &none))
            return;
        OvlcOptions o;
        o.out_dir = lib_root.string();
        o.game_id = "wsnative";
        o.config_hash = 1;
        o.codegen_hash = ovl_codegen_hash();
        o.include_dirs = {QV_SOURCE_ROOT, QV_GENERATED_ROOT};
        std::string log;
        if (ovlc_build(o, unit_sited, &lib_sited, &log) != 1) lib_error = "compile failed: " + log;
        o.config_hash = 2;  // another cache folder: the runtime indexes one of them at a time
        if (lib_error.empty() && ovlc_build(o, unit_plain, &lib_plain, &log) != 1) lib_error = "compile failed: " + log;
    }
    static void TearDownTestSuite() { fs::remove_all(lib_root); }

    void SetUp() override {
        ExecTest::SetUp();
        ovl_reset_all();
        ovl_install_services();
        guest_module_uninstall();
        ASSERT_TRUE(lib_error.empty()) << lib_error;
        uint32_t a = B;
        for (uint32_t w : code()) mem_raw_write32(a, w), a += 4;
        // The software GPU with a 320 x 240 display and a white texture page.
        gpu_hooks = {};
        gpu_hooks.frame_counter = &frame;
        ws_reset_all();
        ws_install_services();
        rb_select_backend(RB_KIND_SOFTWARE);
        sw_set_scale(1);
        gpu_reset(1);
        for (uint32_t w : {0x06C60260u, 0x08000001u, 0x05000000u, 0x03000000u}) gpu_gp1_write(w);
        ws_set_full_2d(1);
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE1000000u | 640u / 64 | 2u << 7,
                           0xA0000000u, 640u, 64u << 16 | 256u})
            gpu_gp0_write(w);
        for (int i = 0; i < 256 * 64; i += 2) gpu_gp0_write(0xFFFFFFFFu);
        // The game's sites as the runtime arms them.
        const uint32_t slti = kSlti, bltz = kBltz, tag = kTag;
        ws_set_bias_sites(nullptr, 0, &slti, 1, nullptr, 0);
        ws_set_branch_sites(&bltz, 1, nullptr, 0, nullptr, 0);
        cpu_ws_tag_funcs_set(&tag, 1);
        mem_raw_write32(kAnchor, 100);
    }
    void TearDown() override {
        cpu_ws_tag_funcs_set(nullptr, 0);
        ws_reset_all();
        ovl_reset_all();
        gpu_hooks = {};
        ExecTest::TearDown();
    }

    struct Outcome {
        uint32_t v0, v1, a1;
        std::vector<uint32_t> prim;
        int left, width;                // the quad's drawn columns on its middle row
        std::vector<uint16_t> picture;  // the drawing area's rows 0..47
        bool operator==(const Outcome &o) const {
            return v0 == o.v0 && v1 == o.v1 && a1 == o.a1 && prim == o.prim && left == o.left && width == o.width &&
                   picture == o.picture;
        }
    };
    // Builds the quad at kPrim through the dispatcher (a2 = 340, a3 = -20),
    // then draws what the guest built as the GPU would take it from RAM (the
// picture is also written to the temporary folder to be looked at).
    Outcome build(bool native, const char *picture_name) {
        ws_clear_tags();
        uint32_t a = kPrim;
        for (uint32_t w : quad()) mem_raw_write32(a, w), a += 4;
        ctx.gpr[2] = ctx.gpr[3] = 0;
        ctx.gpr[4] = kPrim;
        ctx.gpr[6] = 340;
        ctx.gpr[7] = uint32_t(-20);
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        ovl_native_exec_set(native ? 1 : 0);
        cpu_dispatch(&ctx, kBuild);
        ovl_native_exec_set(1);
        Outcome o{ctx.gpr[2], ctx.gpr[3], ctx.gpr[5], {}, -1, 0, {}};
        for (uint32_t i = 0; i < 9; ++i) o.prim.push_back(mem_raw_read32(kPrim + 4 * i));
        for (uint32_t w : {0x02000000u, 0u, 256u << 16 | 640u}) gpu_gp0_write(w);  // clear left of the texture
        for (uint32_t i = 0; i < 9; ++i) {
            gpu_set_packet_source(kPrim + 4 * i);
            gpu_gp0_write(o.prim[i]);
        }
        gpu_set_packet_source(0xFFFFFFFFu);
        for (int x = 0; x < 640; ++x)
            if (gpu_vram_array[28 * 1024 + x] & 0x7FFF) {
                if (o.left < 0) o.left = x;
                ++o.width;
            }
        std::vector<uint8_t> rgb;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint16_t p = gpu_vram_array[size_t(y) * 1024 + size_t(x)];
                o.picture.push_back(p);
                for (int sh : {0, 5, 10}) rgb.push_back(uint8_t(((p >> sh) & 31) * 255 / 31));
            }
        const std::string png = test_output_path(std::string("ovl_ws_native_") + picture_name + ".png");
        if (FILE *f = std::fopen(png.c_str(), "wb")) {
            host_png_write(f, rgb.data(), 320, 48, 3);
            std::fclose(f);
        }
        return o;
    }
    uint64_t native_calls() { return ovl_exec_stats().calls; }
    uint64_t frame = 0;
};

TEST_F(OverlayWsNative, NativeCodeAsksAtTheSitesAndTagsLikeTheInterpreter) {
    ovl_configure(lib_root.string(), "wsnative", 1);
    ASSERT_GT(ovl_load_dll(lib_sited, nullptr), 0) << ovl_last_message();
    struct Step {
        int aspect_w, aspect_h;
        Outcome want;
    } steps[] = {
        // 16:9 (extra width 53): 340 < 320 + 53 and -20 >= -53 (the branch
        // falls through); the tagged quad at x 164 is squeezed 3/4 toward
        // the anchor at 100: 100 + 64 * 3/4 = 148, 24 columns.
        {16, 9, {64, 1, 164, {}, 148, 24, {}}},
        // 4:3: the plain results; no squeeze.
        {4, 3, {0, 0, 100, {}, 100, 32, {}}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.aspect_w);
        ws_configure(s.aspect_w, s.aspect_h, kAnchor, 0, 1);
        const std::string tag = std::to_string(s.aspect_w) + "x" + std::to_string(s.aspect_h);
        const Outcome interpreted = build(false, ("interpreted_" + tag).c_str());
        const uint64_t calls = native_calls();
        const Outcome native = build(true, ("native_" + tag).c_str());
        EXPECT_GE(native_calls() - calls, 1u) << "the builder ran natively";
        EXPECT_EQ(interpreted.v0, s.want.v0);
        EXPECT_EQ(interpreted.v1, s.want.v1);
        EXPECT_EQ(interpreted.a1, s.want.a1);
        EXPECT_EQ(interpreted.left, s.want.left);
        EXPECT_EQ(interpreted.width, s.want.width);
        EXPECT_EQ(interpreted.prim[1] & 0xFFFF, s.want.a1) << "the builder wrote x";
        EXPECT_TRUE(native == interpreted) << "native v0 " << native.v0 << " v1 " << native.v1 << " x " << native.a1
                                           << " left " << native.left << " width " << native.width;
    }
}

TEST_F(OverlayWsNative, ALibraryBuiltWithoutTheSitesIsReportedAndLeavesThemPlain) {
    EXPECT_NE(unit_plain.key, unit_sited.key) << "the site lists are part of the content key";
    EXPECT_NE(fs::path(lib_plain).filename(), fs::path(lib_sited).filename());
    EXPECT_EQ(unit_sited.sites, (std::vector<uint32_t>{kSlti & 0x1FFFFFFFu, kBltz & 0x1FFFFFFFu, kTag & 0x1FFFFFFFu}))
        << "only the region's own sites are compiled in";
    EXPECT_TRUE(unit_plain.sites.empty());

    ws_configure(16, 9, kAnchor, 0, 1);
    ASSERT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0);
    ovl_configure(lib_root.string(), "wsnative", 2);
    ASSERT_GT(ovl_load_dll(lib_plain, nullptr), 0) << ovl_last_message();
    uint32_t missing[4] = {};
    EXPECT_EQ(cpu_ws_sites_uncompiled(missing, 4), 3) << "two sites and the tag function";
    EXPECT_EQ(missing[0], kSlti & 0x1FFFFFFFu);
    const Outcome interpreted = build(false, "interpreted_sites");
    const Outcome native = build(true, "native_without_sites");
    EXPECT_EQ(native.v0, 0u) << "plain: the library does not ask";
    EXPECT_EQ(interpreted.v0, 64u);
    EXPECT_EQ(native.width, 32) << "untagged";
    EXPECT_FALSE(native == interpreted);

    // The loader forgets the library's list with the library.
    ovl_loader_reset();
    EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0);
    ovl_configure(lib_root.string(), "wsnative", 1);
    ASSERT_GT(ovl_load_dll(lib_sited, nullptr), 0) << ovl_last_message();
    EXPECT_EQ(cpu_ws_sites_uncompiled(nullptr, 0), 0) << "built with every armed site of its range";
}

TEST_F(OverlayWsNative, MainImageCodeAsksTheRuntimeDirectlyAtTheSamePlaces) {
    // The same code translated as part of a game's own module: the site
    // decisions and the tag are runtime calls instead of host-table calls.
    RecompRegion reg;
    reg.form.kind = RecompForm::Overlay;
    reg.img.base = B;
    reg.img.words = code();
    reg.img.code_end = B + kCodeBytes;
    reg.img.seeds = {kBuild, kTag};
    const OvlcSites s = game_sites();
    reg.img.ws_sites = s.sites;
    reg.img.ws_tag_funcs = s.tag_funcs;
    RecompOptions opt;
    opt.stem = "wsmain";
    reg.an = recomp_analyse(reg.img, opt);
    RecompImage none;
    none.base = none.code_end = B;
    const std::string main_text = recomp_emit(none, RecompAnalysis{}, opt, {reg});
    const std::string &lib_text = unit_sited.source;
    const struct {
        const char *main_form, *library_form;
    } calls[] = {
        {"cpu_ws_site_alu_in(c, 0x80100008u, ", "qv_ovl_site(OVL_SITE_ALU, c, 0x80100008u, "},
        {"cpu_ws_site_branch(0x8010001Cu, ", "qv_ovl_site(OVL_SITE_BRANCH, c, 0x8010001Cu, "},
        {"cpu_ws_entry_tag(c, 0x80100040u)", "qv_ovl_site(OVL_SITE_ENTRY, c, 0x80100040u, "},
    };
    for (const auto &c : calls) {
        EXPECT_NE(main_text.find(c.main_form), std::string::npos) << c.main_form;
        EXPECT_EQ(main_text.find(c.library_form), std::string::npos) << c.library_form;
        EXPECT_NE(lib_text.find(c.library_form), std::string::npos) << c.library_form;
        EXPECT_EQ(lib_text.find(c.main_form), std::string::npos) << c.main_form;
    }
    EXPECT_EQ(main_text.find("qv_ovl_host"), std::string::npos);
}

TEST(OverlayCompileSites, TheGameFileGivesTheSitesAndTagFunctions) {
    const fs::path dir = fs::temp_directory_path() / ("qv_ovlc_sites_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string head =
        "[game]\nname = \"t\"\nexe = \"t.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n\n"
        "[recompiler]\nseeds = \"seeds.txt\"\n\n";
    std::ofstream(dir / "game.toml") << head
                                     << "[widescreen]\nsprite_tag_funcs = [\"80100040\"]\nsprite_anchor_addr = \"80002000\"\n\n"
                                        "[widescreen.cull]\nslti_sites = [\"80100008\"]\nbltz_sites = [\"A010001C\"]\n";
    std::ofstream(dir / "bad.toml") << head << "[widescreen]\nsprite_tag_funcs = [\"80100040\"]\n";
    OvlcSites s;
    std::string why;
    ASSERT_TRUE(ovlc_read_sites((dir / "game.toml").string(), &s, &why)) << why;
    EXPECT_EQ(s.sites, (std::set<uint32_t>{0x00100008u, 0x0010001Cu}));
    EXPECT_EQ(s.tag_funcs, (std::set<uint32_t>{0x00100040u}));
    EXPECT_FALSE(ovlc_read_sites((dir / "bad.toml").string(), &s, &why));
    EXPECT_NE(why.find("sprite_tag_funcs requires sprite_anchor_addr"), std::string::npos) << why;
    fs::remove_all(dir);
}

}  // namespace
