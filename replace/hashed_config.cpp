// config.yaml of a hashed pack: a small line-oriented subset of YAML with a
// fixed set of top-level options and an "Aliases" block. Every problem is a
// warning on the pack and the line is skipped; the pack always loads.
#include <algorithm>
#include <cstring>

#include "base/file_read.h"
#include "replace/hashed_pack.h"

namespace fs = std::filesystem;

namespace {

// Text from config.yaml is split into lines, and each line becomes either an option stored in a
// HashedPack field or an alias added to the pack's index. hdtex_read_config_yaml loads the file
// and hands its text to hdtex_apply_config_text, which cleans keys and values with
// hdtex_config_scalar. Unindented lines go to hdtex_apply_config_option; indented ones are taken
// only under "Aliases" and go to add_alias. An option with a bad value keeps the value it had.
// replacements_dir must be set beforehand, since alias paths are resolved against it.
constexpr uint64_t kMaxConfig = 1048576;
constexpr size_t kMaxLine = 4096;

std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Letter case does not matter. For any other word out is left untouched, so the caller can keep
// its old setting.
bool parse_bool(const std::string &v, bool *out) {
    const std::string l = lower_ascii(v);
    if (l == "true" || l == "1" || l == "yes" || l == "on")
        return *out = true, true;
    if (l == "false" || l == "0" || l == "no" || l == "off")
        return *out = false, true;
    return false;
}

// Paired by index with kU16Names: a new option needs its field and its name at the same position
// in both arrays. The bool arrays below work the same way.
uint16_t HashedPack::*const kU16Options[] = {
    &HashedPack::max_vram_write_splits,          &HashedPack::max_vram_write_coalesce_width,
    &HashedPack::max_vram_write_coalesce_height, &HashedPack::dump_texture_width_threshold,
    &HashedPack::dump_texture_height_threshold,  &HashedPack::dump_vram_write_width_threshold,
    &HashedPack::dump_vram_write_height_threshold,
};
const char *const kU16Names[] = {
    "MaxVRAMWriteSplits",        "MaxVRAMWriteCoalesceWidth",  "MaxVRAMWriteCoalesceHeight",
    "DumpTextureWidthThreshold", "DumpTextureHeightThreshold", "DumpVRAMWriteWidthThreshold",
    "DumpVRAMWriteHeightThreshold",
};
bool HashedPack::*const kBoolOptions[] = {
    &HashedPack::dump_texture_pages,
    &HashedPack::dump_full_texture_pages,
    &HashedPack::dump_texture_force_alpha_channel,
    &HashedPack::dump_vram_write_force_alpha_channel,
    &HashedPack::dump_c16_textures,
    &HashedPack::reduce_palette_range,
    &HashedPack::convert_copies_to_writes,
    &HashedPack::replacement_scale_linear_filter,
};
const char *const kBoolNames[] = {
    "DumpTexturePages",  "DumpFullTexturePages", "DumpTextureForceAlphaChannel", "DumpVRAMWriteForceAlphaChannel",
    "DumpC16Textures",   "ReducePaletteRange",   "ConvertCopiesToWrites",        "ReplacementScaleLinearFilter",
};

// Adds the image at a path relative to replacements_dir under the given key, or warns and adds
// nothing.
void add_alias(HashedPack *pack, const HdTexKey &key, const std::string &path_text) {
    // path_from_utf8 throws for text that is not UTF-8; the walk reports it.
    const fs::path rel = path_from_utf8(path_text);
    // Joining an absolute path would replace replacements_dir altogether, so rooted paths are
    // refused. Any ".." part is refused as well, even in "a/../b.png", which would stay inside.
    bool bad = rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
               !hdtex_is_image_extension(rel);
    for (const fs::path &part : rel)
        bad = bad || part == "..";
    if (bad) {
        hdtex_pack_warn(pack, "unsupported alias path");
        return;
    }
    const fs::path target = pack->replacements_dir / rel;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(target, ec))) {
        hdtex_pack_warn(pack, "alias target missing");
        return;
    }
    char name[192];
    if (!hdtex_format_file_key(key, name, sizeof name))
        name[0] = 0;
    // A name already in the index keeps its entry, and the alias is dropped without a warning.
    if (hdtex_find_entry_by_name(pack, name) >= 0)
        return;
    hdtex_index_add(pack, key, target.string());
}

} // namespace

// Text wholly in matching quotes loses them and is otherwise kept as it is, without escapes. Other
// text is cut at the first " #", so "4 # note" gives "4", while "a#b" stays whole because no space
// precedes the mark.
std::string hdtex_config_scalar(const std::string &text) {
    std::string t = hdtex_trim_space(text);
    if (t.size() >= 2 && (t[0] == '\'' || t[0] == '"') && t.back() == t[0])
        return t.substr(1, t.size() - 2);
    if (const size_t c = t.find(" #"); c != std::string::npos)
        t = hdtex_trim_space(t.substr(0, c));
    return t;
}

// Returns false only for an unknown key. A known key with a bad value warns here and still returns
// true, so the caller does not add a second warning. Key names must match exactly, including case.
bool hdtex_apply_config_option(HashedPack *pack, const std::string &key, const std::string &value) {
    for (size_t i = 0; i < std::size(kU16Names); i++)
        if (key == kU16Names[i]) {
            uint16_t v;
            if (hdtex_parse_u16(value, 10, &v))
                pack->*kU16Options[i] = v;
            else
                hdtex_pack_warn(pack, "invalid config.yaml integer: " + key);
            return true;
        }
    for (size_t i = 0; i < std::size(kBoolNames); i++)
        if (key == kBoolNames[i]) {
            bool v;
            if (parse_bool(value, &v))
                pack->*kBoolOptions[i] = v;
            else
                hdtex_pack_warn(pack, "invalid config.yaml boolean: " + key);
            return true;
        }
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
        uint32_t v;
        if (!hdtex_parse_u32(value, 10, &v)) {
            hdtex_pack_warn(pack, "invalid config.yaml cache limit: " + key);
            return true;
        }
        // Larger values are lowered to the cap without a warning: 100 MB would be 104857600 bytes
        // and becomes 67108864. The product is taken in 64 bits, as 4096 x 1048576 would wrap to 0
        // in 32. A replacement cache of 0 makes hdtex_hashed_request_image refuse images that are
        // not cached yet.
        if (key == "MaxHashCacheEntries")
            pack->max_hash_cache_entries = std::min<uint64_t>(v, 4096);
        else if (key == "MaxHashCacheVRAMUsageMB")
            pack->max_hash_cache_bytes = std::min<uint64_t>(uint64_t(v) * 1048576, 67108864);
        else
            pack->cache_limit = std::min<uint64_t>(uint64_t(v) * 1048576, 67108864);
        return true;
    }
    return false;
}

void hdtex_apply_config_text(HashedPack *pack, const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    bool aliases = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &raw = lines[i];
        const std::string trimmed = hdtex_trim_space(raw);
        // Tested before the length, so a very long comment line passes without a warning.
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (raw.size() > kMaxLine) {
            hdtex_pack_warn(pack, "oversized config.yaml line");
            continue;
        }
        // The first colon splits the line; later ones belong to the value.
        const size_t colon = trimmed.find(':');
        if (colon == std::string::npos) {
            hdtex_pack_warn(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = hdtex_config_scalar(trimmed.substr(0, colon));
        const std::string value = hdtex_config_scalar(trimmed.substr(colon + 1));
        // Indentation alone decides whether a line is nested. The raw line cannot be empty here,
        // because its trimmed text is not.
        if (raw[0] == ' ' || raw[0] == '\t') {
            if (!aliases) {
                hdtex_pack_warn(pack, "unsupported nested config.yaml option: " + key);
                continue;
            }
            HdTexKey k;
            if (!hdtex_parse_file_key(key.c_str(), &k)) {
                hdtex_pack_warn(pack, "invalid alias key");
                continue;
            }
            std::string path = value;
            // Of a YAML block only the one line after the marker is read as the path. Further
            // lines of the block are treated as aliases of their own.
            if (value == "|" || value == "|-" || value == ">" || value == ">-") {
                if (i + 1 >= lines.size()) {
                    hdtex_pack_warn(pack, "unsupported alias block");
                    return;
                }
                // Moving i on uses up the path line, even when it is refused below, so the loop
                // does not read it as an alias.
                const std::string &next = lines[++i];
                const size_t first = next.find_first_not_of(" \t");
                // The path needs at least four characters of indentation. A blank line gets past
                // this test and is refused by add_alias as an empty path.
                if (!next.empty() && first != std::string::npos && first < 4) {
                    hdtex_pack_warn(pack, "unsupported alias block");
                    continue;
                }
                path = hdtex_trim_space(next);
            }
            add_alias(pack, k, path);
            continue;
        }
        // Each unindented key opens or closes the alias block. Blank lines, comments and lines
        // without a colon never get here, so they leave it open.
        aliases = key == "Aliases";
        if (aliases)
            continue;
        if (!hdtex_apply_config_option(pack, key, value))
            hdtex_pack_warn(pack, "unsupported config.yaml option: " + key);
    }
}

void hdtex_read_config_yaml(HashedPack *pack, const fs::path &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // The file is optional, so its absence gives no warning.
    if (ec || !fs::exists(st))
        return;
    // Checked before reading, because a failed read below is silent and an oversized file would go
    // unreported.
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxConfig) {
        hdtex_pack_warn(pack, "config.yaml exceeds 1 MiB");
        return;
    }
    std::string text;
    // A file that cannot be opened (or is no regular file) reads as empty.
    if (!host_read_regular_file(path, kMaxConfig, &text))
        text.clear();
    hdtex_apply_config_text(pack, text);
}
