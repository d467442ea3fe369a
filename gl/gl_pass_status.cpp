// Render passes and stereo pairs: whether either may run now and why not,
// their statistics blocks, and the guards the bus consults while a pass
// runs. This renderer starts neither, so the guards act only when
// something sets the render-pass flag (the bus's tests do).
#include "gl/gl_diag.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/extra_memory.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "base/env_switch.h"
#include "base/record.h"

namespace {

GlPassConditions pass_conditions{};
// PSX_RENDER_PASS_REFUSE, read once per process (-1 not read yet); the
// statistics' reset leaves it.
int refuse_setting = -1;
constexpr int kDeviceReads = GL_PASS_DEVICE_READS, kLastDeviceRead = GL_PASS_LAST_DEVICE_READ,
              kLastDeviceReadWidth = GL_PASS_LAST_DEVICE_READ_WIDTH;
constexpr int kJournalTicks = 7;  // the diagnostics' journal time, in performance-counter ticks

// The statistics blocks of passes and stereo pairs; pass words 10..12 are
// the refused device reads (count, last address, its width). The dropped
// device writes are kept by the bus. Emulation thread only;
// gl_render_pass_reset starts it over.
struct GlPassStats {
    uint64_t pass[GL_PASS_STATS_WORDS] = {};
    int device_read_logs = 0;  // the first four refused reads are logged
    uint64_t stereo[GL_STEREO_STATS_WORDS] = {};
    // What a pass planner and executor would keep: the diagnostics, the
    // reused backups and journaled regions, the three image sets {width,
    // height, count}, the admission record and the last abort's detail.
    // No pass runs in this renderer, so they stay as reset.
    uint64_t diag[GL_PASS_DIAG_VALUES] = {};
    uint64_t backups_reused = 0, journaled = 0;
    uint32_t image_sets[3][3] = {};
    GlPassAdmission admission{};
    char abort_detail[1153] = "";
};
GlPassStats pass_record;

// The armed one-shot dumps. Emulation thread (the debug commands); the
// render thread is drained before a change.
struct GlDumpArm {
    char path[401] = "";
    int count = 0;
};
GlDumpArm pass_dump, stereo_dump;

void arm(GlDumpArm &d, const char *path, int count, int limit) {
    if (!path || !path[0] || count <= 0) {
        d.count = 0;
        return;
    }
    std::snprintf(d.path, sizeof d.path, "%s", path);
    d.count = limit > 0 && count > limit ? limit : count;
}

int armed(const GlDumpArm &d, std::string *path) {
    if (path) *path = d.count > 0 ? d.path : "";
    return d.count;
}

int refused() {
    if (refuse_setting < 0) {
        refuse_setting = env_switch_on_now("PSX_RENDER_PASS_REFUSE", EnvSwitch::OptIn) ? 1 : 0;
        if (refuse_setting)
            std::fprintf(stderr, "quorvanix: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return refuse_setting;
}

// What every pass or pair needs of the machine, then the renderer's reason.
int availability(int renderer_reason) {
    if ((pass_conditions.replaying && pass_conditions.replaying()) || lockstep_mode != 0) return 4;
    if (pass_conditions.fast_forward && pass_conditions.fast_forward()) return 5;
    if (renderer_reason != 0) return renderer_reason;
    if (irq_in_handler() || dma_gpu_list_active()) return 6;
    return 0;
}

}  // namespace

void gl_set_pass_conditions(const GlPassConditions &conditions) { pass_conditions = conditions; }

int gl_pass_unavailable() {
    const int refuse = refused();
    const GlRendererState &g = gl_renderer_state;
    if (!g.context || !g.pipeline_active) return 1;
    const int blend = pass_conditions.blend_source ? pass_conditions.blend_source() : 1;
    if (blend == 1) return 1;
    if (gl_settings.dual_raster || refuse || g.hires_window_mode) return 2;
    return blend == 6 ? 6 : 0;
}

int gl_stereo_unavailable() {
    const int refuse = refused();
    const GlRendererState &g = gl_renderer_state;
    if (!g.context || !g.pipeline_active || !g.scaled_tex) return 1;
    if (g.latch24 && !gl_render_thread_is_current()) return 1;
    if (gl_settings.dual_raster || g.hd_texture_mode || g.hires_window_mode || g.wide_active || refuse) return 2;
    return 0;
}

namespace {
// No context, pipeline or scaled surface, or a 24-bit display.
bool backend_missing() {
    const GlRendererState &g = gl_renderer_state;
    return !g.context || !g.pipeline_active || !g.scaled_tex || g.latch24;
}
int flip_shown = 0;  // emulation thread; the render thread is drained first
}  // namespace

int gl_render_pass_backend_code() {
    const int refuse = refused();
    if (backend_missing()) return 1;
    if (!gl_settings.dual_raster || gl_renderer_state.hires_window_mode || refuse) return 2;
    return 0;
}

int gl_local_pair_unavailable() {
    gl_render_sync("local_pair_unavailable");
    const int refuse = refused();
    if (backend_missing()) return 1;
    if (gl_renderer_state.hd_texture_mode || gl_renderer_state.hires_window_mode || refuse) return 2;
    return 0;
}

void gl_pass_set_flip_shown(int on) {
    gl_render_sync("pass_set_flip_shown");
    flip_shown = on ? 1 : 0;
}
int gl_pass_flip_shown() { return flip_shown; }

int gl_render_pass_availability() { return availability(gl_pass_unavailable()); }
int gl_stereo_availability() { return availability(gl_stereo_unavailable()); }

void gl_pass_force_refuse(int on) {
    refused();  // the switch is read (and announced) once either way
    refuse_setting = on ? 1 : 0;
}

int gl_pass_refused() { return refused(); }

void gl_render_pass_stats_copy(uint64_t out[GL_PASS_STATS_WORDS + GL_PASS_DROPPED_WORDS]) {
    if (!out) return;
    std::memcpy(out, pass_record.pass, sizeof(uint64_t) * GL_PASS_STATS_WORDS);
    // The dropped device writes are the bus's refusal counters, one per
    // refusal code of the store guard below.
    mem_render_pass_refusals(out + GL_PASS_STATS_WORDS);
}

void gl_pass_diag(uint64_t out[GL_PASS_DIAG_VALUES]) {
    gl_render_sync("pass_diag");
    if (!out) return;
    std::memcpy(out, pass_record.diag, sizeof pass_record.diag);
    const uint64_t f = SDL_GetPerformanceFrequency();
    out[kJournalTicks] = f ? uint64_t(double(pass_record.diag[kJournalTicks]) * 1e6 / double(f)) : 0;
}

uint64_t gl_pass_backups_reused() {
    gl_render_sync("pass_backups_reused");
    return pass_record.backups_reused;
}

uint64_t gl_pass_journaled() {
    gl_render_sync("pass_journaled");
    return pass_record.journaled;
}

uint32_t gl_pass_image_textures(uint64_t *bytes) {
    gl_render_sync("pass_image_textures");
    uint32_t textures = 0;
    uint64_t total = 0;
    for (const uint32_t *set : pass_record.image_sets) {
        textures += set[2];
        total += uint64_t(set[0]) * set[1] * set[2] * 4;
    }
    if (bytes) *bytes = total;
    return textures;
}

void gl_render_pass_stats_read(GlPassAdmission *out) {
    if (out) *out = pass_record.admission;
}

const char *gl_pass_last_abort_detail() { return pass_record.abort_detail; }

void gl_stereo_stats_copy(uint64_t out[GL_STEREO_STATS_WORDS]) {
    if (out) std::memcpy(out, pass_record.stereo, sizeof pass_record.stereo);
}

void gl_render_pass_reset() {
    record_reset(pass_record);
    mem_render_pass_refusals_reset();
    flip_shown = 0;
}

int gl_render_pass_flag() { return 0; }


void gl_pass_dump_arm(const char *path, int count) {
    gl_render_sync("pass_dump_arm");
    arm(pass_dump, path, count, 0);
}

void gl_stereo_dump_arm(const char *path, int count) {
    gl_render_sync("stereo_dump_arm");
    arm(stereo_dump, path, count, 100);
}

// Nothing ever makes a stereo pair here, so the pair flags, the captured
// records and the stereo presents are already zero; the armed dump goes.
void gl_stereo_reset() {
    gl_render_sync("stereo_reset");
    stereo_dump.count = 0;
}

int gl_pass_dump_armed(std::string *path) { return armed(pass_dump, path); }
int gl_stereo_dump_armed(std::string *path) { return armed(stereo_dump, path); }

void gl_stereo_diag(GlStereoDiag *out) {
    if (out) std::memset(out, 0, sizeof *out);
}

unsigned gl_stereo_capture_records(void *out, unsigned max) {
    (void)out;
    (void)max;
    return 0;
}

int gl_stereo_shed_status() { return 0; }

int gl_stereo_pair_fresh(uint64_t made, uint64_t now, uint64_t cycles_per_vblank) {
    return now >= made && now - made <= 24 * cycles_per_vblank ? 1 : 0;
}


// ---- the bus's guards during a pass ----

namespace {

bool in(uint32_t p, uint32_t lo, uint32_t end) { return p >= lo && p < end; }

// Loads a pass must not make: they would take data meant for the game's
// own run (serial port, CD-ROM, MDEC, SPU).
bool device_read_refused(uint32_t p) {
    return in(p, 0x1F801040u, 0x1F801060u) || in(p, 0x1F801800u, 0x1F801804u) || in(p, 0x1F801820u, 0x1F801828u) ||
           in(p, 0x1F801C00u, 0x1F802000u);
}

int pass_device_read(uint32_t address, uint32_t width) {
    if (!gl_render_pass_active) return 1;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (!device_read_refused(p)) return 1;
    ++pass_record.pass[kDeviceReads];
    pass_record.pass[kLastDeviceRead] = p;
    pass_record.pass[kLastDeviceReadWidth] = width;
    if (pass_record.device_read_logs < 4) {
        ++pass_record.device_read_logs;
        const CpuContext *c = cpu_context_published();
        std::fprintf(stderr,
                     "quorvanix: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X "
                     "last_store=0x%08X\n",
                     p, c ? c->pc : 0u, cpu_dispatch_pc, c ? c->gpr[31] : 0u, last_store_pc);
    }
    // No pass of this renderer can be abandoned: the load is refused.
    return 0;
}

void put(uint8_t *base, uint32_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) base[offset + i] = uint8_t(value >> (8 * i));
}

// GP1 commands a pass may give: interrupt acknowledge, display enable, DMA
// direction, display area and mode. Resets and information requests are
// the game's own.
bool gp1_allowed(uint32_t value) {
    const uint32_t command = value >> 24;
    return command >= 0x02 && command <= 0x08;
}

int pass_store(void *view_ptr, uint32_t address, uint32_t value, uint32_t width) {
    const RenderPassMemView *view = static_cast<const RenderPassMemView *>(view_ptr);
    if (!view || address >= 0xC0000000u) return 5;
    if (view->isolated) return -1;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u) {
        if (!view->ram || view->ram_size < width) return 5;
        const uint32_t offset = p % view->ram_size;
        if (offset > view->ram_size - width) return 5;
        put(view->ram, offset, value, width);
        return -1;
    }
    if (in(p, 0x1F800000u, 0x1F800000u + view->scratchpad_size)) {
        const uint32_t offset = p - 0x1F800000u;
        if (!view->scratchpad || offset > view->scratchpad_size - width) return 5;
        put(view->scratchpad, offset, value, width);
        return -1;
    }
    const bool gp0 = in(p, 0x1F801810u, 0x1F801814u), gp1 = in(p, 0x1F801814u, 0x1F801818u);
    if (gp0 || gp1) {
        if (width != 4 || (p & 3) != 0 || (gp1 && !gp1_allowed(value))) return 4;
        if (view->io_write) view->io_write(p, value, width);
        return -1;
    }
    // I_STAT/I_MASK, the GPU's DMA channel and the DMA control registers.
    if (in(p, 0x1F801070u, 0x1F801078u) || in(p, 0x1F8010A0u, 0x1F8010B0u) || in(p, 0x1F8010F0u, 0x1F8010F8u)) {
        if (view->io_write) view->io_write(p, value, width);
        return -1;
    }
    if (in(p, 0x1F801C00u, 0x1F802000u)) return 0;
    if (in(p, 0x1F801800u, 0x1F801804u)) return 1;
    if (in(p, 0x1F801100u, 0x1F801130u)) return 2;
    if (in(p, 0x1F801080u, 0x1F801100u)) return 3;
    return 5;
}

}  // namespace

void gl_install_services() {
    core_services.gl_render_pass_device_read = pass_device_read;
    core_services.gl_render_pass_store = pass_store;
}
