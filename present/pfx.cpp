#include "present/pfx.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool is_token_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == '\0'; }

// Reads the next token of a line [p, end): skips blanks and tabs, copies at
// most `limit` characters (the rest of the token is dropped) and advances.
std::string next_token(const char *&p, const char *end, size_t limit) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    std::string tok;
    while (p < end && !is_token_end(*p)) {
        if (tok.size() < limit) tok.push_back(*p);
        p++;
    }
    return tok;
}

void copy_name(char *dst, const std::string &src) {
    size_t n = src.size() < size_t(kPfxNameMax) ? src.size() : size_t(kPfxNameMax);
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A complete finite number: the whole token must be consumed.
bool parse_number(const std::string &tok, float *out) {
    if (tok.empty()) return false;
    errno = 0;
    char *endp = nullptr;
    float v = strtof(tok.c_str(), &endp);
    if (endp != tok.c_str() + tok.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

std::string format(const char *fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void put_error(char *error, size_t size, const std::string &text) {
    if (!error || size == 0) return;
    snprintf(error, size, "%s", text.c_str());
}

void reset_pass(PfxPass *p) {
    p->name[0] = '\0';
    p->shader.clear();
    p->shader.shrink_to_fit();
    p->scale = 1.0f;
    p->format = 0;
    p->filter = 0;
    p->generated = 0;
    p->blend = 0;
    p->input_count = 0;
    p->uniform_count = 0;
}

}  // namespace

void pfx_preset_clear(PfxPreset *preset) {
    preset->name[0] = '\0';
    preset->pass_count = 0;
    preset->uses_mask = false;
    preset->uses_depth = false;
    for (PfxPass &p : preset->passes) reset_pass(&p);
}

bool gl_pfx_parse(const char *text, const char *name, const PfxLoader &loader, const char *folder, PfxPreset *out,
                  char *error, size_t size, std::string *bad_line) {
    pfx_preset_clear(out);
    if (bad_line) bad_line->clear();
    if (error && size) error[0] = '\0';
    copy_name(out->name, name ? name : "");
    if (!text) text = "";
    const char *p = text;
    const char *text_end = text + strlen(text);
    int line = 0;
    bool have_pfx = false;
    std::string message;
    const char *line_start = text, *line_end = text;

    auto fail_line = [&](const std::string &m) {
        message = format("line %d: %s", line, m.c_str());
        if (bad_line) bad_line->assign(line_start, line_end);
        return false;
    };

    bool ok = true;
    while (ok && p < text_end) {
        line++;
        line_start = p;
        line_end = static_cast<const char *>(memchr(p, '\n', size_t(text_end - p)));
        if (!line_end) line_end = text_end;
        const char *q = line_start;
        p = line_end < text_end ? line_end + 1 : text_end;
        // Trim a trailing \r from the shown line.
        const char *shown_end = line_end;
        if (shown_end > line_start && shown_end[-1] == '\r') shown_end--;
        (void)shown_end;

        std::string dir = next_token(q, line_end, kPfxNameMax);
        if (dir.empty()) continue;
        if (!have_pfx) {
            std::string ver = next_token(q, line_end, kPfxNameMax);
            if (dir != "pfx" || ver != "1") {
                ok = fail_line("expected 'pfx 1' first");
                break;
            }
            have_pfx = true;
            continue;
        }
        if (dir == "pass") {
            std::string pname = next_token(q, line_end, kPfxNameMax);
            if (pname.empty()) { ok = fail_line("pass needs a name"); break; }
            if (out->pass_count >= kPfxMaxPasses) {
                ok = fail_line(format("more than %d passes", kPfxMaxPasses));
                break;
            }
            char trimmed[kPfxNameMax + 1];
            copy_name(trimmed, pname);
            bool dup = false;
            for (int i = 0; i < out->pass_count; i++) dup = dup || strcmp(out->passes[i].name, trimmed) == 0;
            if (dup) { ok = fail_line(format("duplicate pass '%s'", trimmed)); break; }
            PfxPass &np = out->passes[out->pass_count++];
            reset_pass(&np);
            copy_name(np.name, pname);
            continue;
        }
        if (out->pass_count == 0) {
            ok = fail_line(format("'%s' outside a pass", dir.c_str()));
            break;
        }
        PfxPass &pass = out->passes[out->pass_count - 1];
        int index = out->pass_count - 1;
        if (dir == "shader") {
            std::string ref = next_token(q, line_end, kPfxShaderRefMax);
            if (ref.empty()) { ok = fail_line("shader needs an argument"); break; }
            std::string src, err;
            if (!loader.load || !loader.load(loader.context, ref.c_str(), folder, &src, &err)) {
                ok = fail_line(err.empty() ? std::string("cannot load shader") : err);
                break;
            }
            pass.shader = std::move(src);
        } else if (dir == "input") {
            std::string sampler = next_token(q, line_end, kPfxNameMax);
            std::string source = next_token(q, line_end, kPfxNameMax);
            if (sampler.empty() || source.empty()) { ok = fail_line("input <sampler> <source>"); break; }
            if (pass.input_count >= kPfxMaxInputs) {
                ok = fail_line(format("more than %d inputs", kPfxMaxInputs));
                break;
            }
            int src;
            if (source == "source") src = kPfxSource;
            else if (source == "source_down") src = kPfxSourceDown;
            else if (source == "mask") { src = kPfxMask; out->uses_mask = true; }
            else if (source == "depth") { src = kPfxDepth; out->uses_depth = true; }
            else if (source == "history") src = kPfxHistory;
            else if (source == "previous") {
                if (index == 0) { ok = fail_line("the first pass has no previous"); break; }
                src = index - 1;
            } else {
                src = -100;
                char trimmed[kPfxNameMax + 1];
                copy_name(trimmed, source);
                for (int i = 0; i < index; i++)
                    if (strcmp(out->passes[i].name, trimmed) == 0) src = i;
                if (src == -100) {
                    ok = fail_line(format(
                        "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                        source.c_str()));
                    break;
                }
            }
            PfxInput &in = pass.inputs[pass.input_count++];
            copy_name(in.sampler, sampler);
            in.source = src;
        } else if (dir == "scale") {
            float f = 0;
            std::string tok = next_token(q, line_end, kPfxNameMax);
            if (!parse_number(tok, &f) || !(f > 0.0f) || f > 4.0f) { ok = fail_line("scale must be in (0, 4]"); break; }
            pass.scale = f;
        } else if (dir == "format") {
            std::string tok = next_token(q, line_end, kPfxNameMax);
            if (tok == "rgba8") pass.format = 0;
            else if (tok == "rgba16f") pass.format = 1;
            else { ok = fail_line("format must be rgba8 or rgba16f"); break; }
        } else if (dir == "filter") {
            std::string tok = next_token(q, line_end, kPfxNameMax);
            if (tok == "linear") pass.filter = 0;
            else if (tok == "nearest") pass.filter = 1;
            else { ok = fail_line("filter must be linear or nearest"); break; }
        } else if (dir == "blend") {
            std::string tok = next_token(q, line_end, kPfxNameMax);
            if (tok == "replace") pass.blend = 0;
            else if (tok == "screen") pass.blend = 1;
            else { ok = fail_line("blend must be replace or screen"); break; }
        } else if (dir == "generated") {
            std::string tok = next_token(q, line_end, kPfxNameMax);
            if (tok == "reuse") pass.generated = 1;
            else if (tok == "run") pass.generated = 0;
            else { ok = fail_line("generated must be reuse or run"); break; }
        } else if (dir == "uniform") {
            if (pass.uniform_count >= kPfxMaxUniforms) {
                ok = fail_line(format("more than %d uniforms", kPfxMaxUniforms));
                break;
            }
            std::string uname = next_token(q, line_end, kPfxNameMax);
            if (uname.empty()) { ok = fail_line("uniform needs a name"); break; }
            PfxUniform u{};
            copy_name(u.name, uname);
            int count = 0;
            bool bad = false;
            while (count < 4) {
                std::string tok = next_token(q, line_end, kPfxNameMax);
                if (tok.empty()) break;
                float f;
                if (!parse_number(tok, &f)) {
                    ok = fail_line(format("bad number '%s'", tok.c_str()));
                    bad = true;
                    break;
                }
                u.value[count++] = f;
            }
            if (bad) break;
            if (count == 0) { ok = fail_line(format("uniform '%s' needs 1..4 values", u.name)); break; }
            u.count = count;
            pass.uniforms[pass.uniform_count++] = u;
        } else {
            ok = fail_line(format("unknown directive '%s'", dir.c_str()));
            break;
        }
    }

    if (ok) {
        if (!have_pfx) {
            message = format("line %d: %s", line, "empty preset");
            ok = false;
        } else if (out->pass_count == 0) {
            message = format("line %d: %s", line, "no passes");
            ok = false;
        } else {
            for (int i = 0; i < out->pass_count && ok; i++) {
                if (out->passes[i].shader.empty()) {
                    message = format("pass '%s' has no shader", out->passes[i].name);
                    ok = false;
                }
            }
            if (ok) {
                PfxPass &last = out->passes[out->pass_count - 1];
                last.scale = 1.0f;
                last.generated = 0;
                for (int i = 0; i + 1 < out->pass_count && ok; i++) {
                    if (out->passes[i].blend == 1) {
                        message = format("pass '%s': only the last pass may blend", out->passes[i].name);
                        ok = false;
                    }
                }
            }
        }
    }
    if (!ok) {
        put_error(error, size, message);
        char keep[kPfxNameMax + 1];
        memcpy(keep, out->name, sizeof keep);
        pfx_preset_clear(out);
        memcpy(out->name, keep, sizeof keep);
        return false;
    }
    return true;
}

bool pfx_read_file(const char *path, std::string *text, std::string *error) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        *error = format("cannot open '%s'", path);
        return false;
    }
    std::string data;
    char buf[65536];
    size_t n;
    bool too_large = false;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (data.size() + n > kPfxFileMax) {
            too_large = true;
            break;
        }
        try {
            data.append(buf, n);
        } catch (const std::bad_alloc &) {
            fclose(f);
            *error = "out of memory";
            return false;
        }
    }
    bool read_error = ferror(f) != 0;
    fclose(f);
    if (too_large) {
        *error = format("'%s' too large", path);
        return false;
    }
    if (read_error) {
        *error = format("cannot open '%s'", path);
        return false;
    }
    // A NUL inside would end the text early; such a file is no preset.
    *text = std::move(data);
    return true;
}

std::string pfx_folder_of(const char *path) {
    if (!path) return {};
    const char *a = strrchr(path, '/');
    const char *b = strrchr(path, '\\');
    const char *cut = a > b ? a : b;
    if (!cut) return {};
    return std::string(path, size_t(cut - path));
}

namespace {

bool builtin_load(void *, const char *ref, const char *, std::string *source, std::string *error) {
    if (strncmp(ref, "builtin:", 8) != 0) {
        *error = format("built-in presets take built-in shaders only: '%s'", ref);
        return false;
    }
    const char *s = pfx_builtin_shader(ref);
    if (!s) {
        *error = format("unknown built-in shader '%s'", ref);
        return false;
    }
    *source = s;
    return true;
}

bool file_load(void *, const char *ref, const char *folder, std::string *source, std::string *error) {
    if (strncmp(ref, "builtin:", 8) == 0) return builtin_load(nullptr, ref, folder, source, error);
    std::string path;
    if (ref[0] == '/' || !folder || !folder[0]) path = ref;
    else path = std::string(folder) + "/" + ref;
    return pfx_read_file(path.c_str(), source, error);
}

}  // namespace

PfxLoader pfx_builtin_loader() { return PfxLoader{builtin_load, nullptr}; }
PfxLoader pfx_file_loader() { return PfxLoader{file_load, nullptr}; }
