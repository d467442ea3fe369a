// Geometry engine throughput per triangle: RTPT, NCLIP, AVSZ3 and NCDT with
// the register moves around them and the interlock waits, through the
// core's service tables. "ServicePath" is what the generator emits (the
// macros of guest/gen_support.h: inline moves, each command through its own
// entry in the core's GTE command table, the clock in a local); "MoveEntries" moves the registers through the GTE's
// move entries, as the interpreter and native overlay libraries do. The
// "x_hardware" counter is how many times faster than the console's own
// command cycles (22 + 7 + 4 + 43 = 76 at 33.8688 MHz, 2.24 us per
// triangle) the emulation runs; the goal is 20.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/gte_timing.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"
#include "guest/gen_support.h"

namespace {

constexpr double kHardwareSecondsPerTriangle = 76.0 / 33868800.0;

struct Vertex {
    uint32_t xy, z;
};

// A ring of triangles over a cube-sized object in front of the viewer.
std::vector<Vertex> make_vertices(int count) {
    std::vector<Vertex> v(size_t(count) * 3);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 16) & 0x7FF) - 0x400;
    };
    for (auto &p : v) {
        p.xy = (uint32_t(next()) & 0xFFFF) | uint32_t(next()) << 16;
        p.z = uint32_t(next());
    }
    return v;
}

// A triangle's three vertices into the geometry engine's vector registers.
void load_triangle(CpuContext &ctx, const Vertex *v) {
    for (int k = 0; k < 3; k++) {
        ctx.gte.data[2 * k] = v[k].xy;
        ctx.gte.data[2 * k + 1] = uint32_t(int32_t(int16_t(v[k].z)));
    }
}

void setup(CpuContext &ctx) {
    std::memset(&ctx, 0, sizeof ctx);
    core_services_reset_defaults();
    gte_install_services();
    cpu_timing_reset();
    cpu_cycle_scale_set_raw(0x10000);
    // A turned rotation, the object 0x1400 ahead, lights and colours as a
    // game sets them.
    ctx.gte.ctrl[0] = 0x0000'0D1Bu;
    ctx.gte.ctrl[1] = 0x0374'092Cu;
    ctx.gte.ctrl[2] = 0xFA1B'0E80u;
    ctx.gte.ctrl[3] = 0x06C3'F850u;
    gte_write_ctrl(&ctx, 4, 0x0BDC);
    ctx.gte.ctrl[7] = 0x1400;
    ctx.gte.ctrl[24] = 160u << 16;
    ctx.gte.ctrl[25] = 120u << 16;
    gte_write_ctrl(&ctx, 26, 0x200);
    gte_write_ctrl(&ctx, 27, 0xF925);
    ctx.gte.ctrl[28] = 0x00F00000;
    gte_write_ctrl(&ctx, 29, 0x555);
    ctx.gte.ctrl[8] = 0xF6C4'F6C4u;
    ctx.gte.ctrl[9] = 0x1000'F6C4u;
    ctx.gte.ctrl[16] = 0x0200'0E00u;
    ctx.gte.ctrl[17] = 0x0D00'0000u;
    ctx.gte.ctrl[18] = 0x0000'0300u;
    ctx.gte.ctrl[19] = 0x0700'0B00u;
    ctx.gte.ctrl[13] = ctx.gte.ctrl[14] = 0x280;
    ctx.gte.ctrl[21] = 0x200;
    ctx.gte.data[6] = 0x34808080u;
}

// A typical render loop's triangle as the generator emits it: guest values
// in locals, plain and 16-bit registers moved inline, commands through
// their own entries, the waits inline while they stay below the next event.
#define QV_SPILL() QV_STATE_STORE()
#define QV_RELOAD() QV_STATE_LOAD()
__attribute__((noinline)) uint32_t triangle_generated(CpuContext *c, const Vertex *v, const Vertex *n) {
    QV_STATE_DECLARE();
    (void)qv_lbound, (void)qv_sbound, (void)qv_mask, (void)qv_ram;
    QV_GTE_WAIT();
    c->gte.data[0] = v[0].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 1, v[0].z);
    QV_GTE_WAIT();
    c->gte.data[2] = v[1].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 3, v[1].z);
    QV_GTE_WAIT();
    c->gte.data[4] = v[2].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 5, v[2].z);
    QV_GTE_COMMAND(0x0280030u);  // RTPT
    QV_GTE_COMMAND(0x1400006u);  // NCLIP
    QV_GTE_WAIT_RECORD(2);
    const uint32_t area = c->gte.data[24];
    QV_GTE_COMMAND(0x158002Du);  // AVSZ3
    QV_GTE_WAIT_RECORD(3);
    const uint32_t otz = gte_move_read_data(&c->gte, 7);
    QV_GTE_WAIT();
    c->gte.data[0] = n[0].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 1, n[0].z);
    QV_GTE_WAIT();
    c->gte.data[2] = n[1].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 3, n[1].z);
    QV_GTE_WAIT();
    c->gte.data[4] = n[2].xy;
    QV_GTE_WAIT();
    gte_move_write_data(&c->gte, 5, n[2].z);
    QV_GTE_COMMAND(0x0E80416u);  // NCDT
    QV_GTE_WAIT();
    uint32_t out = c->gte.data[20] ^ c->gte.data[21] ^ c->gte.data[22];
    QV_GTE_WAIT();
    out ^= c->gte.data[12] ^ c->gte.data[13] ^ c->gte.data[14];
    QV_SPILL();
    return out ^ area ^ otz;
}
#undef QV_SPILL
#undef QV_RELOAD

// The same triangle with every non-plain move through the GTE's move
// entries and the core's inline waits.
__attribute__((noinline)) uint32_t triangle_entries(CpuContext *c, const Vertex *v, const Vertex *n) {
    cpu_gte_wait_inline(c);
    c->gte.data[0] = v[0].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 1, v[0].z);
    cpu_gte_wait_inline(c);
    c->gte.data[2] = v[1].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 3, v[1].z);
    cpu_gte_wait_inline(c);
    c->gte.data[4] = v[2].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 5, v[2].z);
    core_services.gte_command(c, 0x0280030u);  // RTPT
    core_services.gte_command(c, 0x1400006u);  // NCLIP
    cpu_gte_wait_record_inline(c, 2);
    uint32_t area = c->gte.data[24];
    core_services.gte_command(c, 0x158002Du);  // AVSZ3
    cpu_gte_wait_record_inline(c, 3);
    uint32_t otz = core_services.gte_read_data(c, 7);
    cpu_gte_wait_inline(c);
    c->gte.data[0] = n[0].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 1, n[0].z);
    cpu_gte_wait_inline(c);
    c->gte.data[2] = n[1].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 3, n[1].z);
    cpu_gte_wait_inline(c);
    c->gte.data[4] = n[2].xy;
    cpu_gte_wait_inline(c);
    core_services.gte_write_data(c, 5, n[2].z);
    core_services.gte_command(c, 0x0E80416u);  // NCDT
    cpu_gte_wait_inline(c);
    uint32_t out = c->gte.data[20] ^ c->gte.data[21] ^ c->gte.data[22];
    cpu_gte_wait_inline(c);
    out ^= c->gte.data[12] ^ c->gte.data[13] ^ c->gte.data[14];
    return out ^ area ^ otz;
}

using TriangleFn = uint32_t (*)(CpuContext *, const Vertex *, const Vertex *);

void run_triangles(benchmark::State &state, TriangleFn triangle) {
    static CpuContext ctx;
    setup(ctx);
    const int count = 1024;
    std::vector<Vertex> verts = make_vertices(count), normals = make_vertices(count);
    uint32_t sink = 0;
    int i = 0;
    for (auto _ : state) {
        sink ^= triangle(&ctx, &verts[size_t(i) * 3], &normals[size_t(i) * 3]);
        i = (i + 1) & (count - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
    state.counters["x_hardware"] =
        benchmark::Counter(double(state.iterations()) * kHardwareSecondsPerTriangle, benchmark::Counter::kIsRate);
}

void BM_GteTriangleServicePath(benchmark::State &state) { run_triangles(state, triangle_generated); }
BENCHMARK(BM_GteTriangleServicePath);

void BM_GteTriangleMoveEntries(benchmark::State &state) { run_triangles(state, triangle_entries); }
BENCHMARK(BM_GteTriangleMoveEntries);

// The four commands alone, without moves or timing.
void BM_GteTriangleCommandsOnly(benchmark::State &state) {
    static CpuContext ctx;
    setup(ctx);
    const int count = 1024;
    std::vector<Vertex> verts = make_vertices(count);
    int i = 0;
    for (auto _ : state) {
        const Vertex *v = &verts[size_t(i) * 3];
        load_triangle(ctx, v);
        gte_execute(&ctx, 0x0280030u, 0);
        gte_execute(&ctx, 0x1400006u, 0);
        gte_execute(&ctx, 0x158002Du, 0);
        gte_execute(&ctx, 0x0E80416u, 0);
        benchmark::DoNotOptimize(ctx.gte.data[22]);
        i = (i + 1) & (count - 1);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x_hardware"] =
        benchmark::Counter(double(state.iterations()) * kHardwareSecondsPerTriangle, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GteTriangleCommandsOnly);

// RTPT alone on the triangles above, its three vertices in SSE2 lanes (1)
// or through the scalar in-place form (0).
void BM_GteRtpt(benchmark::State &state) {
    static CpuContext ctx;
    setup(ctx);
    const bool lanes = state.range(0) != 0;
    const int count = 1024;
    std::vector<Vertex> verts = make_vertices(count);
    int i = 0;
    gte_vector_projection = lanes;
    for (auto _ : state) {
        const Vertex *v = &verts[size_t(i) * 3];
        load_triangle(ctx, v);
        gte_execute(&ctx, 0x0280030u, 0);
        benchmark::DoNotOptimize(ctx.gte.data[14]);
        i = (i + 1) & (count - 1);
    }
    gte_vector_projection = true;
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(lanes ? "lanes" : "scalar");
}
BENCHMARK(BM_GteRtpt)->Arg(1)->Arg(0);

// DPCT alone on the colour FIFO, on SSE2 lanes (1) or the scalar form (0).
void BM_GteDpct(benchmark::State &state) {
    static CpuContext ctx;
    setup(ctx);
    const bool lanes = state.range(0) != 0;
    gte_write_data(&ctx, 8, 0x600);  // IR0: a little more than a third of the way to the far colour
    ctx.gte.ctrl[21] = 0x800;
    ctx.gte.ctrl[22] = 0x600;
    ctx.gte.ctrl[23] = 0x400;
    gte_vector_lighting = lanes;
    uint32_t colour = 0x00808080u;
    for (auto _ : state) {
        ctx.gte.data[20] = colour;
        ctx.gte.data[21] = colour ^ 0x00314263u;
        ctx.gte.data[22] = colour ^ 0x00635231u;
        gte_execute(&ctx, 0x0F8002Au, 0);
        benchmark::DoNotOptimize(ctx.gte.data[22]);
        colour = colour * 1664525u + 1013904223u;
    }
    gte_vector_lighting = true;
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(lanes ? "lanes" : "scalar");
}
BENCHMARK(BM_GteDpct)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
