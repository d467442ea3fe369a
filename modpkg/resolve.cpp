// Resolution of the catalog and the player's selection into one content
// plan for a game, executable and disc: every check runs before anything is
// applied, and the plan is refused whole with every reason.
#include <algorithm>
#include <cstdio>

#include "modpkg/plan.h"
#include "modpkg/plugins.h"
#include "modpkg/rules.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte, high half first, so the bytes 0x0A 0xFF give "0aff". Empty
// input gives an empty string. The identity text is built from this, so a change of case or
// padding would change every identity that holds patch bytes.
std::string hex_bytes(const PkgBytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

// Lowercase hex without prefix or leading zeros: 0 gives "0" and 4096 gives "1000". A 64-bit value
// needs at most 16 digits and the terminator, which fits the buffer.
std::string hex_number(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Names a single byte as a half-open range, so address 0x1f reads ":0x1f-0x20" after the target
// name.
std::string location(uint32_t target, uint64_t address) {
    return std::string(pkg_target_name(target)) + ":0x" + hex_number(address) + "-0x" + hex_number(address + 1);
}

// Falls back to one shared empty selection, so callers can hold a reference and need no null
// check. The lookup uses find and so adds no entry for an unknown id. That matters because the
// presence of an id in the map has its own meaning in candidates() and static_checks().
const PackageSelection &selection_in(const PkgSelections &s, const std::string &id) {
    static const PackageSelection empty;
    auto it = s.find(id);
    return it == s.end() ? empty : it->second;
}

// The value written into a guard for an option encoding; false when the
// value does not read or does not fit.
bool encode(PatchEncoding enc, const std::string &text, int64_t addend, std::vector<std::pair<uint64_t, PkgBytes>> &pieces,
            uint64_t offset) {
    int64_t v = 0, sum = 0;
    // The addend is added with an overflow check, and the range test below runs on the 64-bit sum,
    // so a value that is out of range is refused instead of being cut to its low bytes. For a u8
    // encoding, 250 with addend 5 gives 255 and passes, while addend 6 fails.
    if (!pkg_parse_int_text(text, v) || __builtin_add_overflow(v, addend, &sum)) return false;
    uint64_t limit = enc == pkg_enc_u8 ? 0xFF : enc == pkg_enc_u16le ? 0xFFFF : 0xFFFFFFFFull;
    if (sum < 0 || static_cast<uint64_t>(sum) > limit) return false;
    uint64_t u = static_cast<uint64_t>(sum);
    // The value is split over two consecutive MIPS instructions, whose 16-bit immediates sit in
    // the low two bytes of each little-endian word. 0x80123456 writes 12 80 at offset and 56 34 at
    // offset + 4; the opcode and register bytes between them stay untouched. ORI zero-extends its
    // immediate, so the upper half needs no carry correction.
    if (enc == pkg_enc_mips_lui_ori_u32) {
        pieces.push_back({offset, {uint8_t(u >> 16), uint8_t(u >> 24)}});
        pieces.push_back({offset + 4, {uint8_t(u), uint8_t(u >> 8)}});
        return true;
    }
    PkgBytes b;
    // Little-endian, lowest byte first: 0x1234 with a width of 2 becomes 34 12.
    for (uint32_t i = 0; i < pkg_encoding_width(enc); i++) b.push_back(uint8_t(u >> (8 * i)));
    pieces.push_back({offset, b});
    return true;
}

// The bytes a patch writes, as (address, byte) in address order.
std::vector<std::pair<uint64_t, uint8_t>> written_bytes(const ModPatch &p) {
    // A full replacement claims each byte of its range, even those equal to the guard, while a
    // sparse patch claims just its fields. This decides what counts as a collision later. The
    // address order for sparse patches comes from the field order that well_formed() demands.
    std::vector<std::pair<uint64_t, uint8_t>> out;
    if (!p.replacement.empty()) {
        for (size_t i = 0; i < p.replacement.size(); i++) out.push_back({p.address + i, p.replacement[i]});
    } else {
        for (const ModPatchField &f : p.fields)
            for (size_t i = 0; i < f.bytes.size(); i++) out.push_back({p.address + f.offset + i, f.bytes[i]});
    }
    return out;
}

// A patch needs a non-empty guard and exactly one kind of write: a replacement as long as the
// guard, or at least one field. The collision code indexes by these lengths, so collide_patches()
// runs this test first.
bool well_formed(const ModPatch &p) {
    if (p.expected.empty()) return false;
    if (!p.replacement.empty()) return p.fields.empty() && p.replacement.size() == p.expected.size();
    if (p.fields.empty()) return false;
    uint64_t end = 0;
    for (const ModPatchField &f : p.fields) {
        // Fields must be non-empty, ascending and free of overlap; a field may start right where
        // the previous one ended.
        if (f.bytes.empty() || f.offset < end) return false;
        // The offset is compared before the subtraction so that the unsigned difference can't
        // wrap. With an 8-byte guard, a field at offset 6 may hold 2 bytes but not 3.
        if (f.offset > p.expected.size() || p.expected.size() - f.offset < f.bytes.size()) return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Compares what is guarded and written, not who wrote it, so two packages can supply the same
// patch. The target isn't compared either: the caller must have matched it already.
bool same_patch(const ModPatch &a, const ModPatch &b) {
    if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement) return false;
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); i++)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// State of one resolution, driven by run(). It keeps references to the manager, the plan and the
// identity strings, so these must outlive it. Each step appends to the plan, and the plan's errors
// and error_packages run in parallel: entry i of one belongs to entry i of the other. New code
// that adds an error has to go through error() or issue(), or be followed by a step that fills in
// the package.
struct Resolver {
    const PackageManager &manager;
    ContentPlan &plan;
    const std::string &game_id, &exe_identity, &disc_identity;
    bool without_prepared_media;
    // The stored selections plus the features switched on by requirements between packages. run()
    // fills it first, and the later steps read it instead of manager.selections.
    PkgSelections effective;
    // Packages that take part in this plan, by id. Being an ordered map, it makes the checks and
    // their messages come in id order.
    std::map<std::string, const PackageManifest *> enabled;
    // Verified resource bytes per (package, feature, resource), shared by
    // the overlays and the resource entries of one package.
    std::map<PkgResourceKey, std::shared_ptr<const PkgBytes>> verified;
    // Failures are kept as well, so a resource used by several overlays is checked once and each
    // user reports the same message.
    std::map<PkgResourceKey, std::string> verify_errors;

    // The package the errors of the step under way are blamed on.
    std::string blame;
    void error(const std::string &text) {
        plan.errors.push_back(text);
        plan.error_packages.push_back(blame);
    }
    // Errors another routine appended without a package get `id`.
    void blame_rest(const std::string &id) {
        while (plan.error_packages.size() < plan.errors.size()) plan.error_packages.push_back(id);
    }

    // Picks the manifests for `enabled`. Refused packages are passed over without an error, since
    // they were turned down before this run.
    void candidates() {
        for (const auto &entry : manager.catalog) {
            const std::string &id = entry.first;
            if (manager.refused.count(id)) continue;
            blame = id;
            const PackageSelection &sel = selection_in(effective, id);
            const PackageManifest *m = pkg_catalog_find(manager.catalog, id, sel);
            // A missing manifest is an error only when there is a selection entry for the package;
            // a catalog entry nobody selected is skipped quietly.
            if (!m) {
                if (effective.count(id)) error("selected package/version is not installed: " + id);
                continue;
            }
            // Tested before the target match, so an installed package for another game causes no
            // error while all its features are off.
            if (!pkg_any_feature_enabled(*m, sel)) continue;
            if (pkg_manifest_matches_target(*m, game_id, exe_identity, disc_identity)) enabled[id] = m;
            else error("package does not target this game/image: " + id);
        }
    }

    // Checks that need the complete `enabled` map, hence a separate pass after candidates(). It
    // collects the errors of every package instead of stopping at the first.
    void static_checks() {
        for (const auto &e : enabled) {
            const std::string &id = e.first;
            blame = id;
            const PackageManifest &m = *e.second;
            const PackageSelection &sel = selection_in(effective, id);
            for (const PackageDependency &d : m.dependencies) {
                // Being installed isn't enough: a dependency that is switched off, refused or made
                // for another target isn't in the map and is reported as missing.
                auto dep = enabled.find(d.id);
                if (dep == enabled.end()) error(id + " requires enabled package " + d.id);
                else if (!mod_version_matches(dep->second->version, d.version)) error(id + " requires " + d.id + " " + d.version);
            }
            // The check looks from the declaring side. If only one of two packages lists the
            // other, there is one error, blamed on the declaring one; if both do, there are two.
            for (const std::string &c : m.conflicts)
                if (enabled.count(c)) error(id + " conflicts with " + c);
            const PackageConstraint *failed = nullptr;
            std::string message;
            if (!pkg_manifest_check_constraints(m, sel, &failed, &message))
                error(id + "/" + (failed ? failed->feature : std::string()) + ": " + message);
            // Only values held in a selection are validated here, and only for features in effect.
            // An option without a stored value is passed over.
            if (effective.count(id)) {
                for (const PackageOption &o : m.options) {
                    if (!pkg_feature_effective_by_id(m, sel, o.feature)) continue;
                    const PackageFeature *f = pkg_manifest_find_feature(m, o.feature);
                    // An implicit feature keeps its option values in the package selection itself;
                    // the others have their own entry under `features`.
                    const std::map<std::string, std::string> *values = nullptr;
                    if (f->implicit) values = &sel.values;
                    else if (auto it = sel.features.find(o.feature); it != sel.features.end()) values = &it->second.values;
                    if (!values) continue;
                    auto v = values->find(o.id);
                    if (v != values->end() && !pkg_validate_option_value(o, v->second))
                        error(id + "/" + o.feature + ": invalid value for " + o.id);
                }
            }
            // Matches the prefix at position 0 only; 8 is the length of "builtin:", so the
            // registry is searched by the bare name. An unavailable resolver found here stops the
            // run before contributions() would call it.
            if (m.resolver.rfind("builtin:", 0) == 0) {
                std::string rid = m.resolver.substr(8);
                if (!pkg_builtin_resolvers().count(rid)) error(id + ": built-in resolver is unavailable: " + rid);
            }
        }
    }

    // Turns one manifest patch into a ModPatch from the first source present: literal bytes, one
    // option written over the guard, or a list of fields. It may return without adding a patch
    // when there is nothing to change, or with an error when a value can't be encoded.
    void build_patch(const PackageManifest &m, const PackageSelection &sel, const PackagePatch &p) {
        ModPatch out;
        out.target = p.target;
        out.address = static_cast<uint64_t>(p.address);
        out.expected = p.expected;
        out.package_id = m.id;
        out.feature_id = p.feature;
        if (!p.replace.empty()) {
            out.replacement = p.replace;
        } else if (!p.replace_from_option.empty()) {
            const PackageOption *o = pkg_manifest_find_option(m, p.feature, p.replace_from_option);
            std::string value = pkg_option_value_in(m, sel, p.feature, p.replace_from_option);
            // Compared as text and before encoding, so another spelling of the same number isn't
            // taken for the default.
            if (p.omit_when_default && o && value == o->default_value) return;
            std::vector<std::pair<uint64_t, PkgBytes>> pieces;
            if (!encode(p.encoding, value, p.addend, pieces, static_cast<uint64_t>(p.replace_from_offset))) {
                error(m.id + "/" + p.feature + ": could not encode replace_from option " + p.replace_from_option);
                return;
            }
            // Starting from the guard keeps the bytes that the option doesn't cover. With an
            // 8-byte guard and the two-instruction encoding at offset 0, bytes 0, 1, 4 and 5
            // change and the other four are rewritten as they were.
            out.replacement = p.expected;
            for (const auto &piece : pieces)
                for (size_t i = 0; i < piece.second.size(); i++)
                    if (piece.first + i < out.replacement.size()) out.replacement[piece.first + i] = piece.second[i];
            // A write that changes nothing is normally dropped. With omit_when_default set,
            // reaching this point means the value isn't the default, so the patch stays and still
            // claims its bytes against other packages.
            if (out.replacement == out.expected && !p.omit_when_default) return;
        } else {
            std::vector<std::pair<uint64_t, PkgBytes>> pieces;
            for (const PackagePatchField &f : p.fields) {
                if (!f.literal.empty()) {
                    pieces.push_back({static_cast<uint64_t>(f.offset), f.literal});
                } else if (!encode(f.encoding, pkg_option_value_in(m, sel, p.feature, f.option), f.addend, pieces,
                                   static_cast<uint64_t>(f.offset))) {
                    error(m.id + "/" + p.feature + ": could not encode sparse field option " + f.option);
                    return;
                }
            }
            // Pieces that equal the guard are left out, so they claim no bytes and can't collide.
            // A piece that reaches past the guard counts as different on purpose: it stays in the
            // patch, and well_formed() then rejects it with an error.
            for (const auto &piece : pieces) {
                bool differs = false;
                for (size_t i = 0; i < piece.second.size(); i++)
                    differs |= piece.first + i >= p.expected.size() || p.expected[piece.first + i] != piece.second[i];
                if (differs) out.fields.push_back({piece.first, piece.second});
            }
            if (out.fields.empty()) return;
            // Manifest fields may come in another order, but well_formed() demands ascending
            // offsets.
            std::stable_sort(out.fields.begin(), out.fields.end(),
                             [](const ModPatchField &a, const ModPatchField &b) { return a.offset < b.offset; });
        }
        plan.patches.push_back(std::move(out));
    }

    // The chosen file of a resource: a shared input's binding, else the
    // stored choice, the package default or the generated default.
    fs::path resource_path(const PackageManifest &m, const PackageSelection &sel, const PackageResource &r) const {
        // A shared input is looked up through the manager, because its binding isn't part of this
        // package's own selection.
        if (!r.shared_source.empty()) return pkg_manager_resource_path(manager, m.id, r.feature, r.id);
        return pkg_resource_path_in(m, sel, r.feature, r.id,
                                    pkg_manager_generated_default(manager, m.id, r.feature, r.id));
    }

    // The verified bytes of a resource (once per package); null with a
    // message, or null without one when there is no file.
    std::shared_ptr<const PkgBytes> verified_resource(const PackageManifest &m, const PackageSelection &sel,
                                                      const PackageResource &r, std::string &message) {
        // The outcome is looked up before any file is touched. A null pointer stored in `verified`
        // records that no file was chosen, and comes back with the message left as it was; callers
        // tell this from a failure by the empty message.
        PkgResourceKey key(m.id, r.feature, r.id);
        if (auto it = verified.find(key); it != verified.end()) return it->second;
        if (auto it = verify_errors.find(key); it != verify_errors.end()) {
            message = it->second;
            return nullptr;
        }
        fs::path path = resource_path(m, sel, r);
        std::shared_ptr<const PkgBytes> bytes;
        // The check also yields the bytes it read, and these are what the plan uses. Reading the
        // file again later could give other contents than the ones verified.
        if (!path.empty() && !mod_verify_donor(path, r.format, static_cast<uint64_t>(r.size), r.sha256, &bytes, &message)) {
            verify_errors[key] = message;
            return nullptr;
        }
        verified[key] = bytes;
        return bytes;
    }

    // Adds one package's share to the plan: derived discs and patches, then overlays, plugins and
    // resources. run() calls it in dependency order, so within the plan the entries of a
    // dependency come before those of the packages that need it. The collision steps depend on
    // that order, as the earlier entry is the one kept.
    void contributions(const PackageManifest &m) {
        const PackageSelection &sel = selection_in(effective, m.id);
        auto feature_on = [&](const std::string &f) { return pkg_feature_effective_by_id(m, sel, f); };
        if (m.resolver == "declarative") {
            // Derived discs are taken only from a package without explicit features, and only
            // while it is enabled as a whole. Their conditions are therefore evaluated under the
            // fixed feature id "legacy".
            if (!pkg_manifest_has_explicit_features(m) && sel.enabled) {
                for (const PackageDerivedDisc &d : m.derived_discs)
                    if (pkg_conditions_hold(m, sel, "legacy", d.conditions))
                        plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, m.id});
            }
            std::vector<const PackagePatch *> patches;
            for (const PackagePatch &p : m.patches)
                if (feature_on(p.feature) && pkg_conditions_hold(m, sel, p.feature, p.conditions) &&
                    pkg_when_integer_holds(m, sel, p))
                    patches.push_back(&p);
            // The sort is stable, so patches of equal order stay in manifest order: orders 10, 5,
            // 10 become 5, the first 10, the second 10. Overlays and plugins below are sorted the
            // same way.
            std::stable_sort(patches.begin(), patches.end(),
                             [](const PackagePatch *a, const PackagePatch *b) { return a->order < b->order; });
            for (const PackagePatch *p : patches) build_patch(m, sel, *p);
        } else {
            auto it = pkg_builtin_resolvers().find(m.resolver.substr(8));
            if (it != pkg_builtin_resolvers().end()) {
                // A built-in resolver gets the enabled packages and effective selections, and
                // appends straight to the plan's patches and errors. Its errors carry no package,
                // so blame_rest() must follow to keep the two error lists the same length.
                PkgResolverContext ctx{&enabled, &effective};
                if (!it->second(m, sel, ctx, plan.patches, plan.errors) && plan.errors.empty())
                    error(m.id + ": built-in resolver failed");
                blame_rest(m.id);
            }
        }
        // Without prepared media, a package that has a prepare step loses its overlays cut from
        // resources and all its resource entries. Its patches, plugins and overlays read from
        // package files still count.
        bool skip_prepared = without_prepared_media && !m.prepare.empty();
        std::vector<const PackageOverlay *> overlays;
        for (const PackageOverlay &o : m.overlays)
            if (feature_on(o.feature) && pkg_conditions_hold(m, sel, o.feature, o.conditions) &&
                pkg_when_feature_holds(o, enabled, effective) && !(skip_prepared && !o.resource.empty()))
                overlays.push_back(&o);
        std::stable_sort(overlays.begin(), overlays.end(),
                         [](const PackageOverlay *a, const PackageOverlay *b) { return a->order < b->order; });
        for (const PackageOverlay *o : overlays) {
            const std::string where = m.id + "/" + o->feature + ": ";
            PkgBytes payload;
            if (o->resource.empty()) {
                std::string message;
                // An overlay without a resource takes its bytes from a file in the package
                // directory; otherwise it is a slice of a verified resource.
                if (!pkg_read_package_file(m.directory, o->file, payload, &message)) {
                    error(where + message);
                    continue;
                }
            } else {
                const PackageResource *r = pkg_manifest_find_resource(m, o->feature, o->resource);
                std::string message;
                std::shared_ptr<const PkgBytes> bytes = r ? verified_resource(m, sel, *r, message) : nullptr;
                if (!bytes) {
                    error(where + (message.empty() ? "overlay resource is unavailable or out of bounds" : message));
                    continue;
                }
                // The offset is checked first, so the subtraction can't wrap. For a resource of
                // 100 bytes, offset 96 allows a size of 4 but not 5. A negative size becomes a
                // huge unsigned number and is refused too.
                if (o->resource_offset < 0 || static_cast<uint64_t>(o->resource_offset) > bytes->size() ||
                    bytes->size() - o->resource_offset < static_cast<uint64_t>(o->size)) {
                    error(where + "overlay resource is unavailable or out of bounds");
                    continue;
                }
                payload.assign(bytes->begin() + o->resource_offset, bytes->begin() + o->resource_offset + o->size);
            }
            // Size and digest are checked on every resolve and for both sources, so the bytes put
            // in the plan are the ones the manifest describes, even if a package file was edited
            // after installation.
            if (static_cast<int64_t>(payload.size()) != o->size ||
                host_sha256_text(payload.data(), payload.size()) != o->sha256) {
                error(where + "overlay payload changed after installation");
                continue;
            }
            PlanOverlay po;
            po.target = o->target;
            po.offset = static_cast<uint64_t>(o->offset);
            po.payload = std::move(payload);
            po.sha256 = o->sha256;
            po.expected_sha256 = o->expected_sha256;
            po.package_id = m.id;
            po.feature_id = o->feature;
            plan.overlays.push_back(std::move(po));
        }
        std::vector<const PackagePlugin *> plugins;
        for (const PackagePlugin &p : m.plugins)
            if (feature_on(p.feature) && pkg_conditions_hold(m, sel, p.feature, p.conditions)) plugins.push_back(&p);
        std::stable_sort(plugins.begin(), plugins.end(),
                         [](const PackagePlugin *a, const PackagePlugin *b) { return a->order < b->order; });
        // Availability is checked only for plugins whose feature and conditions hold, so a missing
        // plugin behind a disabled feature doesn't block the plan.
        for (const PackagePlugin *p : plugins) {
            if (!pkg_plugin_has_content(p->id)) {
                error(m.id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
                continue;
            }
            plan.plugins.push_back({p->id, m.id, p->feature, p->local_view, p->input, p->host_output, p->host_only});
        }
        if (skip_prepared) return;
        for (const PackageResource &r : m.resources) {
            // Input-only resources serve other entries, such as overlays, and get no entry of
            // their own in the plan.
            if (r.input_only || !feature_on(r.feature) || !pkg_conditions_hold(m, sel, r.feature, r.conditions)) continue;
            fs::path path = resource_path(m, sel, r);
            // A missing file is an error only for a required resource; an optional one is left out
            // quietly.
            if (path.empty()) {
                if (r.required) error(m.id + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            PlanResource pr{m.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            // Only a resource with a declared digest is read and carries content. One without
            // keeps a null `content` and is known by its path alone, a difference the identity
            // text also makes.
            if (!r.sha256.empty()) {
                std::string message;
                pr.content = verified_resource(m, sel, r, message);
                // The digest case insists on bytes: a failed check is an error even for a resource
                // that isn't required.
                if (!pr.content) {
                    error(m.id + "/" + r.feature + ": " + r.id + ": " + message);
                    continue;
                }
            }
            plan.resources.push_back(std::move(pr));
        }
    }

    // Records a clash in two forms, the structured issue and the plain message, and blames `pkg`
    // directly instead of the current `blame`. Callers pass the later arrival as `pkg` and the
    // entry already kept as `opkg`.
    void issue(const std::string &message, const std::string &loc, const std::string &pkg, const std::string &feat,
               const std::string &opkg, const std::string &ofeat) {
        plan.issues.push_back({message, loc, pkg, feat, opkg, ofeat});
        plan.errors.push_back(message);
        plan.error_packages.push_back(pkg);
    }

    // Keeps at most one entry per plugin id, the first. The same package and feature naming it
    // again is dropped quietly; a different feature is a collision, even within one package.
    void collide_plugins() {
        std::vector<PlanPlugin> kept;
        for (PlanPlugin &p : plan.plugins) {
            const PlanPlugin *other = nullptr;
            for (const PlanPlugin &k : kept)
                if (k.plugin_id == p.plugin_id) other = &k;
            if (!other) {
                kept.push_back(p);
                continue;
            }
            if (other->package_id == p.package_id && other->feature_id == p.feature_id) continue;
            issue(p.package_id + "/" + p.feature_id + " collides at plugin:" + p.plugin_id + " with " +
                      other->package_id + "/" + other->feature_id,
                  "plugin:" + p.plugin_id, p.package_id, p.feature_id, other->package_id, other->feature_id);
        }
        plan.plugins = std::move(kept);
    }

    // Compares each patch with those accepted so far. The earlier patch wins and the later one is
    // blamed, which, given the dependency order, spares the package others rely on. A refused
    // patch isn't accepted, so it causes no further clashes, and it reports only its first
    // conflict.
    void collide_patches() {
        std::vector<ModPatch> accepted;
        for (ModPatch &p : plan.patches) {
            const std::string who = p.package_id + "/" + p.feature_id;
            if (!well_formed(p)) {
                error(who + ": resolver emitted invalid write");
                continue;
            }
            bool ok = true, duplicate = false;
            std::vector<std::pair<uint64_t, uint8_t>> mine = written_bytes(p);
            for (const ModPatch &q : accepted) {
                if (q.target != p.target) continue;
                // An exact copy is dropped without an error, and the first owner stays named in
                // the plan.
                if (same_patch(p, q)) {
                    duplicate = true;
                    break;
                }
                const std::string other = q.package_id + "/" + q.feature_id;
                // Guards over the overlap of the two guarded ranges.
                uint64_t lo = std::max(p.address, q.address);
                uint64_t hi = std::min(p.address + p.expected.size(), q.address + q.expected.size());
                bool guard_clash = false;
                // Two guards that expect different values at one address can't both hold, so the
                // patches exclude each other even if they write different bytes. Guards over
                // 0x100-0x104 and 0x102-0x106 are compared at 0x102 and 0x103. Ranges that don't
                // meet give lo >= hi and the loop doesn't run.
                for (uint64_t a = lo; a < hi; a++) {
                    if (p.expected[a - p.address] != q.expected[a - q.address]) {
                        issue(who + " has an incompatible guard at " + location(p.target, a) + " with " + other,
                              location(p.target, a), p.package_id, p.feature_id, q.package_id, q.feature_id);
                        guard_clash = true;
                        break;
                    }
                }
                if (guard_clash) {
                    ok = false;
                    break;
                }
                std::vector<std::pair<uint64_t, uint8_t>> theirs = written_bytes(q);
                std::map<uint64_t, uint8_t> theirs_at(theirs.begin(), theirs.end());
                // Only differing values clash. Two patches may write the same byte at the same
                // address, and both then stay in the plan.
                for (const auto &b : mine) {
                    auto t = theirs_at.find(b.first);
                    if (t != theirs_at.end() && t->second != b.second) {
                        issue(who + " collides at " + location(p.target, b.first) + " with " + other,
                              location(p.target, b.first), p.package_id, p.feature_id, q.package_id, q.feature_id);
                        ok = false;
                        break;
                    }
                }
                if (!ok) break;
            }
            if (ok && !duplicate) accepted.push_back(std::move(p));
        }
        plan.patches = std::move(accepted);
    }

    // Must run after collide_patches(), because it compares overlays with the patches that were
    // accepted. Patches are tested first, then the overlays kept so far; the overlay at hand is
    // blamed in both cases.
    void collide_overlays() {
        std::vector<PlanOverlay> accepted;
        for (PlanOverlay &o : plan.overlays) {
            const std::string who = o.package_id + "/" + o.feature_id;
            uint64_t end = o.offset + o.payload.size();
            bool ok = true, duplicate = false;
            for (const ModPatch &p : plan.patches) {
                if (p.target != o.target) continue;
                for (const auto &b : written_bytes(p)) {
                    // A patch inside an overlay's range is allowed as long as the overlay already
                    // has the patched value there, since then the result doesn't depend on which
                    // is applied first.
                    if (b.first >= o.offset && b.first < end && o.payload[b.first - o.offset] != b.second) {
                        issue(who + " collides at " + location(o.target, b.first) + " with " + p.package_id + "/" +
                                  p.feature_id,
                              location(o.target, b.first), o.package_id, o.feature_id, p.package_id, p.feature_id);
                        ok = false;
                        break;
                    }
                }
                if (!ok) break;
            }
            for (size_t k = 0; ok && k < accepted.size(); k++) {
                const PlanOverlay &q = accepted[k];
                if (q.target != o.target) continue;
                uint64_t qend = q.offset + q.payload.size();
                uint64_t lo = std::max(o.offset, q.offset), hi = std::min(end, qend);
                if (lo >= hi) continue;
                // expected_sha256 has to match as well before an overlay is dropped as a copy.
                // With equal bytes but another expectation, the loop below finds no difference and
                // both are kept, so neither expectation is lost.
                if (q.offset == o.offset && q.payload == o.payload && q.expected_sha256 == o.expected_sha256) {
                    duplicate = true;
                    break;
                }
                for (uint64_t a = lo; a < hi; a++) {
                    if (o.payload[a - o.offset] != q.payload[a - q.offset]) {
                        issue(who + " collides at " + location(o.target, a) + " with " + q.package_id + "/" + q.feature_id,
                              location(o.target, a), o.package_id, o.feature_id, q.package_id, q.feature_id);
                        ok = false;
                        break;
                    }
                }
            }
            if (ok && !duplicate) accepted.push_back(std::move(o));
        }
        plan.overlays = std::move(accepted);
    }

    // Drops the content but leaves errors, issues and implied features in place, so a refused plan
    // still carries its reasons and nothing that could be applied.
    void empty_content() {
        plan.packages.clear();
        plan.patches.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }

    // Runs the steps with two gates. Selection, targets, dependencies and order come first; only
    // if they raise no error are contributions gathered and compared. Each gate lets its whole
    // group finish, so the player sees all the errors of that group at once.
    void run() {
        effective = pkg_check_requirements(manager, &plan.implied_features, &plan.issues, &plan.errors);
        // Each requirement error came with its issue, which names the
        // requiring package.
        for (size_t i = plan.error_packages.size(); i < plan.errors.size(); ++i)
            plan.error_packages.push_back(i < plan.issues.size() ? plan.issues[i].package_id : std::string());
        candidates();
        // Needs the finished `enabled` map, so it can't be merged into the loop of candidates().
        static_checks();
        blame.clear();
        pkg_order_packages(enabled, plan);
        // A cycle's error names one package of it; leaving that one out
        // breaks the cycle.
        for (size_t i = plan.error_packages.size(); i < plan.errors.size(); ++i) {
            const std::string prefix = "dependency cycle includes ";
            const std::string &e = plan.errors[i];
            plan.error_packages.push_back(e.rfind(prefix, 0) == 0 ? e.substr(prefix.size()) : std::string());
        }
        // Stopping here avoids reading and hashing files for a plan that is already refused, and
        // contributions() can rely on available resolvers and a usable package order.
        if (!plan.errors.empty()) {
            empty_content();
            return;
        }
        for (const PlanPackage &p : plan.packages) {
            const PackageManifest *m = enabled.at(p.id);
            blame = m->id;
            contributions(*m);
            blame_rest(m->id);
        }
        if (plan.derived_discs.size() > 1) {
            // The first provider keeps its disc; the others are to blame.
            std::string ids;
            for (const PlanDerivedDisc &d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
            // With three providers this adds two errors, blamed on the second and the third, each
            // listing all three ids.
            for (size_t i = 1; i < plan.derived_discs.size(); ++i) {
                blame = plan.derived_discs[i].package_id;
                error("more than one derived-disc provider is active: " + ids);
            }
        }
        blame.clear();
        collide_plugins();
        collide_patches();
        collide_overlays();
        blame_rest(std::string());
        if (!plan.errors.empty()) {
            empty_content();
            return;
        }
        // The selections must be stored before the identity is computed, because the identity text
        // reads the option values from plan.selections. `resolved` is set last, so it is true only
        // for a plan that passed each step.
        plan.selections = effective;
        plan.identity = pkg_content_identity(plan, manager.catalog, disc_identity);
        plan.resolved = true;
    }
};

}  // namespace

void pkg_plan_reset(ContentPlan &plan) { plan = ContentPlan(); }

// Looks up the exact version the plan recorded, not the one currently selected. Returns null if
// the id or version isn't in the catalog; the pointer refers into the catalog and lives only as
// long as that entry.
const PackageManifest *pkg_plan_manifest(const PkgCatalog &catalog, const PlanPackage &package) {
    auto versions = catalog.find(package.id);
    if (versions == catalog.end()) return nullptr;
    auto found = versions->second.find(package.version);
    return found == versions->second.end() ? nullptr : &found->second;
}

// Lists, line by line, what determines the content: the source disc, packages with options, then
// patches, overlays, discs, plugins and resources in plan order. Host-only features, plugins and
// resources are left out, so changing those keeps the identity. The text is hashed, so any change
// in wording, separators or order gives new identities for unchanged content.
std::string pkg_content_identity_text(const ContentPlan &plan, const PkgCatalog &catalog,
                                      const std::string &disc_identity) {
    std::string t = "source_disc=" + disc_identity + "\n";
    std::map<std::string, std::set<std::string>> host_only;  // package -> host-only features
    for (const PlanPackage &p : plan.packages) {
        const PackageManifest *m = pkg_plan_manifest(catalog, p);
        if (!m) continue;
        // Stays false when the package has no feature that isn't host-only; such a package gets no
        // header line and no option lines.
        bool any = false;
        for (const PackageFeature &f : m->features) {
            if (f.host_only) host_only[m->id].insert(f.id);
            else any = true;
        }
        if (!any) continue;
        const PackageSelection &sel = selection_in(plan.selections, m->id);
        t += m->id + "@" + m->version + "\n";
        for (const PackageFeature &f : m->features) {
            if (f.host_only) continue;
            // Disabled features are written too, along with their option values, so changing an
            // option of a feature that is off also changes the identity.
            t += "feature:" + f.id + "=" + (pkg_feature_effective(*m, sel, f) ? "enabled" : "disabled") + "\n";
            for (const PackageOption &o : m->options)
                if (o.feature == f.id)
                    t += "feature:" + f.id + ":" + o.id + "=" + pkg_option_value_in(*m, sel, f.id, o.id) + "\n";
        }
    }
    for (const ModPatch &p : plan.patches) {
        // A replacement that turns 0a0b into 0a0c at 0x1000 is written as the target name followed
        // by "@1000:0a0b>0a0c" and its owner. Sparse patches get their own prefix and list each
        // field as offset=bytes, so the two forms can't be confused.
        if (!p.replacement.empty()) {
            t += std::string(pkg_target_name(p.target)) + "@" + hex_number(p.address) + ":" + hex_bytes(p.expected) + ">" +
                 hex_bytes(p.replacement) + ":" + p.package_id + ":" + p.feature_id + "\n";
        } else {
            t += "sparse_" + std::string(pkg_target_name(p.target)) + "@" + hex_number(p.address) +
                 ":guard=" + hex_bytes(p.expected) + ":owned=";
            for (const ModPatchField &f : p.fields) t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
            t += ":" + p.package_id + ":" + p.feature_id + "\n";
        }
    }
    for (const PlanOverlay &o : plan.overlays)
        t += std::string(o.target == pkg_target_disc_user ? "disc_user_overlay" : "disc_raw_overlay") + "@" +
             hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" + o.feature_id +
             "\n";
    for (const PlanDerivedDisc &d : plan.derived_discs)
        t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package_id + "\n";
    for (const PlanPlugin &p : plan.plugins)
        if (!p.host_only) t += "plugin:" + p.plugin_id + ":" + p.package_id + ":" + p.feature_id + "\n";
    for (const PlanResource &r : plan.resources) {
        auto h = host_only.find(r.package_id);
        if (h != host_only.end() && h->second.count(r.feature_id)) continue;
        t += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=";
        // Verified content is described by format, size and digest, so moving the file doesn't
        // change the identity. Without content the path is all there is, and then a move does
        // change it.
        if (r.content) t += r.format + ":" + std::to_string(r.content->size()) + ":" + r.sha256;
        else t += pkg_path_utf8(r.path);
        t += "\n";
    }
    return t;
}

std::string pkg_content_identity(const ContentPlan &plan, const PkgCatalog &catalog, const std::string &disc_identity) {
    std::string text = pkg_content_identity_text(plan, catalog, disc_identity);
    return host_sha256_text(text.data(), text.size());
}

// Clears the plan first, so nothing from an earlier resolve survives, and returns the same object
// it was given. Success shows in `resolved`; failure in the errors.
ContentPlan &pkg_resolve(const PackageManager &manager, ContentPlan &plan_out, const std::string &game_id,
                         const std::string &exe_identity, const std::string &disc_identity,
                         bool without_prepared_media) {
    pkg_plan_reset(plan_out);
    // Aggregate initialisation follows the order in which the members are declared, so a member
    // added or moved in Resolver must be matched here.
    Resolver r{manager, plan_out, game_id, exe_identity, disc_identity, without_prepared_media, {}, {}, {}, {}, {}};
    r.run();
    return plan_out;
}

// The manifest comes from the manager, the values from the plan, so features switched on by
// requirements are taken into account. A refused plan holds no selections and is read as an empty
// one. An unknown package gives an empty string.
std::string pkg_plan_option_value(const ContentPlan &plan, const PackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, const std::string &option_id) {
    const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
    if (!m) return std::string();
    return pkg_option_value_in(*m, selection_in(plan.selections, package_id), feature_id, option_id);
}

// The map is built on the first call, so resolvers can register from static initialisers in other
// source files whatever order those run in. Keys are names without the "builtin:" prefix, and
// callers get the live map to add to.
std::map<std::string, PkgBuiltinResolver> &pkg_builtin_resolvers() {
    static std::map<std::string, PkgBuiltinResolver> registry;
    return registry;
}
