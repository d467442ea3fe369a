#include "core_fixture.h"

namespace {

std::vector<uint32_t> gp0_words;
std::vector<uint32_t> gp0_sources;
uint32_t last_source = 0;
std::vector<uint32_t> spu_words;
std::vector<uint32_t> cd_fifo;
size_t cd_pos = 0;
uint32_t mdec_in_words = 0, mdec_done = 0, mdec_out_counter = 0;
uint32_t next_data = 0;

class DmaTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gp0_words.clear();
        gp0_sources.clear();
        spu_words.clear();
        cd_fifo.clear();
        cd_pos = 0;
        mdec_in_words = mdec_done = mdec_out_counter = 0;
        next_data = 0x1000;
        core_services.gpu_set_packet_source = [](uint32_t s) { last_source = s; };
        core_services.gpu_gp0_port_write = [](uint32_t w) {
            gp0_words.push_back(w);
            gp0_sources.push_back(last_source);
        };
        core_services.gpu_read_data = [] { return next_data++; };
        core_services.spu_dma_write = [](uint32_t w) { spu_words.push_back(w); };
        core_services.spu_dma_read = [] { return next_data++; };
        core_services.cdrom_dma_ready = [] { return cd_pos < cd_fifo.size(); };
        core_services.cdrom_dma_read_word = [] { return cd_fifo[cd_pos++]; };
        core_services.cdrom_dma_words_ready = [] { return static_cast<uint32_t>(cd_fifo.size() - cd_pos); };
        core_services.mdec_in_request = [] { return true; };
        core_services.mdec_out_request = [] { return true; };
        core_services.mdec_dma_write_block = [](const uint32_t *, uint32_t n) {
            mdec_in_words += n;
            return n;
        };
        core_services.mdec_dma_write = [](uint32_t) { ++mdec_in_words; };
        core_services.mdec_dma_in_done = [](uint32_t n) { mdec_done = n; };
        core_services.mdec_dma_read = [] { return mdec_out_counter++; };
        cpu_add_cycles(1);  // clock running with a real deadline
    }
    static void reg(uint32_t ch, uint32_t off, uint32_t v) { mem_write32(0x1F801080 + 0x10 * ch + off, v); }
    static uint32_t chcr(uint32_t ch) { return mem_read32(0x1F801088 + 0x10 * ch); }
    static void enable(uint32_t ch) { mem_write32(0x1F8010F0, mem_read32(0x1F8010F0) | (8u << (4 * ch))); }
    static void start(uint32_t ch, uint32_t madr, uint32_t bcr, uint32_t control) {
        reg(ch, 0, madr);
        reg(ch, 4, bcr);
        reg(ch, 8, control);
    }
    // A linked list of 300 nodes of 0..9 words (every seventh empty) from
    // 80020000h downwards; returns the cycles its whole walk takes.
    static uint32_t write_test_list() {
        uint32_t addr = 0x80020000, cycles = 0;
        for (uint32_t n = 0; n < 300; ++n) {
            const uint32_t words = n % 7 == 3 ? 0 : 1 + (n * 5) % 9;
            const uint32_t next = n == 299 ? 0xFFFFFFu : ((addr - 0x80000000u) - 0x40u) & 0xFFFFFF;
            mem_write32(addr, (words << 24) | next);
            for (uint32_t k = 0; k < words; ++k) mem_write32(addr + 4 + 4 * k, (n << 8) | k);
            cycles += words ? 1 + words : 1;
            addr -= 0x40;
        }
        return cycles;
    }
};

}  // namespace

TEST_F(DmaTest, ResetState) {
    EXPECT_EQ(mem_read32(0x1F8010F0), 0x07654321u);
    EXPECT_EQ(mem_read32(0x1F8010F4), 0u);
    for (uint32_t a = 0x1F801080; a < 0x1F8010F0; a += 4) EXPECT_EQ(mem_read32(a), 0u) << std::hex << a;
    EXPECT_EQ(mem_read32(0x1F8010F8), 0u);
    EXPECT_EQ(mem_read32(0x1F80108C), 0u);
}

TEST_F(DmaTest, DisabledChannelStaysBusyAndMovesNothing) {
    mem_write32(0x1F8010F0, 0);
    start(DMA_OTC, 0x80001008, 3, 0x11000002);
    EXPECT_EQ(chcr(DMA_OTC) & (1u << 24), 1u << 24);
    EXPECT_EQ(mem_read32(0x80001008), 0u);
}

TEST_F(DmaTest, OrderingTableClearWithCompletionInterrupt) {
    enable(DMA_OTC);
    mem_write32(0x1F8010F4, (1u << 23) | (1u << (16 + 6)));
    start(DMA_OTC, 0x80001008, 3, 0x11000002);
    EXPECT_EQ(mem_read32(0x80001008), 0x001004u);
    EXPECT_EQ(mem_read32(0x80001004), 0x001000u);
    EXPECT_EQ(mem_read32(0x80001000), 0xFFFFFFu);
    EXPECT_EQ(mem_read32(0x80001010), 0u);
    EXPECT_EQ(mem_read32(0x1F8010E0), 0x80001008u);  // MADR unchanged
    EXPECT_EQ(chcr(DMA_OTC) & 0x11000000u, 0u);
    EXPECT_EQ(mem_read32(0x1F8010F4), 0x80000000u | (1u << 30) | (1u << 23) | (1u << 22));
    EXPECT_EQ(irq_stat & (1u << 3), 1u << 3);
}

TEST_F(DmaTest, DicrBit31AndRisingEdgeRule) {
    mem_write32(0x1F8010F4, 0x8000);  // force
    EXPECT_EQ(mem_read32(0x1F8010F4), 0x80008000u);
    EXPECT_EQ(irq_stat & 8, 8u);  // rising edge of the master flag
    irq_stat = 0;
    mem_write32(0x1F8010F4, 0);
    EXPECT_EQ(mem_read32(0x1F8010F4), 0u);

    enable(DMA_OTC);
    enable(DMA_PIO);
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 22) | (1u << 21));
    start(DMA_OTC, 0x80001000, 1, 0x11000002);
    EXPECT_EQ(irq_stat & 8, 8u);
    irq_stat = 0;
    start(DMA_PIO, 0x80002000, 1, 0x01000000);  // second flag: master already set
    EXPECT_EQ(irq_stat & 8, 0u);
    EXPECT_EQ(mem_read32(0x1F8010F4) >> 24, 0x80u | 0x40u | 0x20u);
    // Acknowledge channel 6 only: channel 5's flag keeps the master set, no new edge.
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 22) | (1u << 21) | (1u << 30));
    EXPECT_EQ(mem_read32(0x1F8010F4) >> 24, 0x80u | 0x20u);
    EXPECT_EQ(irq_stat & 8, 0u);
    // Acknowledge the last one: bit 31 drops.
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 29));
    EXPECT_EQ(mem_read32(0x1F8010F4) & 0x80000000u, 0u);
    // Narrow write to the upper byte only acknowledges flags.
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 21));
    start(DMA_PIO, 0x80002000, 1, 0x01000000);
    mem_write8(0x1F8010F7, 0x20);
    EXPECT_EQ(mem_read32(0x1F8010F4), (1u << 23) | (1u << 21));
}

TEST_F(DmaTest, GpuBlockFromRamCompletesAfterOneCyclePerWord) {
    enable(DMA_GPU);
    for (uint32_t i = 0; i < 6; ++i) mem_write32(0x80003000 + 4 * i, 0xA0 + i);
    start(DMA_GPU, 0x80003000, (2u << 16) | 3, 0x01000201);
    EXPECT_EQ(gp0_words, (std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(gp0_sources.front(), 0x3000u);
    EXPECT_EQ(gp0_sources.back(), 0x3014u);
    EXPECT_EQ(mem_read32(0x1F8010A0), 0x3018u);
    EXPECT_EQ(dma_next_event(), 6u);
    cpu_add_cycles(5);
    EXPECT_NE(chcr(DMA_GPU) & (1u << 24), 0u);
    cpu_add_cycles(1);
    cpu_io_sync();
    EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
}

TEST_F(DmaTest, GpuToRamOnlyInSyncModeOne) {
    enable(DMA_GPU);
    start(DMA_GPU, 0x80004000, (1u << 16) | 4, 0x01000200);
    EXPECT_EQ(mem_read32(0x80004000), 0x1000u);
    EXPECT_EQ(mem_read32(0x8000400C), 0x1003u);
    start(DMA_GPU, 0x80005000, 4, 0x01000000);  // sync 0 to RAM: nothing, completes at once
    EXPECT_EQ(mem_read32(0x80005000), 0u);
    EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
}

TEST_F(DmaTest, LinkedListWalkSendsPacketsAndTimesEachStep) {
    enable(DMA_GPU);
    mem_write32(0x80000100, (2u << 24) | 0x200);
    mem_write32(0x80000104, 0xAAAA);
    mem_write32(0x80000108, 0xBBBB);
    mem_write32(0x80000200, 0x000300);  // empty node
    mem_write32(0x80000300, (1u << 24) | 0xFFFFFF);
    mem_write32(0x80000304, 0xCCCC);
    uint64_t t0 = cpu_cycles_now();
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    EXPECT_EQ(gp0_words, (std::vector<uint32_t>{0xAAAA, 0xBBBB, 0xCCCC}));
    EXPECT_EQ(gp0_sources, (std::vector<uint32_t>{0x104, 0x108, 0x304}));
    EXPECT_EQ(cpu_cycles_now() - t0, 6u);  // the CPU stalls while the list is sent
    EXPECT_EQ(mem_read32(0x1F8010A0), 0xFFFFFFu);
    EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
    EXPECT_EQ(dma_gpu_list_active(), 0);
}

namespace {
// What a list transfer left behind, for comparing two ways of draining it.
struct ListRun {
    std::vector<uint32_t> words, sources;
    uint64_t stall = 0, timer_irqs = 0, passes = 0;
    uint32_t istat = 0, timer_count = 0;
};
}  // namespace

// While the CPU waits for a list, the drain runs from event to event with the
// walk's end read ahead from RAM; one walk step per pass (the switch off)
// gives the same words, the same stall and the same timer interrupts.
TEST_F(DmaTest, ListDrainedInSlicesMatchesOneStepPerPass) {
    auto run = [&](const char *slices) {
        ::setenv("PSX_DMA_LIST_SLICES", slices, 1);
        dma_list_slices_reread();
        core_reset_machine(&ctx);
        SetUp();
        enable(DMA_GPU);
        const uint32_t expect_cycles = write_test_list();
        // Root counter 0 on the system clock interrupts at its target, a few
        // times during the walk.
        mem_write32(0x1F801104, 0x0058);  // reset at target, IRQ at target, repeated
        mem_write32(0x1F801108, 250);
        irq_stat = 0;
        ListRun r;
        const uint64_t irqs = tmr_irq_count[0];
        const uint64_t t0 = cpu_cycles_now();
        uint64_t passes0 = 0;
        dma_drain_stats(&passes0, nullptr, nullptr);
        start(DMA_GPU, 0x80020000, 0, 0x01000401);
        r.stall = cpu_cycles_now() - t0;
        EXPECT_EQ(r.stall, expect_cycles);
        EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
        dma_drain_stats(&r.passes, nullptr, nullptr);
        r.passes -= passes0;
        r.words = gp0_words;
        r.sources = gp0_sources;
        r.timer_irqs = tmr_irq_count[0] - irqs;
        r.istat = irq_stat;
        r.timer_count = mem_read32(0x1F801100);
        return r;
    };
    const ListRun sliced = run("1");
    const ListRun stepped = run("0");
    ::unsetenv("PSX_DMA_LIST_SLICES");
    dma_list_slices_reread();
    EXPECT_EQ(sliced.words, stepped.words);
    EXPECT_EQ(sliced.sources, stepped.sources);
    EXPECT_EQ(sliced.stall, stepped.stall);
    EXPECT_GE(sliced.timer_irqs, 5u);
    EXPECT_EQ(sliced.timer_irqs, stepped.timer_irqs);
    EXPECT_EQ(sliced.istat, stepped.istat);
    EXPECT_EQ(sliced.timer_count, stepped.timer_count);
    EXPECT_GT(stepped.passes, 1000u);
    EXPECT_LT(sliced.passes, 2 * sliced.timer_irqs + 4) << "one pass per event, not per step";
}

namespace {
uint32_t cut_header_at = 0;
}  // namespace

// A drain pass asks for the walk's end read ahead several times at one point
// of the walk; the answer kept between those asks must be the one reading
// RAM every time gives, also when the host's frame work rewrites the list
// in the middle of the drain (here it ends the list early).
TEST_F(DmaTest, ReadAheadKeptWithinADrainPassMatchesReadingEveryTime) {
    auto run = [&](bool keep, bool cut) {
        core_reset_machine(&ctx);
        SetUp();
        dma_list_set_read_ahead_memory(keep ? 1 : 0);
        enable(DMA_GPU);
        const uint32_t full_cycles = write_test_list();
        mem_write32(0x1F801104, 0x0058);
        mem_write32(0x1F801108, 250);
        irq_stat = 0;
        // The frame ends about a third of the way through the walk; its
        // work may end the list at node 200.
        cut_header_at = cut ? 0x80020000u - 200u * 0x40u : 0;
        core_services.gpu_vblank = [] {
            if (cut_header_at) mem_write32(cut_header_at, 0x00FFFFFFu);
        };
        tmr_set_frame_cycles(tmr_frame_period - 500);
        ListRun r;
        const uint64_t irqs = tmr_irq_count[0], vblanks = tmr_vblank_count;
        const uint64_t t0 = cpu_cycles_now();
        uint64_t passes0 = 0, read0 = 0, kept0 = 0;
        dma_drain_stats(&passes0, nullptr, nullptr);
        dma_list_read_ahead_counts(&read0, &kept0);
        start(DMA_GPU, 0x80020000, 0, 0x01000401);
        r.stall = cpu_cycles_now() - t0;
        EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
        EXPECT_EQ(tmr_vblank_count, vblanks + 1) << "the frame ended during the drain";
        if (cut) EXPECT_LT(r.stall, full_cycles) << "the cut list ended early";
        else EXPECT_EQ(r.stall, full_cycles);
        dma_drain_stats(&r.passes, nullptr, nullptr);
        r.passes -= passes0;
        uint64_t read = 0, kept = 0;
        dma_list_read_ahead_counts(&read, &kept);
        if (keep) EXPECT_GT(kept - kept0, read - read0) << "most asks answered from the kept read";
        else EXPECT_EQ(kept - kept0, 0u);
        r.words = gp0_words;
        r.sources = gp0_sources;
        r.timer_irqs = tmr_irq_count[0] - irqs;
        r.istat = irq_stat;
        r.timer_count = mem_read32(0x1F801100);
        return r;
    };
    for (bool cut : {false, true}) {
        const ListRun kept = run(true, cut);
        const ListRun read = run(false, cut);
        EXPECT_EQ(kept.words, read.words) << "cut " << cut;
        EXPECT_EQ(kept.sources, read.sources) << "cut " << cut;
        EXPECT_EQ(kept.stall, read.stall) << "cut " << cut;
        EXPECT_EQ(kept.passes, read.passes) << "cut " << cut;
        EXPECT_GE(kept.timer_irqs, 4u) << "cut " << cut;
        EXPECT_EQ(kept.timer_irqs, read.timer_irqs) << "cut " << cut;
        EXPECT_EQ(kept.istat, read.istat) << "cut " << cut;
        EXPECT_EQ(kept.timer_count, read.timer_count) << "cut " << cut;
    }
    cut_header_at = 0;
    dma_list_set_read_ahead_memory(1);
}

// The walk's end read ahead counts the same cycles as the walk, from any
// point of it, and stops at the horizon.
TEST_F(DmaTest, ListCyclesToEndFromEveryStep) {
    mem_write32(0x80000100, (3u << 24) | 0x200);
    mem_write32(0x80000200, 0x000300);
    mem_write32(0x80000300, (2u << 24) | 0xFFFFFF);
    DmaListWalk w;
    dma_list_start(&w, 0x100, DMA_LIST_NODE_LIMIT);
    const uint32_t total = dma_list_cycles_to_end(&w, CLOCK_MAX_DEADLINE);
    EXPECT_EQ(total, 4u + 1u + 3u);
    EXPECT_EQ(dma_list_cycles_to_end(&w, 3), 3u);
    struct NoOps {
        static void header(void *, uint32_t, uint32_t) {}
        static int begin(void *, uint32_t, uint32_t) { return 1; }
        static void word(void *, uint32_t, uint32_t) {}
        static void done(void *, int) {}
    };
    const DmaListOps ops = {mem_dma_word_offset, mem_read32, NoOps::header, NoOps::begin, NoOps::word, NoOps::done};
    for (uint32_t elapsed = 1; elapsed < total; ++elapsed) {
        dma_list_step(&w, 1, &ops, nullptr);
        ASSERT_EQ(w.active, 1) << elapsed;
        EXPECT_EQ(dma_list_cycles_to_end(&w, CLOCK_MAX_DEADLINE), total - elapsed) << elapsed;
    }
    dma_list_step(&w, 1, &ops, nullptr);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(dma_list_cycles_to_end(&w, CLOCK_MAX_DEADLINE), CLOCK_NO_EVENT);
    // A list that never ends stops at its node limit.
    mem_write32(0x80000400, 0x000400);
    dma_list_start(&w, 0x400, 10);
    EXPECT_EQ(dma_list_cycles_to_end(&w, CLOCK_MAX_DEADLINE), 1u + 10u);
}

namespace {
// Everything a list walk did, in order: each callback with the step it came
// in, and the walk's state after every step.
std::vector<std::vector<uint32_t>> walk_log;
uint32_t walk_step_no = 0;
void log_event(uint32_t kind, uint32_t a, uint32_t v) { walk_log.push_back({walk_step_no, kind, a, v}); }
struct LogOps {
    static void header(void *, uint32_t a, uint32_t h) { log_event(1, a, h); }
    static int begin(void *, uint32_t a, uint32_t n) {
        log_event(2, a, n);
        return (a >> 2) % 5 != 0;  // some packets are not sent
    }
    static void word(void *, uint32_t a, uint32_t v) { log_event(3, a, v); }
    static void done(void *, int error) { log_event(4, uint32_t(error), 0); }
};
void log_walk_state(const DmaListWalk &w) {
    walk_log.push_back({walk_step_no, 9, w.active, w.phase, w.send, w.error, w.current, w.next, w.packet_words,
                        w.words_sent, w.wait, w.nodes, w.total_words, w.packets});
}
}  // namespace

// A step sends the packet words its cycles reach in one run; one word per
// turn of the step loop, and the GPU list's callbacks through the table
// rather than called directly, must give the same calls in the same steps
// and the same walk state after every step, for steps of every length.
TEST_F(DmaTest, PacketWordRunsMatchOneWordAtATimeForEveryStepLength) {
    // 160 nodes of 0..17 words (every sixth empty), scattered through RAM.
    auto build = [] {
        uint32_t addr = 0x80040000;
        for (uint32_t n = 0; n < 160; ++n) {
            const uint32_t words = n % 6 == 2 ? 0 : (n * 7) % 18;
            const uint32_t next_addr = 0x80040000u + ((n + 1) * 0x2A4u) % 0x30000u;
            const uint32_t next = n == 159 ? 0xFFFFFFu : (next_addr & 0xFFFFFF);
            mem_write32(addr, (words << 24) | next);
            for (uint32_t k = 0; k < words; ++k) mem_write32(addr + 4 + 4 * k, (n << 16) | k | 0x8000);
            addr = next_addr;
        }
    };
    core_services.ws_packet_header_check = [](uint32_t a, uint32_t h) { log_event(1, a, h); };
    core_services.ws_packet_begin = [](uint32_t a, uint32_t n) { log_event(2, a, n); };
    core_services.gpu_set_packet_source = [](uint32_t a) { log_event(5, a, 0); };
    core_services.gpu_gp0_port_write = [](uint32_t v) { log_event(3, 0, v); };
    const DmaListOps logged = {mem_dma_word_offset, mem_read32, LogOps::header, LogOps::begin, LogOps::word,
                               LogOps::done};
    const DmaListOps gpu_by_table = dma_gpu_list_ops;
    // Steps of 1..40 cycles, now and then a long one, from a fixed sequence.
    auto walk = [&](const DmaListOps *ops, bool runs, uint32_t limit) {
        walk_log.clear();
        walk_step_no = 0;
        dma_reset();
        enable(DMA_GPU);
        build();
        dma_list_set_word_runs(runs ? 1 : 0);
        DmaListWalk w;
        dma_list_start(&w, 0x40000, limit);
        uint32_t seed = 12345;
        while (w.active && walk_step_no < 100000) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t r = (seed >> 16) % 64;
            const uint32_t cycles = r < 40 ? r + 1 : (r < 60 ? 1 : 200 + r);
            ++walk_step_no;
            dma_list_step(&w, cycles, ops, nullptr);
            log_walk_state(w);
        }
        dma_list_set_word_runs(1);
        return walk_log;
    };
    for (uint32_t limit : {uint32_t(DMA_LIST_NODE_LIMIT), 90u}) {
        const auto logged_runs = walk(&logged, true, limit);
        const auto logged_single = walk(&logged, false, limit);
        ASSERT_GT(logged_runs.size(), 500u);
        ASSERT_EQ(logged_runs.back()[1], 9u);
        EXPECT_EQ(logged_runs.back()[2], 0u) << "the walk ended";
        EXPECT_EQ(logged_runs.back()[5], limit == 90u ? 1u : 0u) << "error at the node limit only";
        EXPECT_TRUE(logged_runs == logged_single) << "word runs differ from single words, node limit " << limit;
        const auto gpu_runs = walk(&dma_gpu_list_ops, true, limit);
        const auto gpu_single = walk(&dma_gpu_list_ops, false, limit);
        const auto gpu_table = walk(&gpu_by_table, false, limit);
        ASSERT_GT(gpu_runs.size(), 500u);
        EXPECT_TRUE(gpu_runs == gpu_single) << "GPU list: word runs differ from single words, node limit " << limit;
        EXPECT_TRUE(gpu_runs == gpu_table) << "GPU list: direct calls differ from the table's, node limit " << limit;
    }
}

// The GPU list's words read straight from RAM in a run must be the ones
// the walk's own translation finds, also for packets that end exactly at the
// end of RAM or run past it into its start (the mirror), and under a debug
// read watch (full reads).
TEST_F(DmaTest, PacketWordRunsAtTheEndOfRamMatchTheTablesReads) {
    const uint32_t end = mem_ram_size();
    ASSERT_GE(end, 0x200000u);
    core_services.ws_packet_header_check = [](uint32_t a, uint32_t h) { log_event(1, a, h); };
    core_services.ws_packet_begin = [](uint32_t a, uint32_t n) { log_event(2, a, n); };
    core_services.gpu_set_packet_source = [](uint32_t a) { log_event(5, a, 0); };
    core_services.gpu_gp0_port_write = [](uint32_t v) { log_event(3, 0, v); };
    core_services.dbg_read_watch_note = [](uint32_t o, uint32_t v) { log_event(6, o, v); };
    const DmaListOps gpu_by_table = dma_gpu_list_ops;
    // Node A: 7 words ending exactly at the end of RAM; node B: 12 words
    // from 16 bytes before the end, the last eight in the mirror at 0; node C
    // at 0x100 ends the list.
    const uint32_t a = end - 32, b = end - 16 - 4;
    auto put = [](uint32_t off, uint32_t v) { mem_raw_write32(0x80000000u | off, v); };
    auto build = [&] {
        put(a, (7u << 24) | 0x1000);
        for (uint32_t k = 0; k < 7; ++k) put(a + 4 + 4 * k, 0xA000 + k);
        put(0x1000, (0u << 24) | (b & 0xFFFFFF));
        put(b, (12u << 24) | 0x100);
        for (uint32_t k = 0; k < 12; ++k) put((b + 4 + 4 * k) & (end - 1), 0xB000 + k);
        put(0x100, (2u << 24) | 0xFFFFFF);
        put(0x104, 0xC000);
        put(0x108, 0xC001);
    };
    auto walk = [&](const DmaListOps *ops, uint32_t cycles, bool watch) {
        walk_log.clear();
        walk_step_no = 0;
        dma_reset();
        build();
        mem_read_watch_active = watch ? 1 : 0;
        DmaListWalk w;
        dma_list_start(&w, a, DMA_LIST_NODE_LIMIT);
        while (w.active && walk_step_no < 1000) {
            ++walk_step_no;
            dma_list_step(&w, cycles, ops, nullptr);
            log_walk_state(w);
        }
        mem_read_watch_active = 0;
        return walk_log;
    };
    for (bool watch : {false, true})
        for (uint32_t cycles : {1u, 3u, 5u, 40u}) {
            const auto direct = walk(&dma_gpu_list_ops, cycles, watch);
            const auto table = walk(&gpu_by_table, cycles, watch);
            ASSERT_FALSE(direct.empty());
            EXPECT_EQ(direct.back()[2], 0u) << "the walk ended";
            size_t words = 0;
            for (const auto &e : direct) words += e[1] == 3;
            EXPECT_EQ(words, 7u + 12u + 2u);
            size_t watched = 0;
            for (const auto &e : direct) watched += e[1] == 6;
            EXPECT_EQ(watched, watch ? 4u + 7u + 12u + 2u : 0u) << "every header and word read under the watch";
            EXPECT_TRUE(direct == table) << "steps of " << cycles << " cycles, read watch " << watch;
        }
}

TEST_F(DmaTest, ListEndingAtItsFirstHeader) {
    enable(DMA_GPU);
    mem_write32(0x80000100, 0x00FFFFFF);
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    EXPECT_TRUE(gp0_words.empty());
    EXPECT_EQ(mem_read32(0x1F8010A0), 0xFFFFFFu);
    EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
}

TEST_F(DmaTest, EndlessListStopsAtTheNodeLimitWithError) {
    enable(DMA_GPU);
    mem_write32(0x80001000, 0x001000);  // a node that points at itself
    start(DMA_GPU, 0x80001000, 0, 0x01000401);
    EXPECT_EQ(chcr(DMA_GPU) & (1u << 24), 0u);
    EXPECT_EQ(dma.walk.error, 1);
    EXPECT_EQ(dma.walk.nodes, DMA_LIST_NODE_LIMIT);
    EXPECT_EQ(mem_read32(0x1F8010A0), 0x1000u);
}

TEST_F(DmaTest, SpuTransferCompletes48CyclesPerWord) {
    enable(DMA_SPU);
    for (uint32_t i = 0; i < 16; ++i) mem_write32(0x80006000 + 4 * i, i);
    start(DMA_SPU, 0x80006000, 16, 0x01000001);
    EXPECT_EQ(spu_words.size(), 16u);
    EXPECT_EQ(spu_words[15], 15u);
    EXPECT_EQ(mem_read32(0x1F8010C0), 0x6040u);
    cpu_add_cycles(767);
    cpu_io_sync();
    EXPECT_NE(chcr(DMA_SPU) & (1u << 24), 0u);
    cpu_add_cycles(1);
    cpu_io_sync();
    EXPECT_EQ(chcr(DMA_SPU) & (1u << 24), 0u);
    // From the SPU into RAM.
    start(DMA_SPU, 0x80007000, (2u << 16) | 2, 0x01000200);
    EXPECT_EQ(mem_read32(0x80007000), 0x1000u);
    EXPECT_EQ(mem_read32(0x8000700C), 0x1003u);
}

TEST_F(DmaTest, CdromTransferMovesOneWordPerCycleOfCredit) {
    enable(DMA_CDROM);
    for (uint32_t i = 0; i < 8; ++i) cd_fifo.push_back(0xC0DE0000 + i);
    start(DMA_CDROM, 0x80008000, 8, 0x11000000);
    EXPECT_EQ(dma_cdrom_busy(), 1);
    cpu_add_cycles(3);
    cpu_io_sync();
    EXPECT_EQ(mem_read32(0x80008008), 0xC0DE0002u);
    EXPECT_EQ(mem_read32(0x8000800C), 0u);
    cpu_add_cycles(5);
    cpu_io_sync();
    EXPECT_EQ(mem_read32(0x8000801C), 0xC0DE0007u);
    EXPECT_EQ(chcr(DMA_CDROM) & (1u << 24), 0u);
    EXPECT_EQ(dma_cdrom_busy(), 0);
    // From RAM is refused without completion.
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 19));
    start(DMA_CDROM, 0x80008000, 8, 0x11000001);
    EXPECT_EQ(chcr(DMA_CDROM) & 0x11000000u, 0u);
    EXPECT_EQ(mem_read32(0x1F8010F4) & (1u << 27), 0u);
}

// A CD-ROM transfer of several drive loads runs in one step up to the
// drive's last ready word or the transfer's end, not a scheduler pass per
// cycle: every device read in between sees what a pass per cycle gives
// (the words in RAM, MADR, the busy bit, the completion and timer
// interrupts, the timer's count).
TEST_F(DmaTest, CdromTransferInSlicesMatchesOnePassPerCycle) {
    struct Seen {
        std::vector<uint32_t> reads;  // MADR, CHCR, I_STAT, timer, the word before MADR, at each look
        uint64_t passes;
        uint64_t refills;
    };
    // The drive: a load of 100 words arrives every 300 cycles (its own
    // event); the channel's empty FIFO takes the next arrived load when the
    // channel next asks, as the drive's refill does, and waits without one.
    static uint32_t fifo_left, loads_taken;
    static uint64_t passes, refills, drive_clock;
    auto run = [&](const char *slices) {
        ::setenv("PSX_CD_DMA_SLICES", slices, 1);
        dma_list_slices_reread();
        core_reset_machine(&ctx);
        SetUp();
        for (uint32_t i = 0; i < 1000; ++i) cd_fifo.push_back(0x5EC00000u + i * 3);
        fifo_left = loads_taken = 0;
        passes = refills = drive_clock = 0;
        core_services.cdrom_dma_ready = [] {
            const uint64_t arrived = std::min<uint64_t>(10, 1 + drive_clock / 300);
            if (fifo_left == 0 && loads_taken < arrived) {
                fifo_left = 100;
                ++loads_taken;
                ++refills;
            }
            return fifo_left > 0;
        };
        core_services.cdrom_dma_read_word = [] {
            --fifo_left;
            return cd_fifo[cd_pos++];
        };
        core_services.cdrom_dma_words_ready = [] { return fifo_left; };
        core_services.cdrom_advance = [](uint32_t n) {
            drive_clock += n;
            ++passes;
        };
        core_services.cdrom_cycles_to_event = [](uint32_t) {
            return drive_clock < 2700 ? static_cast<uint32_t>(300 - drive_clock % 300) : CLOCK_NO_EVENT;
        };
        enable(DMA_CDROM);
        mem_write32(0x1F8010F4, (1u << 23) | (1u << 19));  // completion interrupt of channel 3
        mem_write32(0x1F801104, 0x0058);                    // root counter 0: IRQ at target, repeated
        mem_write32(0x1F801108, 170);
        irq_stat = 0;
        start(DMA_CDROM, 0x80040000, 1000, 0x11000000);
        Seen s;
        // Looks at uneven distances, some shorter than a drive load, some longer.
        static constexpr uint32_t kGaps[] = {1, 7, 3, 41, 13, 2, 150, 5, 97, 11, 230, 1, 1, 64};
        for (uint32_t k = 0; k < 70; ++k) {
            cpu_add_cycles(kGaps[k % 14]);
            cpu_io_sync();
            const uint32_t madr = dma_reg_read(0x1F8010B0);
            s.reads.push_back(madr);
            s.reads.push_back(chcr(DMA_CDROM));
            s.reads.push_back(irq_stat);
            s.reads.push_back(mem_read32(0x1F801100));
            s.reads.push_back(mem_raw_read32((madr - 4) & 0x1FFFFC));
        }
        s.passes = passes;
        s.refills = refills;
        return s;
    };
    const Seen sliced = run("1");
    const Seen stepped = run("0");
    ::unsetenv("PSX_CD_DMA_SLICES");
    dma_list_slices_reread();
    ASSERT_EQ(sliced.reads.size(), stepped.reads.size());
    for (size_t i = 0; i < sliced.reads.size(); ++i)
        EXPECT_EQ(sliced.reads[i], stepped.reads[i]) << "look " << i / 5 << " value " << i % 5;
    EXPECT_EQ(mem_raw_read32(0x40000 + 4 * 999), 0x5EC00000u + 999 * 3) << "the whole transfer landed";
    EXPECT_EQ(stepped.reads[stepped.reads.size() - 4] & (1u << 24), 0u) << "and completed";
    EXPECT_NE(stepped.reads[stepped.reads.size() - 3] & 8u, 0u) << "with its interrupt";
    EXPECT_NE(stepped.reads[stepped.reads.size() - 3] & 0x10u, 0u) << "the timer interrupted too";
    EXPECT_EQ(sliced.refills, stepped.refills);
    EXPECT_GE(stepped.passes, 1000u);
    EXPECT_LT(sliced.passes, stepped.passes / 4) << "a pass per look and per event, not per word";
}

TEST_F(DmaTest, MdecChannelsArePacedByTheirWordCost) {
    enable(DMA_MDEC_IN);
    enable(DMA_MDEC_OUT);
    start(DMA_MDEC_IN, 0x80009000, (1u << 16) | 32, 0x01000201);
    cpu_add_cycles(31);
    cpu_io_sync();
    EXPECT_EQ(mdec_in_words, 0u);  // waits for a 32-word burst
    cpu_add_cycles(1);
    cpu_io_sync();
    EXPECT_EQ(mdec_in_words, 32u);
    EXPECT_EQ(mdec_done, 32u);
    EXPECT_EQ(chcr(DMA_MDEC_IN) & (1u << 24), 0u);

    start(DMA_MDEC_OUT, 0x8000A000, (1u << 16) | 32, 0x01000200);
    cpu_add_cycles(32 * 14 - 1);
    cpu_io_sync();
    EXPECT_EQ(mdec_out_counter, 0u);
    cpu_add_cycles(1);
    cpu_io_sync();
    EXPECT_EQ(mdec_out_counter, 32u);
    EXPECT_EQ(mem_read32(0x8000A07C), 31u);
    EXPECT_EQ(chcr(DMA_MDEC_OUT) & (1u << 24), 0u);

    // Wrong direction completes at once on the next step.
    start(DMA_MDEC_IN, 0x80009000, 16, 0x01000000);
    cpu_add_cycles(1);
    cpu_io_sync();
    EXPECT_EQ(chcr(DMA_MDEC_IN) & (1u << 24), 0u);
}

TEST_F(DmaTest, ExpansionChannelStoresZeroesAndCompletes) {
    enable(DMA_PIO);
    mem_write32(0x8000B000, 0x1234);
    mem_write32(0x8000B004, 0x5678);
    start(DMA_PIO, 0x8000B000, 2, 0x01000000);
    EXPECT_EQ(mem_read32(0x8000B000), 0u);
    EXPECT_EQ(mem_read32(0x8000B004), 0u);
    EXPECT_EQ(chcr(DMA_PIO) & (1u << 24), 0u);
}

TEST_F(DmaTest, StopWithoutCompletionFlag) {
    enable(DMA_SPU);
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 20));
    start(DMA_SPU, 0x80006000, 4, 0x01000001);
    mem_write32(0x1F8010C8, 0x00000001);  // bit 24 cleared
    cpu_add_cycles(1000);
    cpu_io_sync();
    EXPECT_EQ(mem_read32(0x1F8010F4) & 0x7F000000u, 0u);
    EXPECT_EQ(irq_stat & 8, 0u);
    // A write that does not cover bits 24-31 does not start anything.
    mem_write16(0x1F8010C8, 0x0001);
    EXPECT_TRUE(spu_words.size() == 4u);
}

TEST_F(DmaTest, NarrowRegisterWritesMergeLanes) {
    mem_write32(0x1F801080, 0x11223344);
    mem_write8(0x1F801081, 0xAA);
    mem_write16(0x1F801082, 0xBBCC);
    EXPECT_EQ(mem_read32(0x1F801080), 0xBBCCAA44u);
    EXPECT_EQ(mem_read8(0x1F801083), 0xBBu);
    EXPECT_EQ(mem_read16(0x1F801082), 0xBBCCu);
}

TEST_F(DmaTest, StateBlockRoundTripAndRejections) {
    enable(DMA_GPU);
    mem_write32(0x80001000, 0x001000);
    mem_write32(0x1F8010A0, 0x80001000);
    dma_list_start(&dma.walk, 0x1000, DMA_LIST_NODE_LIMIT);
    dma.pending[4] = {1, 16, 700};
    uint8_t block[DMA_STATE_SIZE];
    dma_state_save(block);
    dma_reset();
    EXPECT_EQ(dma_state_load(block, DMA_STATE_SIZE - 1), 0);
    ASSERT_EQ(dma_state_load(block, DMA_STATE_SIZE), 1);
    EXPECT_EQ(dma.walk.active, 1);
    EXPECT_EQ(dma.walk.packets, 0xFFFFFFFFu);
    EXPECT_EQ(dma.pending[4].cycles_left, 700u);
    EXPECT_EQ(mem_read32(0x1F8010A0), 0x80001000u);
    uint8_t bad[DMA_STATE_SIZE];
    std::memcpy(bad, block, sizeof bad);
    bad[147] = 4;  // walk phase 4
    EXPECT_EQ(dma_state_load(bad, sizeof bad), 0);
    std::memcpy(bad, block, sizeof bad);
    bad[146 + 4 + 16] = 5;  // words sent above packet words (0)
    EXPECT_EQ(dma_state_load(bad, sizeof bad), 0);
}

TEST(DmaDeathTest, OversizedBlockGoesThroughTheFatalPath) {
    CpuContext ctx{};
    core_reset_machine(&ctx);
    mem_write32(0x1F8010F0, 0x07654321 | (8u << 16));
    mem_write32(0x1F8010C0, 0x80000000);
    mem_write32(0x1F8010C4, (0x10u << 16) | 0x8001);
    EXPECT_EXIT(mem_write32(0x1F8010C8, 0x01000201), ::testing::ExitedWithCode(1),
                "FATAL: DMA ch4 insane transfer length 0x80010 words \\(MADR=0x80000000 BCR=0x00108001 CHCR=0x01000201\\)");
}

TEST_F(DmaTest, RegisterTraceAndCdromReadLog) {
    enable(DMA_OTC);
    mem_write32(0x1F8010F4, (1u << 23) | (1u << 22));
    start(DMA_OTC, 0x80001008, 3, 0x11000002);
    ASSERT_EQ(dma_trace_total(), 3u);  // DICR write, start, completion
    EXPECT_EQ(dma_trace_get(0)->kind, 87);
    EXPECT_EQ(dma_trace_get(1)->kind, 83);
    EXPECT_EQ(dma_trace_get(1)->channel, 6);
    EXPECT_EQ(dma_trace_get(1)->value, 3u);
    const DmaTraceRecord *done = dma_trace_get(2);
    EXPECT_EQ(done->kind, 67);
    EXPECT_EQ(done->dicr_after & (1u << 30), 1u << 30);
    EXPECT_EQ(done->dicr_before & (1u << 30), 0u);
    // The completion raised the DMA interrupt (I_STAT bit 3): only the
    // "after" value shows it.
    EXPECT_EQ(done->istat_before & 0x8u, 0u);
    EXPECT_EQ(done->istat_after & 0x8u, 0x8u);
    EXPECT_EQ(dma_trace_get(3), nullptr);

    core_services.cdrom_last_read_lba = [] { return 150; };
    enable(DMA_CDROM);
    for (uint32_t i = 0; i < 4; ++i) cd_fifo.push_back(i);
    start(DMA_CDROM, 0x80010000, 4, 0x11000000);
    cpu_add_cycles(4);
    cpu_io_sync();
    ASSERT_EQ(dma_cdrom_read_log_count(), 1u);
    EXPECT_EQ(dma_cdrom_read_log(0)->lba, 150);
    EXPECT_EQ(dma_cdrom_read_log(0)->address, 0x10000u);
    EXPECT_EQ(dma_cdrom_read_log(0)->length, 16u);
}

TEST_F(DmaTest, WalkAndCdromHistories) {
    enable(DMA_GPU);
    mem_write32(0x80000100, (1u << 24) | 0xFFFFFF);
    mem_write32(0x80000104, 0x1111);
    uint64_t t0 = cpu_cycles_now();
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    DmaWalkRecord walks[DMA_WALK_HISTORY];
    ASSERT_EQ(dma_walk_history(walks), 1u);
    EXPECT_EQ(walks[0].start, 0x100u);
    EXPECT_EQ(walks[0].nodes, 1u);
    EXPECT_EQ(walks[0].words, 2u);
    EXPECT_EQ(walks[0].start_cycle, t0);
    EXPECT_EQ(walks[0].end_cycle, cpu_cycles_now());
    uint64_t passes = 0;
    dma_drain_stats(&passes, nullptr, nullptr);
    EXPECT_GT(passes, 0u);

    enable(DMA_CDROM);
    for (uint32_t i = 0; i < 2; ++i) cd_fifo.push_back(i);
    start(DMA_CDROM, 0x80010000, 8, 0x11000000);
    cpu_add_cycles(4);
    cpu_io_sync();  // the drive ran dry after two words
    mem_write32(0x1F8010B8, 0);  // stopped by the guest
    ASSERT_EQ(dma_cdrom_history_count(), 1u);
    const DmaCdromHistory *h = dma_cdrom_history_get(0);
    EXPECT_EQ(h->words, 8u);
    EXPECT_EQ(h->moved, 2u);
    EXPECT_EQ(h->stopped, 1);
    EXPECT_NE(h->end_cycle, 0u);
}

// Each wait of the CPU for a GPU list is one hold: its guest cycles, the
// words moved, the drain passes, the store that started it and the list.
TEST_F(DmaTest, AListTransferIsRecordedAsOneHold) {
    DmaHoldStats before{};
    dma_hold_stats_get(&before, nullptr);
    enable(DMA_GPU);
    mem_write32(0x80000200, (2u << 24) | 0x000300);
    mem_write32(0x80000204, 0x1111);
    mem_write32(0x80000208, 0x2222);
    mem_write32(0x80000300, (1u << 24) | 0xFFFFFF);
    mem_write32(0x8000030C - 8, 0x3333);
    last_store_pc = 0x80012340u;
    host_frame_counter = 77;
    const uint64_t t0 = cpu_cycles_now();
    start(DMA_GPU, 0x80000200, 0, 0x01000401);
    const uint64_t held = cpu_cycles_now() - t0;
    DmaHoldStats after{};
    const DmaHoldRecord *ring = nullptr;
    dma_hold_stats_get(&after, &ring);
    ASSERT_EQ(after.count, before.count + 1);
    ASSERT_NE(ring, nullptr);
    const DmaHoldRecord *r = dma_hold_get(after.count - 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->seq, after.count - 1);
    EXPECT_EQ(r->held_cycles, held);
    EXPECT_GT(r->held_cycles, 0u);
    EXPECT_EQ(r->words, 5u) << "two headers and three data words";
    EXPECT_GE(r->steps, 1u);
    EXPECT_EQ(r->kick_pc, 0x80012340u);
    EXPECT_EQ(r->madr, 0x80000200u);
    EXPECT_EQ(r->frame, 77u);
    EXPECT_EQ(r->in_exc, 0u);
    EXPECT_EQ(r->still_active, 0u);
    EXPECT_EQ(after.held_cycles - before.held_cycles, held);
    EXPECT_EQ(after.words - before.words, 5u);
    EXPECT_EQ(after.exc_count, before.exc_count);
    EXPECT_EQ(dma_hold_get(after.count), nullptr);
    host_frame_counter = 0;
}

// The ordering-table walk statistics: a walk that reaches the list's end
// completes; a start while a walk runs is dropped; a CHCR write that stops a
// running walk is a cancel with the store's pc, the value, the walk's size
// and the guest's CHCR reads during it. A walk stays running here because it
// starts while the scheduler steps devices (no CPU wait is drained then).
TEST_F(DmaTest, OrderingTableWalksCountStartsCompletesAndCancels) {
    enable(DMA_GPU);
    mem_write32(0x80000100, (2u << 24) | 0x000200);
    mem_write32(0x80000104, 0x1111);
    mem_write32(0x80000108, 0x2222);
    mem_write32(0x80000200, (1u << 24) | 0xFFFFFF);
    mem_write32(0x80000204, 0x3333);
    last_store_pc = 0x80011110u;
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    DmaGpuOtStats o{};
    dma_get_gpu_ot_stats(&o);
    EXPECT_EQ(o.starts, 1u);
    EXPECT_EQ(o.completes, 1u);
    EXPECT_EQ(o.cancels, 0u);
    EXPECT_EQ(o.nodes_last, 2u);
    EXPECT_EQ(o.words_last, 5u) << "two headers and three data words";
    EXPECT_GT(o.cycles_last, 0u);
    EXPECT_EQ(o.active, 0u);
    EXPECT_EQ(o.initiator_pc, 0x80011110u);

    cpu_events_running = true;
    last_store_pc = 0x80022220u;
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    ASSERT_EQ(dma_gpu_list_active(), 1);
    EXPECT_EQ(dma_channel_progress(DMA_GPU).remaining_words, 0u) << "a list's length is not known ahead";
    reg(DMA_GPU, 8, 0x01000401);  // started again while running: dropped
    for (int i = 0; i < 3; ++i) (void)chcr(DMA_GPU);
    last_store_pc = 0x80033330u;
    reg(DMA_GPU, 8, 0x00000401);  // the guest stops the walk
    cpu_events_running = false;
    dma_get_gpu_ot_stats(&o);
    EXPECT_EQ(o.starts, 2u);
    EXPECT_EQ(o.starts_dropped, 1u);
    EXPECT_EQ(o.completes, 1u);
    EXPECT_EQ(o.cancels, 1u);
    EXPECT_EQ(o.active, 0u);
    EXPECT_EQ(o.initiator_pc, 0x80022220u);
    EXPECT_EQ(o.chcr_reads_in_walk, 3u);
    EXPECT_GE(o.chcr_reads, 3u);
    ASSERT_EQ(o.cancel_count, 1u);
    EXPECT_EQ(o.cancel_ring[0].pc, 0x80033330u);
    EXPECT_EQ(o.cancel_ring[0].chcr, 0x00000401u);
    EXPECT_EQ(o.cancel_ring[0].polls, 3u);
    EXPECT_EQ(o.nodes_max, 2u);
    dma_reset();
    dma_get_gpu_ot_stats(&o);
    EXPECT_EQ(o.starts, 0u) << "a reset forgets the statistics";
    EXPECT_EQ(o.cancel_count, 0u);
}

// The paced channels report the words they still owe and their cycle credit.
TEST_F(DmaTest, PacedChannelsReportWhatTheyStillOwe) {
    enable(DMA_CDROM);
    for (uint32_t i = 0; i < 2; ++i) cd_fifo.push_back(i);
    start(DMA_CDROM, 0x80010000, 6, 0x11000000);
    cpu_add_cycles(2);
    cpu_io_sync();
    const DmaChannelProgress p = dma_channel_progress(DMA_CDROM);
    EXPECT_EQ(p.remaining_words, 4u) << "two of six words moved";
    EXPECT_EQ(dma_channel_progress(DMA_SPU).remaining_words, 0u) << "an idle channel owes nothing";
    EXPECT_EQ(dma_channel_progress(7).remaining_words, 0u);
}

// A reset forgets every record of the transfers before it: the counters, the
// register trace, the CD-ROM read log and history, the list walks and holds.
TEST_F(DmaTest, ResetForgetsTheRecordsOfEarlierTransfers) {
    core_services.cdrom_last_read_lba = [] { return 150; };
    enable(DMA_GPU);
    mem_write32(0x80000100, (1u << 24) | 0xFFFFFF);
    mem_write32(0x80000104, 0x1111);
    start(DMA_GPU, 0x80000100, 0, 0x01000401);
    enable(DMA_CDROM);
    for (uint32_t i = 0; i < 4; ++i) cd_fifo.push_back(i);
    start(DMA_CDROM, 0x80010000, 4, 0x11000000);
    cpu_add_cycles(4);
    cpu_io_sync();
    DmaStats stats{};
    dma_stats_get(&stats);
    DmaHoldStats holds{};
    dma_hold_stats_get(&holds, nullptr);
    DmaWalkRecord walks[DMA_WALK_HISTORY];
    ASSERT_GT(dma_trace_total(), 0u);
    ASSERT_EQ(dma_cdrom_read_log_count(), 1u);
    ASSERT_EQ(dma_cdrom_history_count(), 1u);
    ASSERT_EQ(dma_walk_history(walks), 1u);
    ASSERT_GT(stats.walks, 0u);
    ASSERT_GT(stats.starts[DMA_CDROM], 0u);
    ASSERT_GT(holds.count, 0u);

    dma_reset();
    dma_stats_get(&stats);
    dma_hold_stats_get(&holds, nullptr);
    uint64_t passes = 1, cycles = 1, host_ns = 1;
    dma_drain_stats(&passes, &cycles, &host_ns);
    EXPECT_EQ(dma_trace_total(), 0u);
    EXPECT_EQ(dma_trace_get(0), nullptr);
    EXPECT_EQ(dma_cdrom_read_log_count(), 0u);
    EXPECT_EQ(dma_cdrom_read_log(0), nullptr);
    EXPECT_EQ(dma_cdrom_history_count(), 0u);
    EXPECT_EQ(dma_cdrom_history_get(0), nullptr);
    EXPECT_EQ(dma_walk_history(walks), 0u);
    EXPECT_EQ(stats.walks, 0u);
    EXPECT_EQ(stats.walk_words, 0u);
    for (int ch = 0; ch < 7; ++ch) {
        EXPECT_EQ(stats.starts[ch], 0u) << ch;
        EXPECT_EQ(stats.completions[ch], 0u) << ch;
    }
    EXPECT_EQ(passes, 0u);
    EXPECT_EQ(cycles, 0u);
    EXPECT_EQ(host_ns, 0u);
    EXPECT_EQ(holds.count, 0u);
    EXPECT_EQ(holds.held_cycles, 0u);
    EXPECT_EQ(holds.words, 0u);
    EXPECT_EQ(dma_hold_get(0), nullptr);
}
