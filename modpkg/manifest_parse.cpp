// Reading manifest.toml: every section in the fixed reading order, each
// check with its message. A refusal is thrown as PkgRefusal inside the
// reader and caught once at the top, which turns it into "<path>: <message>".
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <toml.hpp>

#include "modpkg/manifest.h"
#include "modpkg/rules.h"
#include "modpkg/toml_text.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

// Derives from std::runtime_error so that the one handler for std::exception in
// pkg_manifest_parse_text takes refusals and toml11's own errors alike.
struct PkgRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The noreturn mark matters to the checks below: after a line such as "if (!o) refuse(...)" the
// code goes on to dereference `o`, which holds only because this call never comes back.
[[noreturn]] void refuse(const std::string &message) { throw PkgRefusal(message); }

using V = toml::value;

// The pointer leads into the parsed document and stays good as long as the root value does. A
// value that is not a table makes as_table throw, so an array entry of the wrong kind ends as a
// refusal.
const V *get(const V &table, const char *key) {
    const toml::table &t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}
bool has(const V &table, const char *key) { return get(table, key) != nullptr; }

// Required: toml11's own message when missing or of another type.
std::string req_str(const V &t, const char *key) { return toml::find<std::string>(t, key); }
// A float such as 1.0 is not accepted as an integer; toml11 throws on it.
int64_t req_int(const V &t, const char *key) { return toml::find<toml::integer>(t, key); }
// Optional: the default when absent, toml11's message for another type.
std::string opt_str(const V &t, const char *key, const std::string &def = std::string()) {
    const V *v = get(t, key);
    return v ? toml::get<std::string>(*v) : def;
}
// Defaulted: another type counts as absent.
std::string def_str(const V &t, const char *key, const std::string &def = std::string()) {
    const V *v = get(t, key);
    return v && v->is_string() ? v->as_string().str : def;
}
// An optional flag of the wrong type takes the default silently: default_enabled = "true", written
// as text, is read as false.
bool def_bool(const V &t, const char *key, bool def = false) {
    const V *v = get(t, key);
    return v && v->is_boolean() ? v->as_boolean() : def;
}
int64_t def_int(const V &t, const char *key, int64_t def) {
    const V *v = get(t, key);
    return v && v->is_integer() ? v->as_integer() : def;
}
// Null means the key is absent, while an empty array gives a valid pointer to nothing. A section
// can therefore be present and still add no entries; a key of another type throws.
const toml::array *opt_array(const V &t, const char *key) {
    const V *v = get(t, key);
    return v ? &toml::get<toml::array>(*v) : nullptr;
}

// Keys of a table in ascending byte order (toml11 keeps no file order).
std::vector<std::string> sorted_keys(const V &t) {
    std::vector<std::string> keys;
    for (const auto &kv : t.as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Walks the keys in sorted order so that, with several unknown ones, the same key is named on
// every run. Tables that are not passed through here may hold extra keys without being refused.
void refuse_unknown_keys(const V &t, const std::set<std::string> &allowed, const std::string &prefix) {
    for (const std::string &k : sorted_keys(t))
        if (!allowed.count(k)) refuse(prefix + k);
}

// Leaves `out` alone when the word is unknown, as parse_encoding does too, so the caller must act
// on the result; otherwise the earlier value would stand unnoticed.
bool parse_channel(const std::string &text, PackageChannel &out) {
    if (text == "stable") out = pkg_channel_stable;
    else if (text == "experimental") out = pkg_channel_experimental;
    else if (text == "developer") out = pkg_channel_developer;
    else return false;
    return true;
}

bool parse_encoding(const std::string &text, PatchEncoding &out) {
    if (text == "u8") out = pkg_enc_u8;
    else if (text == "u16le") out = pkg_enc_u16le;
    else if (text == "u32le") out = pkg_enc_u32le;
    else if (text == "mips_lui_ori_u32") out = pkg_enc_mips_lui_ori_u32;
    else return false;
    return true;
}

// Tests the two ends of the option's range, which covers every value between them. With min 0, max
// 250 and addend 10 the top is 260, which a u8 cannot hold, so the pair is refused although most
// values would fit.
bool encoding_fits(const PackageOption &o, PatchEncoding enc, int64_t addend) {
    int64_t lo = 0, hi = 0;
    // Bounds and addend are free 64-bit numbers from the manifest, so a plain sum could overflow,
    // which is undefined for signed integers.
    if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
    if (lo < 0) return false;
    // What is neither u8 nor u16le gets the 32-bit limit, the MIPS pair included, as its two
    // halves together carry 32 bits.
    int64_t limit = enc == pkg_enc_u8 ? 255 : enc == pkg_enc_u16le ? 65535 : 4294967295LL;
    return hi <= limit;
}

// Fills `m` section by section. Checks look things up in the parts of `m` already read, so the
// order in run() is part of the logic, and a refusal midway leaves `m` partly filled. Both
// references must outlive the reader.
struct Reader {
    PackageManifest &m;
    const V &root;
    // Kept in full 64 bits for the version checks; m.format_version is only its 32-bit copy.
    int64_t fv = 0;
    // Decided by features() and read by the later sections, so it means nothing before that call.
    bool feature_style = false;
    // The feature ids read so far: a package may declare tens of thousands,
    // and every check against them is a lookup, not a walk of the list.
    std::unordered_set<std::string> feature_ids = {};
    bool known_feature(const std::string &id) const { return feature_ids.count(id) != 0; }

    // Null stands for a missing option as well as for one of another type; callers give one
    // message for both.
    const PackageOption *integer_option(const std::string &feature, const std::string &id) const {
        const PackageOption *o = pkg_manifest_find_option(m, feature, id);
        return o && o->type == pkg_option_integer ? o : nullptr;
    }

    // Without feature sections every entry belongs to the implicit feature, and a "feature" key in
    // the entry is not even looked at.
    std::string entry_feature(const V &t) const { return feature_style ? req_str(t, "feature") : "legacy"; }

    // Merges the two spellings of a condition, the pair when_option/when_value and the table
    // "when", into one map and then checks all of it. The options must have been read already, as
    // each key has to name an option of `owner`.
    void conditions(const V &t, const std::string &owner, ConditionMap &out, const std::string &context) const {
        std::string when_option = opt_str(t, "when_option"), when_value = opt_str(t, "when_value");
        // Only one half of the pair is an error. Both absent or both empty means that the pair
        // adds no condition.
        if (when_option.empty() != when_value.empty())
            refuse(context + " condition requires both when_option and when_value");
        if (!when_option.empty()) out[when_option] = when_value;
        if (const V *w = get(t, "when")) {
            const toml::table &table = toml::get<toml::table>(*w);
            // Copied to an ordered map because the TOML table has no dependable order; a conflict
            // is then reported for the same key each time.
            std::map<std::string, std::string> pairs;
            for (const auto &kv : table) pairs[kv.first] = toml::get<std::string>(kv.second);
            for (const auto &kv : pairs) {
                auto it = out.find(kv.first);
                // Naming the same option in both spellings is allowed as long as the values agree:
                // when_value "on" beside "on" in the table passes, beside "off" it is refused.
                if (it != out.end() && it->second != kv.second)
                    refuse(context + " has conflicting conditions for " + kv.first);
                out[kv.first] = kv.second;
            }
        }
        // Checked after the merge, so a condition gets the same tests whichever spelling it came
        // from. The value must be one that the option could take, or the condition could never
        // hold.
        for (const auto &kv : out) {
            const PackageOption *o = pkg_manifest_find_option(m, owner, kv.first);
            if (!o) refuse(context + " references unknown option");
            if (!pkg_validate_option_value(*o, kv.second)) refuse(context + " condition has invalid option value");
        }
    }

    // Reads the top-level keys into `m`, leaving most judgements on them to package_checks, which
    // relies on `fv` being set here.
    void package_keys() {
        fv = req_int(root, "format_version");
        // A number outside 32 bits becomes -1 here and does not wrap round to something that looks
        // supported.
        m.format_version = fv >= INT32_MIN && fv <= INT32_MAX ? static_cast<int32_t>(fv) : -1;
        m.id = req_str(root, "id");
        m.version = req_str(root, "version");
        m.name = req_str(root, "name");
        m.author = opt_str(root, "author");
        if (const toml::array *links = opt_array(root, "author_link")) {
            for (const V &t : *links) {
                PackageAuthorLink link;
                link.name = req_str(t, "name");
                link.url = req_str(t, "url");
                bool dup = false;
                // Only the name has to be unique; two links may share one URL.
                for (const PackageAuthorLink &l : m.author_links) dup |= l.name == link.name;
                if (link.name.empty() || dup) refuse("empty or duplicate author link name");
                if (!pkg_url_is_http(link.url)) refuse("author link URL must use http or https");
                m.author_links.push_back(link);
            }
        }
        m.description = opt_str(root, "description");
        m.license = opt_str(root, "license");
        m.source_name = opt_str(root, "source_name");
        m.source_url = opt_str(root, "source_url");
        if (!m.source_url.empty()) {
            if (!pkg_url_is_http(m.source_url)) refuse("source URL must use http or https");
            // The fallback label is given only when there is a URL to go with it; without one the
            // source name stays as written.
            if (m.source_name.empty()) m.source_name = "Project page";
        }
        m.resolver = opt_str(root, "resolver", "declarative");
        m.save_compatibility = opt_str(root, "save_compatibility", "shared");
        // The word is read only when the key exists, so an absent channel keeps the default
        // "stable" of the record.
        if (has(root, "channel") && !parse_channel(req_str(root, "channel"), m.channel))
            refuse("channel must be stable, experimental or developer");
    }

    // Runs before any feature or option is read, so the sections that follow can count on a format
    // version from 1 to 13 and a valid package id.
    void package_checks() {
        if (fv < 1 || fv > 13) refuse("unsupported format_version");
        if (!pkg_id_valid(m.id)) refuse("invalid package id");
        if (!pkg_version_parse(m.version).valid) refuse("invalid semantic version");
        if (m.name.empty()) refuse("package name is empty");
        // rfind with start 0 can match only at the very beginning, which makes it a prefix test.
        if (m.resolver != "declarative" && m.resolver.rfind("builtin:", 0) != 0)
            refuse("resolver must be declarative or builtin:<id>");
        if (m.save_compatibility != "shared" && m.save_compatibility != "isolated")
            refuse("save_compatibility must be shared or isolated");
        // The resource section depends on this value: a resource marked input_only is refused when
        // no preparer is named.
        m.prepare = def_str(root, "prepare");
        if (!m.prepare.empty() && (fv < 9 || !pkg_id_valid(m.prepare)))
            refuse("media preparation requires format_version 9 and a valid provider id");
        if (const toml::array *targets = opt_array(root, "target")) {
            for (const V &t : *targets) {
                PackageTarget target;
                target.game_id = req_str(t, "game_id");
                target.exe_sha256 = opt_str(t, "exe_sha256");
                target.disc_sha256 = opt_str(t, "disc_sha256");
                if (target.game_id.empty()) refuse("target game_id is empty");
                m.targets.push_back(target);
            }
        }
        // Covers a missing target section as well as an empty array, both of which leave the list
        // empty.
        if (m.targets.empty()) refuse("package has no [[target]] entries");
        if (const toml::array *deps = opt_array(root, "dependency")) {
            for (const V &t : *deps) {
                PackageDependency d;
                d.id = req_str(t, "id");
                d.version = opt_str(t, "version", "*");
                if (!pkg_id_valid(d.id)) refuse("invalid dependency id");
                m.dependencies.push_back(d);
            }
        }
        if (const V *c = get(root, "conflicts")) {
            for (const std::string &id : toml::get<std::vector<std::string>>(*c)) {
                if (!pkg_id_valid(id)) refuse("invalid conflict id");
                m.conflicts.push_back(id);
            }
        }
    }

    // Reads the feature list and fills feature_ids, which the later sections use to check their
    // owners. It also settles whether the manifest is feature-style or legacy.
    void features() {
        const V *fs_value = get(root, "feature");
        if (!fs_value) {
            // A manifest without a feature key gets one feature that carries the package's own
            // name, author, description and channel, so the rest of the program need not treat
            // such packages apart.
            PackageFeature f;
            f.id = "legacy";
            f.name = m.name;
            f.author = m.author;
            f.description = m.description;
            f.channel = m.channel;
            f.implicit = true;
            feature_ids.insert(f.id);
            m.features.push_back(f);
            return;
        }
        // Set as soon as the key exists. An empty feature array does not fall back to the legacy
        // form, but is refused after the loop.
        feature_style = true;
        for (const V &t : toml::get<toml::array>(*fs_value)) {
            PackageFeature f;
            f.id = req_str(t, "id");
            f.name = req_str(t, "name");
            f.author = opt_str(t, "author");
            f.description = opt_str(t, "description");
            f.group = opt_str(t, "group", "General");
            f.default_enabled = def_bool(t, "default_enabled");
            f.hidden = def_bool(t, "hidden");
            f.quick = def_bool(t, "quick");
            // The package channel is the starting value and the feature's own key may replace it
            // below; for this, package_keys must have run.
            f.channel = m.channel;
            if (has(t, "vsync")) {
                std::string vsync = req_str(t, "vsync");
                if (fv < 11) refuse("feature vsync requires format_version 11");
                if (vsync != "off") refuse("feature vsync must be \"off\"");
                f.vsync_off = true;
            }
            if (has(t, "channel")) {
                std::string channel = req_str(t, "channel");
                if (fv < 6) refuse("per-feature channel requires format_version 6");
                if (!parse_channel(channel, f.channel)) refuse("channel must be stable, experimental or developer");
            }
            // The insert both tests and registers the id: `second` is false when the id was there
            // already. The form is checked first, so an invalid id never enters the set.
            if (!pkg_id_valid(f.id) || !feature_ids.insert(f.id).second) refuse("invalid or duplicate feature id");
            if (f.name.empty()) refuse("feature name is empty");
            m.features.push_back(f);
        }
        if (m.features.empty()) refuse("package has no [[feature]] entries");
    }

    // Reads all options, then checks the links between them. Later sections use the type, bounds
    // and step stored here to judge patches, constraints and conditions.
    void options() {
        const toml::array *list = opt_array(root, "option");
        if (!list) return;
        for (const V &t : *list) {
            PackageOption o;
            o.feature = entry_feature(t);
            o.id = req_str(t, "id");
            o.label = req_str(t, "label");
            o.description = opt_str(t, "description");
            o.group = opt_str(t, "group", "General");
            o.disabled_by = opt_str(t, "disabled_by");
            std::string type = req_str(t, "type");
            o.slider = def_bool(t, "slider");
            o.allow_wheel = def_bool(t, "allow_wheel");
            const V *dd = get(t, "display_divisor");
            if (dd && dd->is_integer()) {
                // Needs `slider` and `type`, which is why both are read before this point.
                if (fv < 13 || type != "integer" || !o.slider) refuse("display_divisor requires a format-13 integer slider");
                int64_t d = dd->as_integer();
                bool power = false;
                // Steps through 1, 10, 100 and so on to 1000000, so 100 is accepted while 50 or
                // 200 is refused.
                for (int64_t p = 1; p <= 1000000; p *= 10) power |= d == p;
                if (!power) refuse("display_divisor must be a power of ten from 1 to 1000000");
                o.display_divisor = d;
            }
            // The version gate comes before the type checks, so an older manifest that uses any of
            // these gets the message about format_version first.
            if (o.slider || o.allow_wheel || type == "binding") {
                if (fv < 12) refuse("binding/slider options require format_version 12");
                if (o.slider && type != "integer") refuse("slider requires an integer option");
                if (o.allow_wheel && type != "binding") refuse("allow_wheel requires a binding option");
            }
            if (!known_feature(o.feature)) refuse("option references unknown feature");
            // The search is limited to the owning feature and to the options already stored, so
            // the second of two equal ids is the one refused.
            if (!pkg_id_valid(o.id) || pkg_manifest_find_option(m, o.feature, o.id))
                refuse("invalid or duplicate option id");
            if (type == "boolean") {
                o.type = pkg_option_boolean;
                // Written as text ("true") or as a TOML boolean (true): both
                // mean the same; a number or any other type is refused rather
                // than read as "false".
                const V *d = get(t, "default");
                if (d && d->is_boolean()) o.default_value = d->as_boolean() ? "true" : "false";
                else if (d && !d->is_string()) refuse("boolean default must be true or false");
                else o.default_value = def_str(t, "default", "false");
                if (o.default_value != "true" && o.default_value != "false")
                    refuse("boolean default must be true or false");
            } else if (type == "choice") {
                o.type = pkg_option_choice;
                o.default_value = req_str(t, "default");
                // The choices must be in place before the default is validated, since for this
                // type the check compares the default with them.
                for (const V &c : toml::find<toml::array>(t, "choice"))
                    o.choices.push_back({req_str(c, "value"), req_str(c, "label")});
                if (!pkg_validate_option_value(o, o.default_value)) refuse("choice default is not declared");
            } else if (type == "decimal") {
                o.type = pkg_option_decimal;
                // The bounds of a decimal option are whole numbers although its value may have a
                // fraction; the default is given as text.
                o.min = req_int(t, "min");
                o.max = req_int(t, "max");
                o.default_value = req_str(t, "default");
                if (o.max < o.min || !pkg_validate_option_value(o, o.default_value))
                    refuse("invalid decimal bounds/default");
            } else if (type == "binding") {
                o.type = pkg_option_binding;
                o.default_value = req_str(t, "default");
                if (!pkg_validate_option_value(o, o.default_value)) refuse("invalid input binding default");
            } else if (type == "integer") {
                o.type = pkg_option_integer;
                o.min = req_int(t, "min");
                o.max = req_int(t, "max");
                o.step = def_int(t, "step", 1);
                int64_t d = req_int(t, "default");
                // The step is tested here, before the remainder below divides by it, so a step of
                // 0 is refused and does not cause a division by zero.
                bool bad = o.max < o.min || o.step < 1 || d < o.min || d > o.max;
                // The default must be reachable from `min` in whole steps. With min -10 and step
                // 5, 0 passes (10 % 5 = 0) and 3 is refused (13 % 5 = 3). The subtraction is
                // unsigned because the distance between two 64-bit bounds can exceed the signed
                // range.
                if (!bad) bad = (static_cast<uint64_t>(d) - static_cast<uint64_t>(o.min)) % static_cast<uint64_t>(o.step) != 0;
                if (bad) refuse("invalid integer bounds/default");
                o.default_value = std::to_string(d);
            } else {
                refuse("unknown option type");
            }
            m.options.push_back(o);
        }
        // A second pass, because an option may be disabled by one that stands further down in the
        // file and is not yet known in the first loop.
        for (const PackageOption &o : m.options) {
            if (o.disabled_by.empty()) continue;
            if (o.disabled_by == o.id) refuse("option disabled_by references itself");
            const PackageOption *b = pkg_manifest_find_option(m, o.feature, o.disabled_by);
            if (!b || b->type != pkg_option_boolean)
                refuse("option disabled_by must name a boolean option in the same feature");
        }
    }

    // Reads the resources after the options, whose values their conditions name, and before the
    // overlays, which may take their bytes from a resource.
    void resources() {
        const toml::array *list = opt_array(root, "resource");
        if (!list) return;
        if (fv < 5) refuse("resources require format_version 5");
        for (const V &t : *list) {
            PackageResource r;
            r.feature = entry_feature(t);
            r.id = req_str(t, "id");
            r.label = req_str(t, "label");
            r.description = def_str(t, "description");
            r.file_patterns = def_str(t, "file_patterns");
            r.file_description = def_str(t, "file_description");
            r.texture_game_id = def_str(t, "texture_game_id");
            r.format = def_str(t, "format", "file");
            r.required = def_bool(t, "required");
            conditions(t, r.feature, r.conditions, "resource");
            if (!r.conditions.empty() && fv < 10) refuse("conditional resources require format_version 10");
            bool media_format = r.format == "n64-rom" || r.format == "psx-disc" || r.format == "psx-mode2";
            // Naming either of size and sha256 demands both, and the three media formats demand
            // them in any case. The record thus has a full identity or none.
            if (has(t, "size") || has(t, "sha256") || media_format) {
                if (fv < 8) refuse("verified media requires format_version 8");
                r.size = req_int(t, "size");
                r.sha256 = req_str(t, "sha256");
                int64_t limit = r.format == "psx-mode2" ? 1051200000LL : 536870912LL;
                bool format_ok = r.format == "file" || media_format;
                // Checked in one go: a size from 1 up to the limit, a well-formed digest, and a
                // format that may carry an identity. A directory with a size is refused here.
                if (r.size < 1 || r.size > limit || !host_sha256_text_valid(r.sha256) || !format_ok)
                    refuse("invalid verified media identity or format");
            }
            r.shared_source = def_str(t, "shared_source");
            r.input_only = def_bool(t, "input_only");
            r.hidden = def_bool(t, "hidden");
            r.default_path = def_str(t, "default");
            // The default must lie inside the package, so a path that leaves it is refused, as is
            // one on a resource that is an input or takes its source from a shared one.
            if (!r.default_path.empty()) {
                bool folder_or_file = r.format == "file" || r.format == "directory" || r.format == "folder";
                if (!pkg_safe_relative_path(r.default_path) || r.input_only || !r.shared_source.empty() ||
                    !folder_or_file)
                    refuse("resource default must be a safe package-relative file or folder");
            }
            if (r.input_only || r.hidden || !r.shared_source.empty()) {
                if (fv < 9) refuse("source bindings require format_version 9");
                // A shared source makes sense only for an input, which in turn needs a preparer,
                // so naming one pulls in both conditions.
                if (!r.shared_source.empty() && (!r.input_only || !pkg_id_valid(r.shared_source)))
                    refuse("shared_source requires an input resource and valid id");
                if (r.input_only && m.prepare.empty()) refuse("source inputs require a trusted preparer");
            }
            if (!known_feature(r.feature)) refuse("resource references unknown feature");
            if (!pkg_id_valid(r.id) || pkg_manifest_find_resource(m, r.feature, r.id))
                refuse("invalid or duplicate resource id");
            if (r.label.empty()) refuse("resource label is empty");
            static const std::set<std::string> formats = {"file", "directory", "folder", "n64-rom", "psx-disc",
                                                          "psx-mode2"};
            // The only check on the format for a resource without size, digest or default; the
            // earlier tests look at it only in their own cases.
            if (!formats.count(r.format)) refuse("unsupported resource format");
            m.resources.push_back(r);
        }
    }

    // Reads the rules between options or features of this one package. Both kinds are checked
    // against the options already read.
    void constraints() {
        const toml::array *list = opt_array(root, "constraint");
        if (!list) return;
        if (fv < 3) refuse("constraints require format_version 3");
        for (const V &t : *list) {
            PackageConstraint c;
            c.feature = req_str(t, "feature");
            std::string kind = req_str(t, "kind");
            if (!known_feature(c.feature)) refuse("constraint references unknown feature");
            if (kind == "ordered_integer") {
                c.kind = pkg_constraint_ordered_integer;
                std::string direction = req_str(t, "direction");
                c.options = toml::find<std::vector<std::string>>(t, "options");
                if (direction == "nondecreasing") c.direction = pkg_order_nondecreasing;
                else if (direction == "nonincreasing") c.direction = pkg_order_nonincreasing;
                else refuse("ordered_integer direction must be nondecreasing or nonincreasing");
                if (c.options.size() < 2) refuse("ordered_integer requires at least two options");
                // Finds repeats in the list; the order that counts for the rule stays the one in
                // c.options.
                std::set<std::string> seen;
                for (const std::string &id : c.options) {
                    if (!integer_option(c.feature, id)) refuse("ordered_integer must reference same-feature integer options");
                    if (!seen.insert(id).second) refuse("ordered_integer contains a duplicate option");
                }
                std::string message;
                // The null argument stands in place of a player's selection, so the defaults are
                // what is tested. With nondecreasing, defaults 3 and 5 pass while 5 and 3 are
                // refused, so a fresh install does not start out breaking its own rule.
                if (!pkg_ordered_integer_holds(m, c, nullptr, &message))
                    refuse("constraint defaults are invalid: " + message);
            } else {
                if (kind != "requires_feature") refuse("unknown constraint kind");
                c.kind = pkg_constraint_requires_feature;
                if (fv < 4) refuse("requires_feature constraints require format_version 4");
                c.requires_feature = req_str(t, "requires_feature");
                if (!known_feature(c.requires_feature))
                    refuse("requires_feature references unknown feature");
                c.requires_option = def_str(t, "requires_option");
                c.requires_value = def_str(t, "requires_value");
                if (c.requires_option.empty() != c.requires_value.empty())
                    refuse("requires_feature option constraint requires both requires_option and requires_value");
                if (!c.requires_option.empty()) {
                    // Looked up in the required feature, not in the one that owns the constraint,
                    // because it is that feature's option which must have the value.
                    const PackageOption *o = pkg_manifest_find_option(m, c.requires_feature, c.requires_option);
                    if (!o) refuse("requires_feature references unknown option");
                    if (!pkg_validate_option_value(*o, c.requires_value))
                        refuse("requires_feature references invalid option value");
                }
            }
            m.constraints.push_back(c);
        }
    }

    // Reads needs for features of other packages. Those packages are not at hand here, so only the
    // form of their ids is checked, and whether they exist is left to a later stage.
    void requirements() {
        const toml::array *list = opt_array(root, "requirement");
        if (!list) return;
        if (!feature_style) refuse("requirements require explicit [[feature]] ownership");
        if (fv < 7) refuse("requirements require format_version 7");
        static const std::set<std::string> keys = {"feature", "package", "requires_feature", "version",
                                                   "when_option", "when_value", "when"};
        for (const V &t : *list) {
            refuse_unknown_keys(t, keys, "requirement has unknown field: ");
            PackageRequirement r;
            r.feature = req_str(t, "feature");
            if (!known_feature(r.feature)) refuse("requirement references unknown feature");
            r.package = req_str(t, "package");
            r.requires_feature = req_str(t, "requires_feature");
            // The default stands in for an absent version, so only a text written as empty reaches
            // the refusal below.
            r.version = def_str(t, "version", "*");
            if (!pkg_id_valid(r.package) || !pkg_id_valid(r.requires_feature))
                refuse("requirement references an invalid id");
            if (r.package == m.id) refuse("requirement names its own package; use a requires_feature [[constraint]] instead");
            if (r.version.empty()) refuse("requirement version is empty");
            conditions(t, r.feature, r.conditions, "requirement");
            m.requirements.push_back(r);
        }
    }

    // The byte ranges one sparse field writes.
    static void field_ranges(const PackagePatchField &f, std::vector<std::pair<int64_t, int64_t>> &out) {
        // Ranges are half-open. A MIPS field gives two, as it writes only the immediates: at
        // offset 8 these are [8,10) and [12,14), and the opcode and register bytes between them
        // stay free for another field.
        if (!f.literal.empty()) {
            out.push_back({f.offset, f.offset + int64_t(f.literal.size())});
        } else if (f.encoding == pkg_enc_mips_lui_ori_u32) {
            out.push_back({f.offset, f.offset + 2});
            out.push_back({f.offset + 4, f.offset + 6});
        } else {
            out.push_back({f.offset, f.offset + int64_t(pkg_encoding_width(f.encoding))});
        }
    }

    // Reads the form in which a patch changes several separate places within its expected bytes.
    // p.feature, p.target, p.address and p.expected must be set before, as the checks use all
    // four.
    void patch_fields(const V &t, PackagePatch &p) {
        if (fv < 4) refuse("sparse patch fields require format_version 4");
        const toml::array &fields = toml::find<toml::array>(t, "fields");
        if (fields.empty()) refuse("sparse patch fields must not be empty");
        static const std::set<std::string> keys = {"offset", "replace", "option", "encoding", "addend"};
        // Collects the ranges of the fields accepted so far, so each new field is compared with
        // its predecessors only.
        std::vector<std::pair<int64_t, int64_t>> written;
        for (const V &ft : fields) {
            refuse_unknown_keys(ft, keys, "sparse patch field has unknown field: ");
            PackagePatchField f;
            f.offset = def_int(ft, "offset", 0);
            if (f.offset < 0) refuse("sparse patch field offset must not be negative");
            bool literal = has(ft, "replace");
            // Any one of the three keys marks the field as dynamic. A field with nothing but an
            // addend therefore gets as far as the next check, which asks for option and encoding.
            bool dynamic = has(ft, "option") || has(ft, "encoding") || has(ft, "addend");
            // The two flags being equal means both or neither, and both cases are refused.
            if (literal == dynamic) refuse("sparse patch field requires exactly one of literal replace or option encoding");
            uint64_t width = 0;
            if (literal) {
                if (!pkg_parse_hex(req_str(ft, "replace"), f.literal) || f.literal.empty())
                    refuse("sparse patch literal field must be non-empty hex");
                width = f.literal.size();
            } else {
                if (!has(ft, "option") || !has(ft, "encoding")) refuse("sparse dynamic field requires option and encoding");
                f.option = req_str(ft, "option");
                if (!parse_encoding(req_str(ft, "encoding"), f.encoding)) refuse("sparse dynamic field encoding is unsupported");
                f.addend = def_int(ft, "addend", 0);
                const PackageOption *o = integer_option(p.feature, f.option);
                if (!o) refuse("sparse dynamic field must reference a same-feature integer option");
                if (!encoding_fits(*o, f.encoding, f.addend)) refuse("sparse dynamic field option range/addend does not fit encoding");
                if (f.encoding == pkg_enc_mips_lui_ori_u32) {
                    // Alignment is that of the instruction itself, so address and offset are added
                    // first: address 0x1002 with offset 2 is aligned. The sum is unsigned, because
                    // a signed one could overflow.
                    bool ok = p.target == pkg_target_main_exe && f.addend == 0 &&
                              ((static_cast<uint64_t>(p.address) + static_cast<uint64_t>(f.offset)) & 3) == 0 &&
                              pkg_guard_is_lui_ori(p.expected, f.offset);
                    if (!ok) refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
                }
                width = pkg_encoding_width(f.encoding);
            }
            // The offset is compared first so that the subtraction cannot wrap. With 8 expected
            // bytes and offset 6, two bytes are left, so a u32le field is refused.
            if (static_cast<uint64_t>(f.offset) > p.expected.size() || p.expected.size() - f.offset < width)
                refuse("sparse patch field exceeds expected guard");
            std::vector<std::pair<int64_t, int64_t>> mine;
            // Done after the bounds check, which keeps the sums of offset and length small enough
            // not to overflow.
            field_ranges(f, mine);
            // Two half-open ranges overlap when each starts before the other ends. [0,2) and [2,4)
            // only touch and are accepted; [0,3) and [2,4) are refused.
            for (const auto &a : mine)
                for (const auto &b : written)
                    if (a.first < b.second && b.first < a.second) refuse("sparse patch fields overlap");
            written.insert(written.end(), mine.begin(), mine.end());
            p.fields.push_back(f);
        }
    }

    // Reads the form in which one option value is written into a copy of the expected bytes. Like
    // patch_fields it depends on the target, address and expected bytes read before.
    void patch_replace_from(const V &t, PackagePatch &p) {
        if (fv < 2) refuse("replace_from requires format_version 2");
        const V &rf = toml::find(t, "replace_from");
        static const std::set<std::string> keys = {"option", "encoding", "offset", "addend", "omit_when_default"};
        refuse_unknown_keys(rf, keys, "replace_from has unknown field: ");
        p.replace_from_option = req_str(rf, "option");
        std::string encoding = req_str(rf, "encoding");
        p.replace_from_offset = def_int(rf, "offset", 0);
        if (p.replace_from_offset < 0) refuse("replace_from offset must not be negative");
        p.addend = def_int(rf, "addend", 0);
        p.omit_when_default = def_bool(rf, "omit_when_default");
        if (!parse_encoding(encoding, p.encoding)) refuse("replace_from encoding is unsupported");
        // Gated apart from replace_from itself: the plain encodings came with format 2, these two
        // features with format 3.
        if ((p.encoding == pkg_enc_mips_lui_ori_u32 || p.omit_when_default) && fv < 3)
            refuse("typed MIPS encodings and omit_when_default require format_version 3");
        const PackageOption *o = integer_option(p.feature, p.replace_from_option);
        if (!o) refuse("replace_from must reference a same-feature integer option");
        uint64_t width = pkg_encoding_width(p.encoding);
        // As for sparse fields, the offset is tested before it is subtracted, so the unsigned
        // difference cannot wrap.
        if (static_cast<uint64_t>(p.replace_from_offset) > p.expected.size() ||
            p.expected.size() - p.replace_from_offset < width)
            refuse("replace_from value exceeds expected byte range");
        if (!encoding_fits(*o, p.encoding, p.addend)) refuse("replace_from option range/addend does not fit encoding");
        if (p.encoding == pkg_enc_mips_lui_ori_u32) {
            // Stricter than the sparse form: the expected bytes must be exactly the eight of the
            // pair, whereas a sparse field may point at a pair within a longer guard.
            if (p.target != pkg_target_main_exe || p.expected.size() != 8 || p.replace_from_offset != 0 ||
                p.addend != 0 || (p.address & 3) != 0)
                refuse("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                       "zero without an addend");
            // Comes after the length test, so the guard holds both instructions when it is
            // examined.
            if (!pkg_guard_is_lui_ori(p.expected, 0))
                refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    // Reads each patch in a set order: owner, target and address, expected bytes, the one form of
    // replacement, then the limits of the target and the conditions. The helpers for the last two
    // forms use what the earlier steps stored.
    void patches() {
        const toml::array *list = opt_array(root, "patch");
        if (!list) return;
        for (const V &t : *list) {
            PackagePatch p;
            p.feature = entry_feature(t);
            if (!known_feature(p.feature)) refuse("patch references unknown feature");
            std::string target = req_str(t, "target");
            if (target == "main_exe") {
                p.target = pkg_target_main_exe;
                // The key is called "address" for the executable and "offset" for a disc, though
                // both end up in the same member.
                p.address = req_int(t, "address");
                if (p.address < 0) refuse("patch address is negative");
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                // "disc" is accepted as another word for "disc_raw"; the record does not keep
                // which was written.
                p.target = target == "disc_user" ? pkg_target_disc_user : pkg_target_disc_raw;
                p.address = req_int(t, "offset");
                if (p.address < 0) refuse("patch offset is negative");
            } else {
                refuse("patch target must be main_exe, disc_raw, or disc_user");
            }
            if (!pkg_parse_hex(req_str(t, "expected"), p.expected) || p.expected.empty())
                refuse("patch expected must be non-empty hex");
            // Counting the keys refuses a patch with none and one with several in a single test.
            int forms = int(has(t, "replace")) + int(has(t, "replace_from")) + int(has(t, "fields"));
            if (forms != 1) refuse("patch requires exactly one of replace, replace_from, or fields");
            if (has(t, "replace")) {
                // Equal length means a patch overwrites bytes in place and never shifts what
                // follows. The expected bytes are known to be non-empty, so the replacement is
                // too.
                if (!pkg_parse_hex(req_str(t, "replace"), p.replace) || p.replace.size() != p.expected.size())
                    refuse("patch expected/replace must be equal-length non-empty hex");
            } else if (has(t, "replace_from")) {
                patch_replace_from(t, p);
            } else {
                patch_fields(t, p);
            }
            uint64_t len = p.expected.size();
            uint64_t a = static_cast<uint64_t>(p.address);
            if (p.target == pkg_target_main_exe) {
                // The first test keeps the subtraction from wrapping. At address 0xFFFFFFFC four
                // bytes reach exactly to the end of the space and pass, five are refused.
                if (a > 0xFFFFFFFFull || 0x100000000ull - a < len) refuse("main_exe patch exceeds 32-bit guest address space");
            } else {
                uint64_t sector = p.target == pkg_target_disc_raw ? 2352 : 2048;
                // The position within the sector plus the length must stay within it. On a raw
                // disc, offset 2348 with 4 bytes ends at 2352 and passes, while offset 2350 would
                // end at 2354 and is refused. A longer change needs one patch per sector.
                if (a % sector + len > sector) refuse("disc patch may not cross a sector boundary");
                // The sector number has to fit 32 bits even though the offset is held in 64.
                if (a / sector > 0xFFFFFFFFull) refuse("disc patch LBA exceeds runtime index range");
            }
            p.order = def_int(t, "order", int64_t(m.patches.size()));
            conditions(t, p.feature, p.conditions, "patch");
            if (!p.conditions.empty()) {
                // The map is sorted, so with conditions on "b" and "a" the pair copied here is
                // that of "a", whatever their order in the file.
                p.when_option = p.conditions.begin()->first;
                p.when_value = p.conditions.begin()->second;
            }
            if (has(t, "when_integer")) {
                if (fv < 4) refuse("when_integer requires format_version 4");
                const V &wi = toml::find(t, "when_integer");
                refuse_unknown_keys(wi, {"option", "op", "value"}, "when_integer has unknown field: ");
                p.when_integer_option = req_str(wi, "option");
                std::string op = req_str(wi, "op");
                p.when_integer_value = req_int(wi, "value");
                // The position in this list becomes the enum value, so the order must match
                // IntegerOp: "lt" is index 2 and pkg_op_lt is 2.
                static const char *ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
                int found = -1;
                for (int i = 0; i < 6; i++)
                    if (op == ops[i]) found = i;
                if (found < 0) refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
                p.when_integer_op = static_cast<IntegerOp>(found);
                const PackageOption *o = integer_option(p.feature, p.when_integer_option);
                if (!o) refuse("when_integer must reference a same-feature integer option");
                // Applies to all six operators, even to those that would still have a meaning with
                // a value outside the range.
                if (p.when_integer_value < o->min || p.when_integer_value > o->max)
                    refuse("when_integer value is outside option bounds");
                // Only equality needs a value the option can really take. With min 0 and step 5,
                // "eq 7" could never be true and "ne 7" never false, whereas "lt 7" still
                // separates 5 from 10.
                if ((found == pkg_op_eq || found == pkg_op_ne) &&
                    (static_cast<uint64_t>(p.when_integer_value) - static_cast<uint64_t>(o->min)) %
                            static_cast<uint64_t>(o->step < 1 ? 1 : o->step) != 0)
                    refuse("when_integer equality value is not selectable");
                // Set last, when all parts have passed, so the flag vouches for the other
                // when_integer members.
                p.has_when_integer = true;
            }
            m.patches.push_back(p);
        }
    }

    // Reads larger disc replacements, whose bytes come from a package file or from a slice of a
    // resource. File payloads are loaded and hashed here, so parsing such a manifest reads from
    // disk.
    void overlays() {
        const toml::array *list = opt_array(root, "overlay");
        if (!list) return;
        if (!feature_style) refuse("disc overlays require explicit [[feature]] ownership");
        for (const V &t : *list) {
            PackageOverlay o;
            o.feature = req_str(t, "feature");
            if (!known_feature(o.feature)) refuse("overlay references unknown feature");
            std::string target = req_str(t, "target");
            if (target == "disc_raw") o.target = pkg_target_disc_raw;
            else if (target == "disc_user") o.target = pkg_target_disc_user;
            else refuse("overlay target must be disc_raw or disc_user");
            o.offset = req_int(t, "offset");
            if (o.offset < 0) refuse("overlay offset is negative");
            bool file = has(t, "file"), resource = has(t, "resource");
            if (file == resource) refuse("overlay requires exactly one file or resource");
            if (file) {
                std::string rel = req_str(t, "file");
                if (!pkg_safe_relative_path(rel)) refuse("overlay file path is unsafe");
                // Joined to the package directory, which must therefore be set before the reader
                // runs.
                o.file = m.directory / fs::path(rel);
            } else {
                if (fv < 10) refuse("resource overlays require format_version 10");
                o.resource = req_str(t, "resource");
                const PackageResource *r = pkg_manifest_find_resource(m, o.feature, o.resource);
                // The slice can only be checked against a resource whose size and digest the
                // manifest states. Inputs are ruled out as well, and the resource must belong to
                // the same feature.
                if (!r || r->input_only || r->format != "file" || r->size == 0 || !host_sha256_text_valid(r->sha256))
                    refuse("overlay requires a verified same-feature file resource");
                o.resource_offset = def_int(t, "resource_offset", 0);
                o.size = req_int(t, "size");
                // The order of the tests matters: the offset is known to lie between 0 and the
                // resource size before it is subtracted. From a resource of 100 bytes, offset 60
                // leaves 40, so a slice of 50 is refused.
                if (o.resource_offset < 0 || o.size < 1 || o.resource_offset > r->size ||
                    r->size - o.resource_offset < o.size)
                    refuse("overlay resource slice is out of bounds");
            }
            o.sha256 = req_str(t, "sha256");
            o.expected_sha256 = opt_str(t, "expected_sha256");
            if (!host_sha256_text_valid(o.sha256) || (!o.expected_sha256.empty() && !host_sha256_text_valid(o.expected_sha256)))
                refuse("overlay hashes must be lowercase SHA-256");
            if (file) {
                PkgBytes payload;
                std::string error;
                // The payload is read only to test it and to learn its length; the bytes are
                // dropped after the entry, and the record keeps the path and the digest.
                if (!pkg_read_package_file(m.directory, o.file, payload, &error)) refuse(error);
                if (payload.empty()) refuse("overlay payload is empty");
                if (host_sha256_text(payload.data(), payload.size()) != o.sha256) refuse("overlay payload checksum failed");
                // The length comes from the file itself; a "size" key in a file overlay is not
                // read.
                o.size = static_cast<int64_t>(payload.size());
            } else if (o.expected_sha256.empty()) {
                // A file overlay may leave out the digest of the bytes it replaces, a resource
                // overlay may not.
                refuse("resource overlay requires expected_sha256");
            }
            int64_t end = 0;
            // Only the overflow matters here and the sum is not used further. Later code can add
            // offset and size without checking again.
            if (__builtin_add_overflow(o.offset, o.size, &end)) refuse("overlay range overflows");
            o.order = def_int(t, "order", int64_t(m.overlays.size()));
            conditions(t, o.feature, o.conditions, "overlay");
            if (has(t, "when_feature")) {
                if (fv < 4) refuse("overlay when_feature requires format_version 4");
                const V &wf = toml::find(t, "when_feature");
                refuse_unknown_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
                o.when_feature_package = req_str(wf, "package");
                o.when_feature_feature = req_str(wf, "feature");
                o.when_feature_enabled = toml::find<bool>(wf, "enabled");
                // The named package may be another one, so nothing more than the form of the two
                // ids can be tested from here.
                if (!pkg_id_valid(o.when_feature_package) || !pkg_id_valid(o.when_feature_feature))
                    refuse("overlay when_feature references an invalid id");
                o.has_when_feature = true;
            }
            m.overlays.push_back(o);
        }
        // An overlay is tied to positions on one particular disc, so each target must name that
        // disc by digest. The check waits for the end of the loop and is skipped when the overlay
        // array is empty.
        if (!m.overlays.empty())
            for (const PackageTarget &t : m.targets)
                if (!host_sha256_text_valid(t.disc_sha256))
                    refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    // Reads the plugins that a feature switches on. Only the form of the plugin id is checked, not
    // whether the program knows such a plugin.
    void plugins() {
        const toml::array *list = opt_array(root, "plugin");
        if (!list) return;
        if (!feature_style) refuse("plugins require explicit [[feature]] ownership");
        if (fv < 5) refuse("plugins require format_version 5");
        for (const V &t : *list) {
            PackagePlugin p;
            p.feature = req_str(t, "feature");
            if (!known_feature(p.feature)) refuse("plugin references unknown feature");
            p.id = req_str(t, "id");
            if (!pkg_id_valid(p.id)) refuse("invalid plugin id");
            p.order = def_int(t, "order", int64_t(m.plugins.size()));
            std::string netplay = def_str(t, "netplay");
            if (!netplay.empty() && netplay != "local_view" && netplay != "input" && netplay != "host_output" &&
                netplay != "host_only")
                refuse("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
            if (netplay == "host_only" && fv < 11) refuse("plugin netplay = \"host_only\" requires format_version 11");
            // One text becomes four flags of which at most one is true; without a netplay key all
            // four stay false.
            p.local_view = netplay == "local_view";
            p.input = netplay == "input";
            p.host_output = netplay == "host_output";
            p.host_only = netplay == "host_only";
            conditions(t, p.feature, p.conditions, "plugin");
            m.plugins.push_back(p);
        }
    }

    // Reads whole-disc patches, which only packages without feature sections may have.
    void derived_discs() {
        const toml::array *list = opt_array(root, "derived_disc");
        if (!list) return;
        if (feature_style)
            refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const V &t : *list) {
            PackageDerivedDisc d;
            d.kind = def_str(t, "kind", "vcdiff");
            std::string patch = req_str(t, "patch");
            d.patch_sha256 = req_str(t, "patch_sha256");
            d.output_size = req_int(t, "output_size");
            d.output_sha256 = req_str(t, "output_sha256");
            if (d.kind != "vcdiff") refuse("derived_disc kind must be vcdiff");
            if (!pkg_safe_relative_path(patch)) refuse("derived_disc patch path is unsafe");
            if (!host_sha256_text_valid(d.patch_sha256) || !host_sha256_text_valid(d.output_sha256))
                refuse("derived_disc hashes must be lowercase SHA-256");
            if (d.output_size < 1) refuse("derived_disc output_size must be positive");
            // The owner is fixed to "legacy", the id that features() gave the implicit feature, so
            // conditions are looked up among that feature's options.
            conditions(t, "legacy", d.conditions, "derived_disc");
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = m.directory / fs::path(patch);
            std::error_code ec;
            // Only the presence of the file is tested; its bytes are not compared with
            // patch_sha256 at this point. With the error_code form a failed query does not throw,
            // but counts as missing.
            if (!fs::exists(d.patch, ec)) refuse("derived_disc patch asset is missing: " + patch);
            m.derived_discs.push_back(d);
        }
    }

    // Marks the features whose plugins are all host_only and refuses those that mix such plugins
    // with other content. It looks across five sections, so it has to run after all of them.
    void host_only_pass() {
        for (PackageFeature &f : m.features) {
            bool any = false, other = false;
            // One walk answers two questions about the feature: whether it has a host_only plugin
            // and whether it has one of another kind.
            for (const PackagePlugin &p : m.plugins)
                if (p.feature == f.id) (p.host_only ? any : other) = true;
            // A feature without a host_only plugin is left alone, whatever else it contributes.
            if (!any) continue;
            bool bad = other;
            for (const PackagePatch &p : m.patches) bad |= p.feature == f.id;
            for (const PackageOverlay &o : m.overlays) bad |= o.feature == f.id;
            // Plain files are the one kind of resource allowed beside such a plugin; a directory,
            // a media format or an input is refused.
            for (const PackageResource &r : m.resources)
                bad |= r.feature == f.id && (r.format != "file" || r.input_only);
            for (const PackageRequirement &r : m.requirements) bad |= r.feature == f.id;
            if (bad)
                refuse("feature " + f.id +
                       ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
            f.host_only = true;
        }
    }

    // The order is fixed by what each step looks up: features before everything that names an
    // owner, options before all conditions, resources before overlays, and the host_only pass
    // last. It also decides which message a manifest with several mistakes gets.
    void run() {
        package_keys();
        package_checks();
        features();
        options();
        resources();
        constraints();
        requirements();
        patches();
        overlays();
        plugins();
        derived_discs();
        host_only_pass();
    }
};

}  // namespace

// Resets `out` first, so nothing of an earlier manifest remains. After a failure `out` may hold
// the sections read so far and must not be used; `error` is written only then.
bool pkg_manifest_parse_text(const std::string &text, const fs::path &path, PackageManifest &out, std::string &error) {
    out = PackageManifest();
    const std::string name = pkg_path_utf8(path);
    try {
        V root = pkg_toml_parse(text, name);
        // Set before the reader runs, because overlays and derived discs build their paths from
        // it.
        out.directory = path.parent_path();
        if (!root.is_table()) refuse("manifest is not a table");
        // The reader keeps references to `out` and `root`, both of which live until it is done.
        // The zero and false are placeholders that package_keys and features replace.
        Reader reader{out, root, 0, false, {}};
        reader.run();
        return true;
    } catch (const std::exception &e) {
        // Syntax errors, wrong types and refusals all arrive here and get the same prefix, so a
        // caller need not tell them apart.
        error = name + ": " + e.what();
        return false;
    }
}

bool pkg_manifest_parse(const fs::path &path, PackageManifest &out, std::string &error) {
    PkgBytes bytes;
    std::string read_error;
    // A file that cannot be read gives the same outcome as a bad one: an emptied `out`, false, and
    // a message that starts with the path.
    if (!pkg_read_file(path, bytes, &read_error)) {
        out = PackageManifest();
        error = pkg_path_utf8(path) + ": " + read_error;
        return false;
    }
    // Built from the two iterators, so the text has the full length of the file even if it
    // contains zero bytes.
    return pkg_manifest_parse_text(std::string(bytes.begin(), bytes.end()), path, out, error);
}
