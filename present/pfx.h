// Post-effect presets in the "pfx 1" text format: a preset is up to 16
// fragment-shader passes with their inputs, sizes, formats and uniforms.
// The built-in effects (bloom, FXAA, FXAA HQ) are presets compiled into the
// program; a user's preset file uses the same grammar. Preset files are
// outside input: every value is checked and the first bad line fails the
// preset with its line number and a reason.
#pragma once
#include <cstddef>
#include <string>

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr int kPfxNameMax = 31;
constexpr int kPfxShaderRefMax = 511;
constexpr size_t kPfxFileMax = 1048576;

enum PfxSource : int {
    kPfxSource = -1,
    kPfxMask = -2,
    kPfxSourceDown = -3,
    kPfxDepth = -4,
    kPfxHistory = -5,
};

struct PfxInput {
    char sampler[kPfxNameMax + 1];
    int source;  // PfxSource or the index of an earlier pass
};

struct PfxUniform {
    char name[kPfxNameMax + 1];
    int count;  // 1..4
    float value[4];
};

struct PfxPass {
    char name[kPfxNameMax + 1];
    std::string shader;  // fragment source; empty until a shader line
    float scale;         // (0, 4]; the last pass is 1
    int format;          // 0 rgba8, 1 rgba16f
    int filter;          // 0 linear, 1 nearest
    int generated;       // 0 run, 1 reuse on generated frames
    int blend;           // 0 replace, 1 screen (last pass only)
    int input_count;
    PfxInput inputs[kPfxMaxInputs];
    int uniform_count;
    PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxPreset {
    char name[kPfxNameMax + 1];
    int pass_count;
    bool uses_mask;
    bool uses_depth;
    PfxPass passes[kPfxMaxPasses];
};

// Resolves a `shader` reference to its source. Returns true with the
// source, or false with an error text.
struct PfxLoader {
    bool (*load)(void *context, const char *ref, const char *folder, std::string *source, std::string *error);
    void *context;
};
// Built-in presets: only "builtin:" references.
PfxLoader pfx_builtin_loader();
// Preset files: "builtin:" references, else files relative to the preset's
// folder (absolute paths as they are), each at most 1 MiB.
PfxLoader pfx_file_loader();

// Parses `text` into `out`. On failure returns false, clears the preset and
// writes the reason ("line %d: ..." for errors found on a line) into
// `error` (at most size - 1 characters). `bad_line`, when not null, gets
// the text of the offending line (empty for whole-preset errors) so the
// log can show it.
bool gl_pfx_parse(const char *text, const char *name, const PfxLoader &loader, const char *folder, PfxPreset *out,
                  char *error, size_t size, std::string *bad_line = nullptr);
void pfx_preset_clear(PfxPreset *preset);

// Reads a whole file of at most kPfxFileMax bytes. Errors: "cannot open
// '%s'", "'%s' too large", "out of memory".
bool pfx_read_file(const char *path, std::string *text, std::string *error);
// The folder of a path: up to its last '/' or '\' (empty when none).
std::string pfx_folder_of(const char *path);

// The built-in preset texts ("bloom", "fxaa", "fxaa_hq") and shader
// sources ("builtin:fxaa", ...); null for unknown names.
const char *pfx_builtin_preset_text(const char *name);
const char *pfx_builtin_shader(const char *ref);
