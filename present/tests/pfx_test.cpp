// The "pfx 1" preset grammar: the built-in presets, every directive, the
// error texts with their line numbers, and preset files with shader files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "present/pfx.h"

namespace {

// Shaders for tests: any ref "t:<name>" gives a small body; others fail.
bool test_load(void *, const char *ref, const char *, std::string *source, std::string *error) {
    if (strncmp(ref, "t:", 2) == 0) {
        *source = std::string("void main(){o=vec4(0.0);} // ") + ref;
        return true;
    }
    *error = std::string("no shader '") + ref + "'";
    return false;
}
const PfxLoader kTestLoader{test_load, nullptr};

struct Parsed {
    bool ok;
    std::string error;
    std::string line;
};
Parsed parse(const std::string &text, PfxPreset *preset) {
    char err[256];
    Parsed p;
    p.ok = gl_pfx_parse(text.c_str(), "test", kTestLoader, "", preset, err, sizeof err, &p.line);
    p.error = p.ok ? "" : err;
    return p;
}

TEST(PfxParse, BuiltInPresetsLoad) {
    static PfxPreset p;
    char err[256] = "";
    ASSERT_TRUE(gl_pfx_parse(pfx_builtin_preset_text("bloom"), "bloom", pfx_builtin_loader(), "", &p, err,
                             sizeof err))
        << err;
    ASSERT_EQ(p.pass_count, 8);
    EXPECT_TRUE(p.uses_mask);
    EXPECT_FALSE(p.uses_depth);
    EXPECT_STREQ(p.passes[0].name, "bright");
    EXPECT_EQ(p.passes[0].inputs[0].source, kPfxSourceDown);
    EXPECT_EQ(p.passes[0].inputs[1].source, kPfxMask);
    EXPECT_FLOAT_EQ(p.passes[0].scale, 0.25f);
    EXPECT_EQ(p.passes[0].format, 1);
    EXPECT_EQ(p.passes[0].generated, 1);
    EXPECT_FLOAT_EQ(p.passes[0].uniforms[0].value[0], 0.55f);
    // Blur passes read the pass before them, with their directions.
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 1; i <= 6; i++) {
        EXPECT_EQ(p.passes[i].inputs[0].source, i - 1);
        ASSERT_EQ(p.passes[i].uniforms[0].count, 2);
        EXPECT_FLOAT_EQ(p.passes[i].uniforms[0].value[0], dirs[i - 1][0]);
        EXPECT_FLOAT_EQ(p.passes[i].uniforms[0].value[1], dirs[i - 1][1]);
    }
    const PfxPass &last = p.passes[7];
    EXPECT_EQ(last.blend, 1);
    EXPECT_FLOAT_EQ(last.scale, 1.0f);
    EXPECT_EQ(last.generated, 0);
    EXPECT_NE(last.shader.find("discard"), std::string::npos);
    for (const char *name : {"fxaa", "fxaa_hq"}) {
        ASSERT_TRUE(gl_pfx_parse(pfx_builtin_preset_text(name), name, pfx_builtin_loader(), "", &p, err, sizeof err))
            << err;
        EXPECT_EQ(p.pass_count, 1);
        EXPECT_FLOAT_EQ(p.passes[0].uniforms[0].value[0], strcmp(name, "fxaa") == 0 ? 0.0f : 1.0f);
    }
}

TEST(PfxParse, FullGrammar) {
    static PfxPreset p;
    Parsed r = parse(
        "# leading comment\n"
        "pfx 1   # version\n"
        "\n"
        "pass first\n"
        "\tshader t:a\n"
        "  input u_tex source\n"
        "input u_d depth\n"
        "scale 0.5\n"
        "format rgba16f\n"
        "filter nearest\n"
        "generated reuse\n"
        "uniform u_k 1 2 3 4 5\n"
        "uniform u_s -0.25\n"
        "pass second\n"
        "shader t:b\n"
        "shader t:c\n"
        "input u_a previous\n"
        "input u_b first\n"
        "input u_h history\n"
        "scale 3\n"
        "blend screen\n"
        "generated reuse\n",
        &p);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(p.pass_count, 2);
    EXPECT_TRUE(p.uses_depth);
    EXPECT_FALSE(p.uses_mask);
    const PfxPass &a = p.passes[0];
    EXPECT_FLOAT_EQ(a.scale, 0.5f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[0].count, 4);  // the fifth value is ignored
    EXPECT_FLOAT_EQ(a.uniforms[0].value[3], 4.0f);
    EXPECT_FLOAT_EQ(a.uniforms[1].value[0], -0.25f);
    const PfxPass &b = p.passes[1];
    EXPECT_NE(b.shader.find("t:c"), std::string::npos);  // a second shader replaces the first
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, kPfxHistory);
    // The last pass is always full size and always runs.
    EXPECT_FLOAT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
}

TEST(PfxParse, ErrorTable) {
    struct Row {
        const char *text;
        const char *error;
        const char *line;
    } rows[] = {
        {"", "line 0: empty preset", ""},
        {"# only a comment\n\n", "line 2: empty preset", ""},
        {"pfx 1\n# a\n# b\n", "line 3: no passes", ""},
        {"# c\npfx 2\n", "line 2: expected 'pfx 1' first", "pfx 2"},
        {"pass a\n", "line 1: expected 'pfx 1' first", "pass a"},
        {"pfx 1\nshader t:a\n", "line 2: 'shader' outside a pass", "shader t:a"},
        {"pfx 1\npass\n", "line 2: pass needs a name", "pass"},
        {"pfx 1\npass a\nshader t:a\npass a\n", "line 4: duplicate pass 'a'", "pass a"},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument", "shader"},
        {"pfx 1\npass a\nshader nope\n", "line 3: no shader 'nope'", "shader nope"},
        {"pfx 1\npass a\nshader t:a\ninput u_tex\n", "line 4: input <sampler> <source>", "input u_tex"},
        {"pfx 1\npass a\nshader t:a\ninput u_tex previous\n", "line 4: the first pass has no previous",
         "input u_tex previous"},
        {"pfx 1\npass a\nshader t:a\ninput u_tex later\n",
         "line 4: unknown input 'later' (source, mask, depth, history, previous or an earlier pass)",
         "input u_tex later"},
        {"pfx 1\npass a\nshader t:a\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
         "line 8: more than 4 inputs", "input e source"},
        {"pfx 1\npass a\nshader t:a\nscale 0\n", "line 4: scale must be in (0, 4]", "scale 0"},
        {"pfx 1\npass a\nshader t:a\nscale 4.5\n", "line 4: scale must be in (0, 4]", "scale 4.5"},
        {"pfx 1\npass a\nshader t:a\nscale\n", "line 4: scale must be in (0, 4]", "scale"},
        {"pfx 1\npass a\nshader t:a\nscale nan\n", "line 4: scale must be in (0, 4]", "scale nan"},
        {"pfx 1\npass a\nshader t:a\nformat rgb8\n", "line 4: format must be rgba8 or rgba16f", "format rgb8"},
        {"pfx 1\npass a\nshader t:a\nfilter cubic\n", "line 4: filter must be linear or nearest", "filter cubic"},
        {"pfx 1\npass a\nshader t:a\nblend add\n", "line 4: blend must be replace or screen", "blend add"},
        {"pfx 1\npass a\nshader t:a\ngenerated skip\n", "line 4: generated must be reuse or run", "generated skip"},
        {"pfx 1\npass a\nshader t:a\nuniform\n", "line 4: uniform needs a name", "uniform"},
        {"pfx 1\npass a\nshader t:a\nuniform u_x\n", "line 4: uniform 'u_x' needs 1..4 values", "uniform u_x"},
        {"pfx 1\npass a\nshader t:a\nuniform u_x 1.5px\n", "line 4: bad number '1.5px'", "uniform u_x 1.5px"},
        {"pfx 1\npass a\nshader t:a\nuniform u_x inf\n", "line 4: bad number 'inf'", "uniform u_x inf"},
        {"pfx 1\npass a\nshader t:a\nwobble 3\n", "line 4: unknown directive 'wobble'", "wobble 3"},
        {"pfx 1\npass a\npass b\nshader t:b\n", "pass 'a' has no shader", ""},
        {"pfx 1\npass a\nshader t:a\nblend screen\npass b\nshader t:b\n", "pass 'a': only the last pass may blend",
         ""},
    };
    for (const Row &row : rows) {
        static PfxPreset p;
        Parsed r = parse(row.text, &p);
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_EQ(r.error, row.error) << row.text;
        EXPECT_EQ(r.line, row.line) << row.text;
        EXPECT_EQ(p.pass_count, 0) << "passes are freed on error: " << row.text;
    }
}

TEST(PfxParse, LimitsOnPassesAndUniforms) {
    std::string text = "pfx 1\n";
    for (int i = 0; i < 17; i++) text += "pass p" + std::to_string(i) + "\nshader t:x\n";
    static PfxPreset p;
    Parsed r = parse(text, &p);
    EXPECT_EQ(r.error, "line 34: more than 16 passes");
    text = "pfx 1\npass a\nshader t:x\n";
    for (int i = 0; i < 9; i++) text += "uniform u" + std::to_string(i) + " 1\n";
    r = parse(text, &p);
    EXPECT_EQ(r.error, "line 12: more than 8 uniforms");
}

TEST(PfxParse, LongTokensAreCutAtTheirLimit) {
    static PfxPreset p;
    std::string long_name(40, 'n');
    Parsed r = parse("pfx 1\npass " + long_name + "\nshader t:x\nuniform " + long_name + " 1\n", &p);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(strlen(p.passes[0].name), 31u);
    EXPECT_EQ(strlen(p.passes[0].uniforms[0].name), 31u);
}

TEST(PfxParse, BuiltInLoaderTakesBuiltInShadersOnly) {
    static PfxPreset p;
    char err[256];
    EXPECT_FALSE(gl_pfx_parse("pfx 1\npass a\nshader builtin:nope\n", "x", pfx_builtin_loader(), "", &p, err,
                              sizeof err));
    EXPECT_STREQ(err, "line 3: unknown built-in shader 'builtin:nope'");
    EXPECT_FALSE(gl_pfx_parse("pfx 1\npass a\nshader a.glsl\n", "x", pfx_builtin_loader(), "", &p, err, sizeof err));
    EXPECT_STREQ(err, "line 3: built-in presets take built-in shaders only: 'a.glsl'");
}

class PfxFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = "/tmp/qv_pfx_" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string &name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
};

TEST_F(PfxFiles, ShaderFilesResolveBesideThePreset) {
    write("tint.glsl", "void main(){o=texture(u_tex,v_uv)*u_tint;}\n");
    write("p.pfx", "pfx 1\npass tint\nshader tint.glsl\ninput u_tex source\nuniform u_tint 1 0.5 0.5 1\n");
    std::string text, err;
    ASSERT_TRUE(pfx_read_file((dir + "/p.pfx").c_str(), &text, &err)) << err;
    std::string folder = pfx_folder_of((dir + "/p.pfx").c_str());
    EXPECT_EQ(folder, dir);
    static PfxPreset p;
    char e[256];
    ASSERT_TRUE(gl_pfx_parse(text.c_str(), "p.pfx", pfx_file_loader(), folder.c_str(), &p, e, sizeof e)) << e;
    EXPECT_NE(p.passes[0].shader.find("u_tint"), std::string::npos);
    // An absolute reference is used as it is.
    std::string abs_text = "pfx 1\npass a\nshader " + dir + "/tint.glsl\n";
    ASSERT_TRUE(gl_pfx_parse(abs_text.c_str(), "x", pfx_file_loader(), "/nowhere", &p, e, sizeof e)) << e;
    // A missing shader file names the path.
    EXPECT_FALSE(gl_pfx_parse("pfx 1\npass a\nshader gone.glsl\n", "x", pfx_file_loader(), folder.c_str(), &p, e,
                              sizeof e));
    EXPECT_EQ(std::string(e), "line 3: cannot open '" + dir + "/gone.glsl'");
}

TEST_F(PfxFiles, FileSizeLimit) {
    write("big.glsl", std::string(kPfxFileMax + 1, ' '));
    write("ok.glsl", std::string(kPfxFileMax, ' '));
    std::string text, err;
    EXPECT_FALSE(pfx_read_file((dir + "/big.glsl").c_str(), &text, &err));
    EXPECT_EQ(err, "'" + dir + "/big.glsl' too large");
    EXPECT_TRUE(pfx_read_file((dir + "/ok.glsl").c_str(), &text, &err)) << err;
    EXPECT_EQ(text.size(), kPfxFileMax);
    EXPECT_FALSE(pfx_read_file((dir + "/none").c_str(), &text, &err));
    EXPECT_EQ(err, "cannot open '" + dir + "/none'");
}

TEST(PfxParse, FolderOfTakesTheLaterSeparator) {
    EXPECT_EQ(pfx_folder_of("a/b\\c.pfx"), "a/b");
    EXPECT_EQ(pfx_folder_of("a\\b/c.pfx"), "a\\b");
    EXPECT_EQ(pfx_folder_of("c.pfx"), "");
}

}  // namespace
