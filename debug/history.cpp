#include "debug/history.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "debug/server.h"
#include "gpu/core/gpu.h"
#include "input/pad.h"
#include "input/sio.h"

namespace {

std::unique_ptr<DbgFrameRecord[]> store;
uint64_t count = 0;
uint32_t snapshot_addr[4] = {};

uint16_t u16(int32_t v) { return uint16_t(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v)); }

}  // namespace

void dbg_history_record_frame() {
    int listening = 0;
    dbg_server_status(&listening, nullptr, nullptr);
    if (!listening) return;
    if (!store) {
        store.reset(new (std::nothrow) DbgFrameRecord[DBG_HISTORY_CAPACITY]());
        if (!store) return;
    }
    const uint64_t frame = host_frame_counter;
    // The history is indexed by frame number; frames that went by before
    // the server started stay empty.
    DbgFrameRecord &r = store[frame % DBG_HISTORY_CAPACITY];
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(frame);
    r.verify = 1;
    if (const CpuContext *c = cpu_context_published()) {
        std::memcpy(r.gpr, c->gpr, sizeof r.gpr);
        r.sr = c->cop0[COP0_SR];
        r.cause = c->cop0[COP0_CAUSE];
        r.epc = c->cop0[COP0_EPC];
    }
    r.i_stat = irq_stat;
    r.i_mask = irq_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = u16(d.x);
    r.disp_y = u16(d.y);
    r.disp_w = u16(d.width);
    r.disp_h = u16(d.height);
    r.disp_disabled = u16(d.disabled);
    r.pad = sio_pad.buttons;
    r.sio_stat = sio_port.stat;
    r.sio_ctrl = sio_port.ctrl;
    std::snprintf(r.last_func, sizeof r.last_func, "0x%08X", cpu_dispatch_pc);
    for (int i = 0; i < 4; ++i) {
        const uint32_t base = snapshot_addr[i];
        if (!base) continue;
        r.excerpt_base[i] = base;
        for (uint32_t k = 0; k < 128; ++k) {
            // RAM only: an excerpt never reads a device register.
            const uint32_t p = (base + k) & 0x1FFFFFFFu;
            r.excerpt[i][k] = p < mem_ram_size_bytes ? mem_ram[p & mem_ram_mask] : 0;
        }
    }
    if (frame + 1 > count) count = frame + 1;
}

uint64_t dbg_history_count() { return count; }
bool dbg_history_allocated() { return store != nullptr; }

const DbgFrameRecord *dbg_history_slot(uint64_t frame) {
    if (!store || frame >= count) return nullptr;
    const uint64_t oldest = count > DBG_HISTORY_CAPACITY ? count - DBG_HISTORY_CAPACITY : 0;
    if (frame < oldest) return nullptr;
    return &store[frame % DBG_HISTORY_CAPACITY];
}

const DbgFrameRecord *dbg_history_get(uint64_t frame) {
    const DbgFrameRecord *r = dbg_history_slot(frame);
    return r && r->frame == uint32_t(frame) && (r->frame != 0 || r->verify) ? r : nullptr;
}

void dbg_history_reset() {
    count = 0;
    if (store) std::memset(store.get(), 0, sizeof(DbgFrameRecord) * DBG_HISTORY_CAPACITY);
}

void dbg_snapshot_set(int slot, uint32_t address) {
    if (slot >= 0 && slot < 4) snapshot_addr[slot] = address;
}

uint32_t dbg_snapshot_address(int slot) { return slot >= 0 && slot < 4 ? snapshot_addr[slot] : 0; }
