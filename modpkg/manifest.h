// Records of one mod package version as its manifest.toml describes it, the
// text forms the package system shares (ids, digests, paths, hex bytes,
// option values, versions), and the small questions asked of a manifest.
// Plain values; no state; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.h"

using PkgBytes = std::vector<uint8_t>;
// Option id -> the value text it must have (ascending bytewise key order).
using ConditionMap = std::map<std::string, std::string>;

// The manifest writes these as the words "stable", "experimental" and "developer"; a feature that
// names no channel takes the one of its package.
enum PackageChannel : int32_t { pkg_channel_stable = 0, pkg_channel_experimental = 1, pkg_channel_developer = 2 };
enum PackageSource : uint32_t { pkg_source_bundled = 0, pkg_source_installed = 1 };
enum OptionType : int32_t {
    pkg_option_boolean = 0,
    pkg_option_choice = 1,
    pkg_option_integer = 2,
    pkg_option_decimal = 3,
    pkg_option_binding = 4,
};
// The target decides what an address means. For main_exe it is a 32-bit guest address; for a disc
// it is a byte offset counted in sectors of 2352 bytes (raw) or 2048 bytes (user). Raw offset 2352
// and user offset 2048 thus both start the second sector.
enum PatchTarget : uint32_t { pkg_target_main_exe = 0, pkg_target_disc_raw = 1, pkg_target_disc_user = 2 };
// The first three store one run of 1, 2 or 4 bytes. The MIPS form splits a 32-bit value over the
// immediates of a LUI/ORI pair, which are bytes 0-1 and 4-5 of the eight.
enum PatchEncoding : uint32_t { pkg_enc_u8 = 0, pkg_enc_u16le = 1, pkg_enc_u32le = 2, pkg_enc_mips_lui_ori_u32 = 3 };
// The manifest reader casts an index into its list of operator names straight to this type, so the
// order here and the order of that list must change together.
enum IntegerOp : uint32_t { pkg_op_eq = 0, pkg_op_ne = 1, pkg_op_lt = 2, pkg_op_le = 3, pkg_op_gt = 4, pkg_op_ge = 5 };
enum ConstraintKind : uint32_t { pkg_constraint_ordered_integer = 0, pkg_constraint_requires_feature = 1 };
enum : uint32_t { pkg_order_nondecreasing = 0, pkg_order_nonincreasing = 1 };

struct PackageAuthorLink {
    std::string name;
    std::string url;
};

struct PackageTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct PackageDependency {
    std::string id;
    std::string version = "*";
};

// One switchable part of a package. Options, patches, overlays, plugins and resources name their
// owner by this id, so it is unique within a manifest.
struct PackageFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    PackageChannel channel = pkg_channel_stable;
    bool default_enabled = false;
    bool hidden = false;
    // Set for the single feature "legacy" that the reader makes up when the manifest has no
    // feature section.
    bool implicit = false;
    bool quick = false;
    // Not a manifest key of the feature: the reader derives it at the end from the plugins that
    // the feature owns.
    bool host_only = false;
    bool vsync_off = false;
};

struct PackageChoice {
    std::string value;
    std::string label;
};

// An option is identified by feature and id together; two features of one package may each have an
// option with the same id.
struct PackageOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    OptionType type = pkg_option_boolean;
    // Text for every type. Integer defaults are written back from the parsed number, so a manifest
    // value of 0x10 is kept as "16".
    std::string default_value;  // "default" in the manifest
    // The bounds are filled for integer and decimal options and stay 0 for the other types; `step`
    // is read for integers only.
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    // Bounds, step and default are checked without it, so they are given in undivided units.
    int64_t display_divisor = 1;
    std::vector<PackageChoice> choices;
    std::string disabled_by;
};

// `kind` tells which members count: an ordered_integer uses direction and options, a
// requires_feature uses the three requires_ members. The requires_option and requires_value pair
// is either both set or both empty.
struct PackageConstraint {
    std::string feature;
    ConstraintKind kind = pkg_constraint_ordered_integer;
    uint32_t direction = pkg_order_nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// A need for a feature of another package. The reader refuses one that names its own package,
// because constraints cover that case.
struct PackageRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ConditionMap conditions;
};

// A non-empty `literal` marks a field with fixed bytes; otherwise the value comes from `option`,
// in `encoding`, plus `addend`. The offset counts from the start of the patch's expected bytes.
struct PackagePatchField {
    int64_t offset = 0;
    PkgBytes literal;
    std::string option;
    PatchEncoding encoding = pkg_enc_u8;
    int64_t addend = 0;
};

// A parsed patch has exactly one source for its new bytes: `replace`, `replace_from_option` or
// `fields`, and the other two stay empty. `expected` is never empty and fixes the length of the
// patched range.
struct PackagePatch {
    std::string feature;
    PatchTarget target = pkg_target_main_exe;
    int64_t address = 0;
    PkgBytes expected;
    PkgBytes replace;
    std::string replace_from_option;
    PatchEncoding encoding = pkg_enc_u8;
    int64_t replace_from_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    // A copy of the first entry of `conditions` in key order. With more than one condition this
    // pair is not the whole test, so `conditions` is the one to evaluate.
    std::string when_option;
    std::string when_value;
    ConditionMap conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    IntegerOp when_integer_op = pkg_op_eq;
    int64_t when_integer_value = 0;
    std::vector<PackagePatchField> fields;
    // Without an order key this is the entry's index in its list, so unnumbered entries keep their
    // manifest order.
    int64_t order = 0;
};

struct PackageOverlay {
    std::string feature;
    PatchTarget target = pkg_target_disc_raw;
    int64_t offset = 0;
    std::filesystem::path file;
    std::string resource;
    int64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    // For a file overlay this is the length of the payload as read; for a resource overlay it is
    // the slice length the manifest gives.
    int64_t size = 0;
    ConditionMap conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

// At most one of the four flags at the end is set, since they all come from the single netplay
// text.
struct PackagePlugin {
    std::string feature;
    std::string id;
    ConditionMap conditions;
    int64_t order = 0;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
};

struct PackageResource {
    std::string feature;
    ConditionMap conditions;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    // 0 means the manifest gives no size and digest for this resource; when it gives them, the
    // size is at least 1.
    int64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;  // "default" in the manifest
};

struct PackageDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ConditionMap conditions;
};

struct PackageManifest {
    // Holds -1 when the number in the file does not fit 32 bits; the reader refuses such a
    // manifest in a later check.
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<PackageAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    PackageChannel channel = pkg_channel_stable;
    // Parsing does not set this, so a parsed manifest says "installed" until its caller stores
    // another source.
    PackageSource source = pkg_source_installed;
    std::filesystem::path directory;
    std::vector<PackageTarget> targets;
    std::vector<PackageDependency> dependencies;
    std::vector<std::string> conflicts;
    // Not empty after a successful parse, because a manifest without features gets the implicit
    // one.
    std::vector<PackageFeature> features;
    std::vector<PackageOption> options;
    std::vector<PackageConstraint> constraints;
    std::vector<PackageRequirement> requirements;
    std::vector<PackagePatch> patches;
    std::vector<PackageOverlay> overlays;
    std::vector<PackagePlugin> plugins;
    std::vector<PackageResource> resources;
    std::vector<PackageDerivedDisc> derived_discs;
};

// Only declared here, as manager.h defines it and itself includes this header; including it back
// would make a cycle.
struct PackageSelection;

// --- Text forms -----------------------------------------------------------

bool pkg_id_valid(const std::string &text);
bool pkg_url_is_http(const std::string &text);
// 1 to 512 bytes, relative, and no empty, "." or ".." element after
// lexical normalisation; backslashes count as separators.
bool pkg_safe_relative_path(const std::string &text);
bool pkg_parse_hex(const std::string &text, PkgBytes &out);
bool pkg_parse_int_text(const std::string &text, int64_t &out);
// A finite decimal number in the C form ("1.5", "2e-1"; no sign, spaces or
// hexadecimal), independent of the process locale.
bool pkg_parse_decimal_text(const std::string &text, double &out);
struct PkgBindingEntry {
    int32_t kind = 0;  // 0 none, 1 key, 2 mouse button, 3 wheel
    int32_t value = 0;
};
// The array bounds the result to three entries. `count` says how many were filled, so later ones
// should not be read.
bool pkg_parse_binding(const std::string &text, PkgBindingEntry entries[3], int &count);
bool pkg_validate_option_value(const PackageOption &option, const std::string &text);
uint32_t pkg_encoding_width(PatchEncoding encoding);
bool pkg_guard_is_lui_ori(const PkgBytes &expected, int64_t offset);
const char *pkg_target_name(uint32_t target);
std::string pkg_path_utf8(const std::filesystem::path &path);

// --- Versions -------------------------------------------------------------

struct PkgVersion {
    int64_t major = 0, minor = 0, patch = 0;
    std::string prerelease;
    // A failed parse is reported here and not by the return type, so this has to be tested before
    // the numbers are used.
    bool valid = false;
};
PkgVersion pkg_version_parse(const std::string &text);
// The order is a question of numbers, not of text: as versions 1.10.0 is above 1.9.0, while a
// string comparison puts it below.
int pkg_version_compare(const std::string &a, const std::string &b);
bool mod_version_matches(const std::string &version, const std::string &constraint);
// Whether a constraint can ever match: empty, "*", or a version after one
// of the operators or on its own. ">=1.0.0 <", "^^1" and "~" cannot.
bool mod_version_constraint_readable(const std::string &constraint);

// --- The manifest file ------------------------------------------------------

// Reads and checks manifest.toml at `path`. On failure `error` is the path,
// ": " and one message.
bool pkg_manifest_parse(const std::filesystem::path &path, PackageManifest &out, std::string &error);
// The same on text already in memory; `path` names the file in messages and
// gives `directory`. Payload files named by the manifest are read from disk.
bool pkg_manifest_parse_text(const std::string &text, const std::filesystem::path &path, PackageManifest &out,
                             std::string &error);

// --- Questions on one manifest ------------------------------------------------

const PackageFeature *pkg_manifest_find_feature(const PackageManifest &m, const std::string &feature_id);
const PackageOption *pkg_manifest_find_option(const PackageManifest &m, const std::string &feature_id,
                                              const std::string &option_id);
const PackageResource *pkg_manifest_find_resource(const PackageManifest &m, const std::string &feature_id,
                                                  const std::string &resource_id);
bool pkg_manifest_matches_target(const PackageManifest &m, const std::string &game_id, const std::string &exe_sha256,
                                 const std::string &disc_sha256);
// Changes the manifest in place, so pointers to its features obtained earlier must be looked up
// again afterwards.
bool pkg_manifest_strip_developer_features(PackageManifest &m);
bool pkg_conditions_hold(const PackageManifest &m, const PackageSelection &selection, const std::string &feature_id,
                         const ConditionMap &conditions);
bool pkg_manifest_has_explicit_features(const PackageManifest &m);
