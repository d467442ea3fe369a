// Save-state images: framing, the header check, compression, and the
// save and load of images and files around the chunk bodies
// (state/savestate_chunks.cpp).
#include "state/savestate.h"
#include "state/mod_hooks.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/paths.h"
#include "core/exec/code_pages.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/extra_memory.h"
#include "media/spu/spu.h"
#include "state/file_io.h"
#include "state/savestate_chunks.h"

// The load functions below leave this counter alone. state_after_load_host_reset and
// state_after_replay_host_reset advance it, so a put-back by probation_restore counts as one more
// epoch too.
uint64_t state_load_epoch = 0;

namespace {

uint32_t codegen_hash = 0;
// Written only at the end of a successful load_image, so a refused load leaves the figures of the
// one before.
SaveStateLoadTiming last_timing{};

// In force while no table is installed. Its fingerprint is 0, which leaves the profile word
// unchanged by the XOR, and it accepts only files whose own fingerprint works out as 0.
const StateModHooks kNoMods = {
    [] { return 1; },
    [] { return uint32_t(0); },
    [](uint32_t value) { return value == 0 ? 1 : 0; },
    [](uint8_t **blob, size_t *size) {
        *blob = nullptr;
        *size = 0;
        // Success with size 0 means there is nothing to store: ModBlob::take passes and no SS_MODS
        // chunk is written.
        return 1;
    },
    [](const uint8_t *, size_t) { return 0; },
    [](const uint8_t *, size_t) {},
    [](const uint8_t *, size_t) {},
    [] { return 0; },
    [] { return uint32_t(0); },
    [] { return 1; },
};
// Never null, because state_set_mod_hooks turns a null table into kNoMods. Callers use it without
// a check.
const StateModHooks *g_mod_hooks = &kNoMods;

// The active-mod-set blob of one write, freed with it.
struct ModBlob {
    uint8_t *data = nullptr;
    size_t size = 0;
    // Copying is deleted because two owners of one pointer would free it twice.
    ModBlob() = default;
    ModBlob(const ModBlob &) = delete;
    ModBlob &operator=(const ModBlob &) = delete;
    ~ModBlob() { std::free(data); }
    // The hook must hand over memory that std::free can release. An empty blob is accepted with a
    // null pointer; otherwise the pointer must be set and the size at most 16 MiB (16777216
    // bytes), which also lets the writer narrow it to 32 bits. Call it once per object, since a
    // second call would overwrite the pointer still to be freed.
    bool take() { return g_mod_hooks->encode(&data, &size) != 0 && (size == 0 || (data && size <= 16u << 20)); }
};

// Returns false in every case so that a failing path can report and leave in one statement.
bool set_error(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// Declared ahead because savestate_load_image, which wraps it in the out-of-memory handler, comes
// before the definition.
bool load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed);

}  // namespace

// The value is stamped into each image written and compared exactly on load, so images saved under
// another hash are refused.
void savestate_set_codegen_hash(uint32_t hash) { codegen_hash = hash; }
uint32_t savestate_codegen_hash() { return codegen_hash; }

// Three words folded by XOR, so a change in the extra memory layout, the mod fingerprint or the
// RAM size changes the result. Exactly 0x200000 bytes of RAM still counts as 2M; only more selects
// the 8M word.
uint32_t savestate_profile_word() {
    const uint32_t ram = mem_ram_size() > 0x200000u ? SAVESTATE_PROFILE_RAM_8M : SAVESTATE_PROFILE_RAM_2M;
    return mem_extra_layout_hash() ^ g_mod_hooks->fingerprint() ^ ram;
}

// Only the pointer is kept, so the table must outlive its use here.
void state_set_mod_hooks(const StateModHooks *hooks) { g_mod_hooks = hooks ? hooks : &kNoMods; }
const StateModHooks &state_mod_hooks() { return *g_mod_hooks; }

SaveStateLoadTiming savestate_last_load_timing() { return last_timing; }

// Splits an image into chunks without judging magic, profile or ids; savestate_header_check does
// that. Raw chunks point into the image itself and inflated ones into out->inflated, so both must
// stay alive and unchanged while the chunks are in use. On failure both lists are empty and
// out->error holds the reason.
bool savestate_parse(const uint8_t *image, size_t size, SaveStateParse *out) {
    out->chunks.clear();
    out->inflated.clear();
    out->inflate_ms = 0;
    out->error.clear();
    auto fail = [&](const char *text) {
        out->error = text;
        out->chunks.clear();
        out->inflated.clear();
        return false;
    };
    if (!image || size < SAVESTATE_HEADER_SIZE) return fail("missing_or_truncated");
    if (size > SAVESTATE_MAX_IMAGE) return fail("too_large");
    std::memcpy(&out->header, image, SAVESTATE_HEADER_SIZE);
    const SaveStateHeader &h = out->header;
    // Checked before the count is used, since it sizes the reserve and drives the loop below.
    if (h.chunk_count < 1 || h.chunk_count > SAVESTATE_MAX_CHUNKS) return fail("chunk count out of range");
    // First pass: frame every chunk and add up what the known ones inflate
    // to, so a file of small streams that claim huge bodies is refused
    // before any memory is taken for them. Unknown types are skipped
    // without inflating them: nothing reads their bodies.
    struct Frame {
        uint32_t type, encoding;
        const uint8_t *body;
        uint64_t stored;
        uint32_t raw;
    };
    std::vector<Frame> frames;
    size_t pos = SAVESTATE_HEADER_SIZE;
    // Kept in 64 bits so that a sum of 32-bit lengths does not wrap before it is compared with the
    // limit.
    uint64_t inflated_total = 0;
    try {
        frames.reserve(h.chunk_count);
        for (uint32_t i = 0; i < h.chunk_count; i++) {
            // pos never passes size, because it moves only after the remaining bytes were checked.
            // The unsigned subtraction therefore cannot wrap.
            if (size - pos < SAVESTATE_CHUNK_HEADER_SIZE) return fail("chunk header truncated");
            Frame f{};
            f.type = savestate_get32(image + pos);
            f.encoding = savestate_get32(image + pos + 4);
            f.stored = savestate_get64(image + pos + 8);
            pos += SAVESTATE_CHUNK_HEADER_SIZE;
            // Compared with the bytes left rather than as pos + stored, which could wrap for a
            // huge 64-bit length and pass the test.
            if (f.stored > SAVESTATE_MAX_BODY || f.stored > size - pos) return fail("chunk body truncated or too long");
            f.body = image + pos;
            pos += size_t(f.stored);
            // Compressed bodies exist from version 4 on. In an older image encoding 1 falls
            // through to the unknown encoding error, as does any value above 1.
            if (f.encoding == 1 && h.version >= 4) {
                if (f.stored < 4) return fail("compressed chunk too short");
                f.raw = savestate_get32(f.body);
                if (f.raw < 1 || f.raw > SAVESTATE_MAX_BODY) return fail("compressed chunk length out of range");
                // Raw bodies add nothing to the sum, as they are used in place and take no further
                // memory.
                if (savestate_chunk_type_known(f.type)) inflated_total += f.raw;
            } else if (f.encoding != 0) {
                return fail("unknown chunk encoding");
            }
            if (inflated_total > SAVESTATE_MAX_INFLATED) return fail("chunks inflate to more than 64 MiB in all");
            frames.push_back(f);
        }
        out->chunks.reserve(frames.size());
        out->inflated.reserve(frames.size());
        for (const Frame &f : frames) {
            SaveStateChunk c{f.type, f.encoding, f.body, uint32_t(f.stored)};
            if (f.encoding == 1) {
                if (!savestate_chunk_type_known(f.type)) {
                    // Framed and skipped: an unknown body is never read.
                    c.data = nullptr;
                    c.size = 0;
                    out->chunks.push_back(c);
                    continue;
                }
                auto t0 = std::chrono::steady_clock::now();
                std::vector<uint8_t> buf(f.raw);
                // Zeroed fields make zlib use its default allocator.
                z_stream zs{};
                if (inflateInit(&zs) != Z_OK) return fail("inflate failed");
                // The first four stored bytes are the raw length read in the first pass; the zlib
                // stream starts after them.
                zs.next_in = const_cast<Bytef *>(f.body + 4);
                zs.avail_in = uInt(f.stored - 4);
                zs.next_out = buf.data();
                zs.avail_out = f.raw;
                // One call has to finish the stream in a buffer of exactly the claimed length.
                // With raw = 1000, a stream of 1001 bytes runs out of room and never reports its
                // end, while one of 999 ends with total_out at 999. Both are refused.
                int rc = inflate(&zs, Z_FINISH);
                const bool exact = rc == Z_STREAM_END && zs.total_out == f.raw;
                // Released before the result is judged, so the failing return does not leak the
                // zlib state.
                inflateEnd(&zs);
                out->inflate_ms += savestate_ms_since(t0);
                if (!exact) return fail("compressed chunk does not inflate to its length");
                // Moving the vector hands over its heap block, so the data pointer taken next
                // stays valid for as long as out->inflated is untouched.
                out->inflated.push_back(std::move(buf));
                c.data = out->inflated.back().data();
                c.size = f.raw;
            }
            out->chunks.push_back(c);
        }
    } catch (const std::bad_alloc &) {
        return fail("out of memory while reading the chunks");
    }
    return true;
}

// Gathers every mismatch into one comma-separated text instead of stopping at the first; the
// header passes when that text is empty. It changes nothing in the machine.
bool savestate_header_check(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id,
                            std::string *reasons) {
    std::string r;
    auto add = [&](const char *fmt, auto... v) {
        char b[96];
        std::snprintf(b, sizeof b, fmt, v...);
        if (!r.empty()) r += ',';
        r += b;
    };
    // Set when the header cannot be read or the size is beyond the limit; no field is looked at
    // then.
    bool hard = false;
    if (!image || size < SAVESTATE_HEADER_SIZE) {
        r = "missing_or_truncated";
        hard = true;
    } else if (size > SAVESTATE_MAX_IMAGE) {
        r = "too_large";
        hard = true;
    }
    if (!hard) {
        SaveStateHeader h;
        std::memcpy(&h, image, sizeof h);
        if (h.magic != SAVESTATE_MAGIC) add("magic=%08X(want %08X)", h.magic, SAVESTATE_MAGIC);
        const uint32_t running = savestate_profile_word();
        // With the layout and RAM size agreeing, the mod fingerprint the file
        // was saved with.
        const uint32_t x = running ^ g_mod_hooks->fingerprint() ^ h.profile;
        // Example: with layout L, RAM word R and no mods running, the running word is L ^ R. A
        // file saved with fingerprint F carries L ^ F ^ R, so x is F and the hook decides on it.
        // If layout or RAM differ, x is a mix the hook is expected to refuse, and the version, id
        // and hash fields are then not compared.
        if (!g_mod_hooks->fingerprint_accepts(x)) {
            const uint32_t flip = SAVESTATE_PROFILE_RAM_8M ^ SAVESTATE_PROFILE_RAM_2M;
            // True when the two profile words differ by nothing but the RAM size, which earns a
            // clearer message. The first figure is the file's size and the second the running one:
            // a 2 MiB machine given an 8 MiB state prints main_ram=8MiB(want 2MiB).
            if (running == (h.profile ^ flip)) {
                const bool running8 = mem_ram_size() > 0x200000u;
                add("main_ram=%uMiB(want %uMiB)", running8 ? 2u : 8u, running8 ? 8u : 2u);
            } else {
                add("%s", "enhancement_memory_layout_or_execution_profile_or_host_provider");
            }
        } else {
            if (h.version < SAVESTATE_VERSION || h.version > SAVESTATE_VERSION_MODS)
                add("version=%u(want %u..%u)", h.version, SAVESTATE_VERSION, SAVESTATE_VERSION_MODS);
            if (h.bios_id != bios_id) add("bios=%08X(want %08X)", h.bios_id, bios_id);
            if (h.entry_id != entry_id) add("entry=%08X(want %08X)", h.entry_id, entry_id);
            if (h.codegen_hash != codegen_hash) add("codegen_hash=%08X(want %08X)", h.codegen_hash, codegen_hash);
            if (h.abi_tag != SAVESTATE_ABI_TAG) add("abi_tag=%d(want %d)", int(h.abi_tag), int(SAVESTATE_ABI_TAG));
            if (h.codegen_version != SAVESTATE_CODEGEN_VERSION)
                add("codegen_ver=%u(want %u)", h.codegen_version, SAVESTATE_CODEGEN_VERSION);
        }
    }
    if (reasons) *reasons = r;
    return r.empty();
}

// Size of the uncompressed image for the current plan, added up as savestate_write_image does it.
// A mod blob that cannot be taken is left out here, whereas the writer fails on it.
size_t savestate_presize() {
    size_t n = SAVESTATE_HEADER_SIZE;
    for (const SaveStateChunkPlan &c : savestate_chunk_plan()) n += SAVESTATE_CHUNK_HEADER_SIZE + c.size;
    ModBlob mods;
    if (mods.take() && mods.size) n += SAVESTATE_CHUNK_HEADER_SIZE + mods.size;
    return n;
}

namespace {

// Stored form of one body for a file: a u32 raw length and a zlib stream
// (level 1) for 256 bytes or more, else the raw bytes.
struct Packed {
    // With encoding 0 the bytes stay empty and the original body is written instead.
    uint32_t encoding = 0;
    std::vector<uint8_t> bytes;
};

void pack_body(const uint8_t *body, uint32_t size, Packed *out) {
    out->encoding = 0;
    out->bytes.clear();
    if (size < SAVESTATE_COMPRESS_MIN) return;
    out->bytes.resize(4 + compressBound(uLong(size)));
    // compress2 reads this as the room available after the length word and replaces it with the
    // bytes produced.
    uLongf len = uLongf(out->bytes.size() - 4);
    // A zlib failure is no error for the save: the body is stored raw.
    if (compress2(out->bytes.data() + 4, &len, body, uLong(size), 1) != Z_OK) {
        out->bytes.clear();
        return;
    }
    savestate_put32(out->bytes.data(), size);
    // Drops the unused part of the worst-case buffer, since the vector's size becomes the stored
    // length.
    out->bytes.resize(4 + len);
    out->encoding = 1;
}

// Re-frames an uncompressed image with its large bodies compressed; the
// biggest bodies (RAM, VRAM, sound RAM) are packed on threads of their own.
bool compress_image(const std::vector<uint8_t> &raw, std::vector<uint8_t> *out) {
    // The parsed chunks point into raw, which must outlive both p and the workers.
    SaveStateParse p;
    if (!savestate_parse(raw.data(), raw.size(), &p)) return false;
    // Given its full size before a thread starts and never resized, so each worker's pointer holds
    // and no two threads write the same element.
    std::vector<Packed> packed(p.chunks.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < p.chunks.size(); i++) {
        const SaveStateChunk &c = p.chunks[i];
        if (c.size >= 256 * 1024) {
            // If a thread cannot be started, the body is packed on this thread below.
            try {
                workers.emplace_back(pack_body, c.data, c.size, &packed[i]);
                continue;
            } catch (...) {
            }
        }
        pack_body(c.data, c.size, &packed[i]);
    }
    // The results may be read only after every worker has ended.
    for (std::thread &t : workers) t.join();
    size_t total = SAVESTATE_HEADER_SIZE;
    for (size_t i = 0; i < p.chunks.size(); i++)
        total += SAVESTATE_CHUNK_HEADER_SIZE + (packed[i].encoding ? packed[i].bytes.size() : p.chunks[i].size);
    out->resize(total);
    uint8_t *w = out->data();
    // The header is copied as it is: re-framing changes neither the number of chunks nor their
    // order.
    std::memcpy(w, raw.data(), SAVESTATE_HEADER_SIZE);
    w += SAVESTATE_HEADER_SIZE;
    for (size_t i = 0; i < p.chunks.size(); i++) {
        const SaveStateChunk &c = p.chunks[i];
        const bool z = packed[i].encoding == 1;
        const uint64_t stored = z ? packed[i].bytes.size() : c.size;
        savestate_put32(w, c.type);
        savestate_put32(w + 4, z ? 1 : 0);
        savestate_put64(w + 8, stored);
        std::memcpy(w + SAVESTATE_CHUNK_HEADER_SIZE, z ? packed[i].bytes.data() : c.data, stored);
        w += SAVESTATE_CHUNK_HEADER_SIZE + stored;
    }
    return true;
}

}  // namespace

// Compression is a second step over a complete raw image, so both forms come from the same fill
// code.
bool savestate_write_image(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, bool compress,
                           std::vector<uint8_t> *out) {
    if (!ctx || !out) return false;
    if (compress) {
        std::vector<uint8_t> raw;
        if (!savestate_write_image(ctx, bios_id, entry_id, false, &raw)) return false;
        return compress_image(raw, out);
    }
    // Every device up to the current guest time.
    cpu_flush_deferred_cycles();
    // These calls come before any chunk is filled so that all chunks describe one moment. They
    // also mean that saving moves the running machine forward, even though ctx is const.
    cpu_run_events();
    spu_sync();
    if (!g_mod_hooks->entries_ready()) return false;
    std::vector<SaveStateChunkPlan> plan = savestate_chunk_plan();
    ModBlob mods;
    if (!mods.take()) return false;
    // Added before the total and the header are computed, because both the size and the chunk
    // count must include it.
    if (mods.size) plan.push_back({SS_MODS, uint32_t(mods.size)});
    size_t total = SAVESTATE_HEADER_SIZE;
    for (const SaveStateChunkPlan &c : plan) total += SAVESTATE_CHUNK_HEADER_SIZE + c.size;
    out->resize(total);
    uint8_t *w = out->data();
    // A mod blob raises the version to SAVESTATE_VERSION_MODS, and load_image then insists on
    // finding chunk 22.
    SaveStateHeader h{SAVESTATE_MAGIC,     mods.size ? SAVESTATE_VERSION_MODS : SAVESTATE_VERSION, bios_id,
                      entry_id,            codegen_hash,              SAVESTATE_ABI_TAG,
                      SAVESTATE_CODEGEN_VERSION, uint32_t(plan.size()), savestate_profile_word()};
    std::memcpy(w, &h, sizeof h);
    w += sizeof h;
    for (const SaveStateChunkPlan &c : plan) {
        savestate_put32(w, c.type);
        savestate_put32(w + 4, 0);
        savestate_put64(w + 8, c.size);
        w += SAVESTATE_CHUNK_HEADER_SIZE;
        if (c.type == SS_MODS) {
            std::memcpy(w, mods.data, c.size);
        } else if (!savestate_chunk_fill(ctx, c.type, w, c.size)) {
            // Leaves no half-filled image behind for a caller to take as complete.
            out->clear();
            return false;
        }
        w += c.size;
    }
    return true;
}

// Uncompressed, for images kept in memory such as the undo image and the probation copy. Running
// out of memory is thrown to the caller here, unlike in savestate_save_file.
bool savestate_save_blob(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, std::vector<uint8_t> *out) {
    return savestate_write_image(ctx, bios_id, entry_id, false, out);
}

bool savestate_save_file(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, const std::string &path,
                         std::string *error) {
    std::vector<uint8_t> image;
    bool written = false;
    try {
        written = savestate_write_image(ctx, bios_id, entry_id, true, &image);
    } catch (const std::bad_alloc &) {
        written = false;
    }
    if (!written) return set_error(error, "state could not be serialised");
    // Through host_atomic_write: a slot file that is a symbolic link has its
    // target replaced (atomically in the target's folder), so the link stays.
    std::string why;
    // Reached only with a complete image, so a failed serialisation leaves an earlier file in the
    // slot as it was.
    if (!host_atomic_write_through(path, image.data(), image.size(), &why)) return set_error(error, why);
    return true;
}

bool savestate_load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                          bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    // Cleared first so that every early refusal reports that no put-back failed.
    if (rollback_failed) *rollback_failed = false;
    try {
        return load_image(image, size, bios_id, entry_id, ctx, resume_ok, error, rollback_failed);
    } catch (const std::bad_alloc &) {
        // Only the checks and the undo image allocate, all before the first
        // chunk is applied: the machine is untouched.
        std::fprintf(stderr, "boot_state: reject — out of memory\n");
        return set_error(error, "out of memory");
    }
}

namespace {

bool load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    // The total time covers the checks and the undo capture as well as the apply.
    auto t0 = std::chrono::steady_clock::now();
    if (!ctx) return set_error(error, "no CPU context");
    if (!g_mod_hooks->entries_ready()) return set_error(error, "mods not ready");
    std::string reasons;
    if (!savestate_header_check(image, size, bios_id, entry_id, &reasons)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reasons.empty() ? "unknown" : reasons.c_str());
        return set_error(error, reasons);
    }
    SaveStateParse p;
    if (!savestate_parse(image, size, &p)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", p.error.c_str());
        return set_error(error, p.error);
    }
    // Every body checked before anything is applied.
    bool seen[256] = {};
    bool seen18 = false, seen22 = false;
    std::string why;
    for (const SaveStateChunk &c : p.chunks) {
        if (!savestate_chunk_check(c, p.header.version, &seen18, &seen22, &why)) {
            std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
            return set_error(error, why);
        }
        // Types of 256 and above have no entry in the table and are not recorded.
        if (c.type < 256) seen[c.type] = true;
    }
    if (!savestate_chunks_order_ok(p, &why)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
        return set_error(error, why);
    }
    for (uint32_t t = 1; t <= 15; t++)
        if (!seen[t]) {
            char b[48];
            std::snprintf(b, sizeof b, "chunk %u missing", t);
            std::fprintf(stderr, "boot_state: reject — %s\n", b);
            return set_error(error, b);
        }
    // Required only when the running machine has extra memory to fill.
    if (mem_extra_blob_size() && !seen[SS_EXTRA]) return set_error(error, "chunk 17 missing");
    if (p.header.version >= 9 && !seen[SS_GAME_STARTED]) return set_error(error, "chunk 18 missing");
    // Either side can demand the chunk: a file of the mods version needs it even with no mods
    // running, and running mods need it even from a file of a plain version.
    if ((p.header.version == SAVESTATE_VERSION_MODS || g_mod_hooks->fingerprint() != 0) && !seen[SS_MODS])
        return set_error(error, "chunk 22 missing");

    // Undo image of the running machine: a device that still refuses its
    // body, or a refused resume pc, puts everything back.
    std::vector<uint8_t> undo;
    // Refusing here is still harmless to the guest, since no chunk has been applied yet.
    if (!savestate_save_blob(ctx, bios_id, entry_id, &undo)) return set_error(error, "cannot capture rollback");
    SaveStateApplyTimes times;
    bool ok = savestate_chunks_apply(p, ctx, &times, &why);
    // The pc is known only once the chunks have filled ctx, so this check has to follow the apply
    // and a refusal has to undo it. A null resume_ok skips it, as probation_restore does because
    // it sets its own pc afterwards.
    if (ok && resume_ok && !resume_ok(ctx->pc)) {
        char b[64];
        std::snprintf(b, sizeof b, "restored resume pc=0x%08X", ctx->pc);
        std::fprintf(stderr, "boot_state: reject %s\n", b);
        why = b;
        ok = false;
    }
    if (!ok) {
        SaveStateParse back;
        SaveStateApplyTimes ignored;
        std::string unused;
        const bool restored =
            savestate_parse(undo.data(), undo.size(), &back) && savestate_chunks_apply(back, ctx, &ignored, &unused);
        // RAM was replaced twice: what is derived from it is rebuilt from
        // the bytes now there.
        mem_dirty_frame_update();
        // Cleared only on this refusal path; after a successful load the flag stays as the apply
        // left it.
        cpu_timing_tail_restored = false;
        std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
        if (!restored) {
            std::fprintf(stderr, "boot_state: the machine could not be put back as it was before the load (%s)\n",
                         back.error.empty() ? unused.c_str() : back.error.c_str());
            // serve_load reads this to fall back on the image it took before the load.
            if (rollback_failed) *rollback_failed = true;
            why += "; the machine could not be put back";
        }
        return set_error(error, why);
    }
    // Runs after the resume pc was accepted, so a refused state does not get as far as this call.
    for (const SaveStateChunk &c : p.chunks)
        if (c.type == SS_MODS) g_mod_hooks->chunk_apply(c.data, c.size);
    mem_dirty_frame_update();
    // Called last, when RAM and the mod data are in place, with the whole image as it was passed
    // in.
    g_mod_hooks->loaded_notify(image, size);
    last_timing = {p.inflate_ms, times.ram, times.vram, times.spu_ram, times.other, savestate_ms_since(t0)};
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 last_timing.inflate, last_timing.ram, last_timing.vram, last_timing.spu_ram, last_timing.other,
                 last_timing.total, size);
    return true;
}

}  // namespace

// Makes no resume pc check and gives no reason; the caller learns only whether it worked.
bool savestate_load_blob(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx) {
    return savestate_load_image(image, size, bios_id, entry_id, ctx, nullptr);
}

bool savestate_load_file(const std::string &path, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                         bool (*resume_ok)(uint32_t pc), std::string *error, bool *rollback_failed) {
    // Needed here too, because a failed read returns before savestate_load_image can clear it.
    if (rollback_failed) *rollback_failed = false;
    std::vector<uint8_t> data;
    std::string why;
    bool read = false;
    try {
        // Passes the same size limits that savestate_parse applies to an image.
        read = state_read_file(path, SAVESTATE_HEADER_SIZE, SAVESTATE_MAX_IMAGE, &data, &why);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
    }
    if (!read) {
        std::fprintf(stderr, "boot_state: reject — %s %s\n", why.c_str(), path.c_str());
        return set_error(error, why);
    }
    return savestate_load_image(data.data(), data.size(), bios_id, entry_id, ctx, resume_ok, error, rollback_failed);
}
