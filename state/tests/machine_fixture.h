// A machine with every device reset and distinctive contents, for the
// save-state tests that need no guest code.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/savestate.h"
#include "state/selfcheck.h"

// Builds a machine with known contents for save-state tests, and takes saved images apart so that
// a test can alter chunks and put them back together. Setup installs the services, resets the
// devices, publishes the context and then fills everything with a repeatable pattern. A test saves
// that machine as a blob or a file image, or takes digests of its parts to compare. The devices
// are global state, shared by whatever runs in the process.
struct ImageChunk {
    uint32_t type;
    uint32_t encoding;
    std::vector<uint8_t> body;  // as stored
};

// Splits an image into its header and stored chunks.
inline bool split_image(const std::vector<uint8_t> &img, SaveStateHeader *h, std::vector<ImageChunk> *out) {
    if (img.size() < SAVESTATE_HEADER_SIZE) return false;
    std::memcpy(h, img.data(), sizeof *h);
    size_t pos = SAVESTATE_HEADER_SIZE;
    out->clear();
    for (uint32_t i = 0; i < h->chunk_count; i++) {
        ImageChunk c;
        uint64_t len;
        std::memcpy(&c.type, img.data() + pos, 4);
        std::memcpy(&c.encoding, img.data() + pos + 4, 4);
        // A chunk is a 4-byte type, a 4-byte encoding, an 8-byte length and the body, unpadded: a
        // 5-byte body moves pos by 21.
        std::memcpy(&len, img.data() + pos + 8, 8);
        pos += 16;
        c.body.assign(img.begin() + long(pos), img.begin() + long(pos + len));
        pos += len;
        out->push_back(std::move(c));
    }
    return true;
}

// Inverse of split_image. Lengths come from the bodies, so a test may resize one. With fix_count
// false the header keeps its own count, even if it differs from the number of chunks.
inline std::vector<uint8_t> join_image(SaveStateHeader h, const std::vector<ImageChunk> &chunks, bool fix_count = true) {
    if (fix_count) h.chunk_count = uint32_t(chunks.size());
    std::vector<uint8_t> img(sizeof h);
    std::memcpy(img.data(), &h, sizeof h);
    for (const ImageChunk &c : chunks) {
        uint8_t hd[16];
        const uint64_t len = c.body.size();
        std::memcpy(hd, &c.type, 4);
        std::memcpy(hd + 4, &c.encoding, 4);
        std::memcpy(hd + 8, &len, 8);
        img.insert(img.end(), hd, hd + 16);
        img.insert(img.end(), c.body.begin(), c.body.end());
    }
    return img;
}

class Machine : public ::testing::Test {
protected:
    CpuContext ctx{};
    static constexpr uint32_t kBios = 0xB105B105u, kEntry = 0x80010000u;

    void SetUp() override {
        core_services_reset_defaults();
        gpu_install_services();
        cdrom_install_services();
        mdec_install_services();
        spu_install_services();
        cpu_timing_reset();
        gpu_reset(1);
        dma_reset();
        mdec_reset();
        tmr_reset();
        irq_reset();
        spu_reset();
        cpu_context_reset(&ctx);
        cpu_icache_reset();
        cpu_context_publish(&ctx);
        // The fill goes last because it writes over memory and registers that the resets have just
        // set.
        fill(1);
    }
    // The bus and the interrupt controller keep pointers to the context's
    // SR and Cause words (set by the context reset): the context dies with
    // the test, so the pointers go too.
    void TearDown() override {
        cpu_context_publish(nullptr);
        cpu_set_sr_pointer(nullptr);
        irq_set_cause_target(nullptr);
    }

    // Distinct contents in every part a state carries.
    void fill(uint32_t seed) {
        // The same seed gives the same contents. All parts draw from one sequence, so adding or
        // moving a draw changes everything filled after it.
        uint32_t x = seed * 2654435761u + 1;
        auto next = [&] { return x = x * 1664525u + 1013904223u; };
        for (uint32_t i = 0; i < mem_ram_size(); i += 4) {
            uint32_t v = next();
            std::memcpy(mem_ram_base() + i, &v, 4);
        }
        for (uint32_t i = 0; i < 1024; i++) mem_scratchpad_base()[i] = uint8_t(next());
        uint16_t *vram = gpu_vram();
        for (uint32_t i = 0; i < 1024 * 512; i++) vram[i] = uint16_t(next());
        // The low byte of this generator repeats every 256 draws; bits 8 to 15 repeat only after
        // 65536.
        for (uint32_t i = 0; i < spu_ram_size(); i++) spu_ram_ptr()[i] = uint8_t(next() >> 8);
        // Register 0 is skipped because it reads as zero on this CPU.
        for (int i = 1; i < 32; i++) ctx.gpr[i] = next();
        ctx.hi = next();
        ctx.lo = next();
        // Stays word-aligned: seed 1 gives 0x80010004, and the mask limits pc to 0x800103FC.
        ctx.pc = 0x80010000u + (seed & 0xFF) * 4;
        for (int i = 0; i < 30; i++) ctx.gte.data[i] = next() & 0xFFFF;
        irq_stat = next() & 0x7FF;
        irq_mask = next() & 0x7FF;
        icache_tags[5] = next();
        cpu_cycle_counter = 1000000 + seed * 977;
    }

    SelfcheckDigestSet digests() {
        SelfcheckDigestSet d{};
        selfcheck_digest_parts(&ctx, &d);
        return d;
    }
    std::vector<uint8_t> blob() {
        std::vector<uint8_t> b;
        EXPECT_TRUE(savestate_save_blob(&ctx, kBios, kEntry, &b));
        return b;
    }
    std::vector<uint8_t> file_image() {
        std::vector<uint8_t> b;
        EXPECT_TRUE(savestate_write_image(&ctx, kBios, kEntry, true, &b));
        return b;
    }
};
