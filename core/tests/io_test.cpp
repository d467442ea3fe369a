/*
 * Drives loads and stores at I/O port addresses through the mem_read and mem_write calls of three
 * widths and checks what comes back or which device call results. The devices are lambdas put into
 * core_services: their reads return values built from the address, and their writes append a line
 * of text to dev_log. A test thus sees the address and value a device received after the memory
 * layer has aligned, cut or merged the access. Other tests set registers and cycle counters
 * directly, then check interrupt acknowledge, device synchronisation and the trace rings. The log
 * and counters are shared by the tests, so SetUp empties them first.
 */
#include <string>

#include "core/diag/sio_pc_trace.h"
#include "core/machine/extra_memory.h"
#include "core_fixture.h"

namespace {

// At namespace scope because the service lambdas capture nothing and so can't reach members of the
// fixture.
std::vector<std::string> dev_log;
uint32_t ack_ticks = 0;

// Upper-case digits with no prefix or leading zeros, so 0x08000001 is logged as "8000001".
// Expected strings in the tests have to be written the same way.
std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%X", v);
    return b;
}

class IoTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        dev_log.clear();
        ack_ticks = 0;
        // The result carries the low address byte, so a load shows which address the device was
        // asked for as well as which part of the word was kept. A halfword load at 0x1F80104A
        // gives 0xA0B0C04A, cut to 0xC04A.
        core_services.sio_read = [](uint32_t a) { return 0xA0B0C000u | (a & 0xFF); };
        core_services.sio_write = [](uint32_t a, uint32_t v) { dev_log.push_back("sio " + hex(a) + "=" + hex(v)); };
        core_services.sio_ack_tick = [](uint32_t) { ++ack_ticks; };
        core_services.cdrom_read = [](uint32_t a) { return 0xC0u | (a & 3); };
        core_services.cdrom_write = [](uint32_t a, uint32_t v) { dev_log.push_back("cd " + hex(a) + "=" + hex(v)); };
        core_services.gpu_read_data = [] { return 0x6D6D6D6Du; };
        core_services.gpu_read_status = [] { return 0x1C802000u; };
        core_services.gpu_gp0_port_write = [](uint32_t v) { dev_log.push_back("gp0 " + hex(v)); };
        core_services.gpu_gp1_write = [](uint32_t v) { dev_log.push_back("gp1 " + hex(v)); };
        core_services.gpu_set_packet_source = [](uint32_t s) { dev_log.push_back("src " + hex(s)); };
        core_services.mdec_read_status = [](uint32_t a) { return 0xDEC00000u | (a & 0xFF); };
        core_services.mdec_write = [](uint32_t a, uint32_t v) { dev_log.push_back("mdec " + hex(a) + "=" + hex(v)); };
        core_services.spu_read = [](uint32_t a) { return 0x5000u | (a & 0xFFF); };
        core_services.spu_write = [](uint32_t a, uint32_t v) { dev_log.push_back("spu " + hex(a) + "=" + hex(v)); };
    }
};

}  // namespace

// Each row is one load. Plain registers return the addressed part of the word, while several
// device ports answer at one width and give 0 at another: 0x1F801810 returns data to a word load
// and 0 to a halfword load.
TEST_F(IoTest, LoadsByWidth) {
    // Word 1 of this array is at 0x1F801004, so the halfword at +2 reads 0x1122 and the byte at +1
    // reads 0x33.
    mem_control_regs[1] = 0x11223344;
    mem_ram_size_reg = 0x00000B88;
    irq_stat = 0x205;
    irq_mask = 0x70D;
    tmr_counters[1].target = 0x1234;
    struct Row {
        uint32_t address;
        int width;
        uint32_t value;
    } rows[] = {
        {0x1F801004, 4, 0x11223344}, {0x1F801006, 2, 0x1122}, {0x1F801005, 1, 0x33}, {0x1F80103D, 4, 0},
        {0x1F801044, 4, 0xA0B0C044}, {0x1F80104A, 2, 0xC04A}, {0x1F801045, 1, 0x44}, {0x1F801054, 1, 0},
        {0x1F801058, 2, 0xC058},     {0x1F801060, 4, 0xB88},  {0x1F801062, 2, 0},    {0x1F801061, 1, 0x0B},
        {0x1F801064, 4, 0},          {0x1F801070, 4, 0x205},  {0x1F801071, 1, 0x02}, {0x1F801072, 2, 0},
        {0x1F801074, 4, 0x70D},      {0x1F801075, 1, 0x07},   {0x1F801076, 2, 0},    {0x1F8010F0, 4, 0x07654321},
        {0x1F8010F2, 2, 0x0765},     {0x1F8010F3, 1, 0x07},   {0x1F801118, 4, 0x1234}, {0x1F801118, 2, 0x1234},
        {0x1F801118, 1, 0},          {0x1F801801, 1, 0xC1},   {0x1F801802, 2, 0},    {0x1F801803, 4, 0xC3},
        {0x1F801810, 4, 0x6D6D6D6D}, {0x1F801810, 2, 0},      {0x1F801814, 4, 0x1C802000}, {0x1F801814, 2, 0},
        {0x1F801816, 1, 0},          {0x1F801824, 4, 0xDEC00024}, {0x1F801822, 4, 0},  {0x1F801826, 2, 0xDEC0},
        {0x1F801821, 1, 0x00},       {0x1F801C0A, 2, 0x5C0A}, {0x1F801C0A, 4, 0x5C0A}, {0x1F801C0A, 1, 0},
        {0x1F802041, 4, 0},          {0x1F802000, 2, 0},      {0x1F803000, 4, 0},    {0x1F801830, 4, 0},
    };
    for (const Row &r : rows) {
        uint32_t v = r.width == 1 ? mem_read8(r.address) : r.width == 2 ? mem_read16(r.address) : mem_read32(r.address);
        // The address and width go into the message because all rows fail on this same line.
        EXPECT_EQ(v, r.value) << std::hex << r.address << " w" << r.width;
    }
}

// Stores are cut to their width before the device sees them: byte 0x1FF arrives as FF. A byte
// stored at 0x1F801043 is reported at 0x1F801040, whereas the CD-ROM ports keep their own address.
TEST_F(IoTest, StoresByWidth) {
    struct Row {
        uint32_t address;
        int width;
        uint32_t value;
        const char *logged;  // device call expected, or "" for none
    } rows[] = {
        {0x1F801040, 1, 0x1FF, "sio 1F801040=FF"}, {0x1F801043, 1, 0x12, "sio 1F801040=12"},
        {0x1F80104A, 2, 0x12345, "sio 1F80104A=2345"}, {0x1F801054, 4, 0xABCD, "sio 1F801054=ABCD"},
        {0x1F801802, 1, 0x1F, "cd 1F801802=1F"}, {0x1F801802, 2, 0x1F, ""}, {0x1F801803, 4, 0x77, "cd 1F801803=77"},
        {0x1F801814, 4, 0x08000001, "gp1 8000001"}, {0x1F801814, 2, 1, ""}, {0x1F801810, 1, 1, ""},
        {0x1F801824, 4, 0x80000000, "mdec 1F801824=80000000"}, {0x1F801822, 4, 1, ""},
        {0x1F801C00, 2, 0x3FFF, "spu 1F801C00=3FFF"}, {0x1F801C02, 4, 0x12345, "spu 1F801C02=12345"}, {0x1F801C04, 1, 1, ""},
        {0x1F802041, 4, 1, ""}, {0x1F803FFC, 4, 1, ""},
    };
    for (const Row &r : rows) {
        // Cleared per row, so the size check below counts the calls of this store alone.
        dev_log.clear();
        if (r.width == 1) mem_write8(r.address, r.value);
        else if (r.width == 2) mem_write16(r.address, r.value);
        else mem_write32(r.address, r.value);
        if (*r.logged) {
            // An assertion that ends the test, since the next line indexes the first entry and the
            // log could be empty.
            ASSERT_EQ(dev_log.size(), 1u) << std::hex << r.address;
            EXPECT_EQ(dev_log[0], r.logged);
        } else {
            EXPECT_TRUE(dev_log.empty()) << std::hex << r.address << " " << (dev_log.empty() ? "" : dev_log[0]);
        }
    }
}

// A narrow store replaces its own bytes and keeps the rest of the word: 0x11223344 becomes
// 0x11AA3344 after the byte at +2, then 0x11AABBCC after the halfword at +0.
TEST_F(IoTest, PlainRegistersMergeNarrowStores) {
    mem_write32(0x1F801010, 0x11223344);
    mem_write8(0x1F801012, 0xAA);
    mem_write16(0x1F801010, 0xBBCC);
    EXPECT_EQ(mem_control_regs[4], 0x11AABBCCu);
    mem_write32(0x1F80103E, 0xFFFFFFFF);  // no word there
    EXPECT_EQ(mem_control_regs[15], 0u);
    mem_write32(0x1F801060, 0x00000B88);
    // Byte 3 is the top of the word, so 0x00000B88 becomes 0x12000B88.
    mem_write8(0x1F801063, 0x12);
    EXPECT_EQ(mem_ram_size_reg, 0x12000B88u);
    mem_write32(0x1F801061, 0);  // word store only at 0x1F801060
    EXPECT_EQ(mem_ram_size_reg, 0x12000B88u);
    EXPECT_EQ(mem_ram_mask, 0x1FFFFFu);  // RAM geometry not affected
}

// A 0 bit written to the status register clears that interrupt and a 1 bit keeps it. Bytes outside
// a narrow store must count as ones, or acknowledging one half would drop interrupts in the other.
TEST_F(IoTest, IStatAcknowledgeAtEveryWidth) {
    irq_stat = 0x9;
    uint64_t acks = irq_vblank_ack_count;
    // Bit 0 is the one zero here, so 9 becomes 8 and the vblank acknowledge is counted.
    mem_write32(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(irq_stat, 0x8u);
    EXPECT_EQ(irq_vblank_ack_count, acks + 1);
    irq_stat = 0x7FF;
    mem_write16(0x1F801072, 0xFFFF);  // upper half: no interrupt bits there
    mem_write16(0x1F801072, 0x0000);
    EXPECT_EQ(irq_stat, 0x7FFu);
    // 0xFB lands on bits 8 to 15, where its zero is bit 2 of the byte: 8 + 2 = 10.
    mem_write8(0x1F801071, 0xFB);  // clears bit 10 only
    EXPECT_EQ(irq_stat, 0x3FFu);
    // The low byte is zero, which clears bits 0 to 7 and leaves 0x300. Bit 0 was still set, so
    // this is the second counted vblank acknowledge.
    mem_write16(0x1F801070, 0xFF00);
    EXPECT_EQ(irq_stat, 0x300u);
    EXPECT_EQ(irq_vblank_ack_count, acks + 2);
}

TEST_F(IoTest, IMaskWritesAreTraced) {
    mem_write32(0x1F801074, 0x0000FFFF);
    // The mask keeps 11 bits, one for each interrupt line.
    EXPECT_EQ(irq_mask, 0x7FFu);
    uint32_t index = 0, total = 0;
    const ImaskTraceEntry *ring = irq_mask_trace(&index, &total);
    EXPECT_EQ(total, 1u);
    // The index is the slot for the next entry, so the entry just written is at 0.
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(ring[0].old_mask, 0u);
    EXPECT_EQ(ring[0].new_mask, 0x7FFu);
    EXPECT_EQ(ring[0].width, 32);
    // The enabled flag and the count follow the serial port's bit 7, which went from 0 to 1 with
    // this store.
    EXPECT_EQ(ring[0].enabled, 1);
    EXPECT_EQ(irq_mask_sio_enable_count(), 1u);
    // The high byte becomes 1 and the low byte stays 0xFF, so bit 7 is still set. This store takes
    // ring slot 1, which puts the next one in slot 2.
    mem_write8(0x1F801075, 0x01);
    EXPECT_EQ(irq_mask, 0x1FFu);
    mem_write16(0x1F801074, 0x0005);
    EXPECT_EQ(irq_mask, 0x5u);
    ring = irq_mask_trace(&index, &total);
    // 0x1FF to 0x005 drops bit 7, which counts as a serial disable.
    EXPECT_EQ(ring[2].disabled, 1);
    EXPECT_EQ(ring[2].width, 16);
    EXPECT_EQ(irq_mask_sio_disable_count(), 1u);
    mem_write32(0x1F801076, 0xFFFF);  // no word there
    EXPECT_EQ(irq_mask, 0x5u);
    irq_stat = 4;
    mem_write32(0x1F801074, 4);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x400, 0x400u);
}

// A status load ticks the serial port once whatever its width; a mask load doesn't. During a
// render pass the tick is left out, and loads are answered by gl_render_pass_device_read.
TEST_F(IoTest, IStatLoadTicksTheSerialPortExceptInARenderPass) {
    mem_read32(0x1F801070);
    mem_read16(0x1F801070);
    mem_read8(0x1F801070);
    EXPECT_EQ(ack_ticks, 3u);
    mem_read32(0x1F801074);
    EXPECT_EQ(ack_ticks, 3u);
    gl_render_pass_active = 1;
    mem_read32(0x1F801070);
    EXPECT_EQ(ack_ticks, 3u);
    core_services.gl_render_pass_device_read = [](uint32_t, uint32_t) { return 0; };
    EXPECT_EQ(mem_read32(0x1F801070), 0u);
    // The SPU stub would have returned 0x5C00, so 0 shows that the render-pass hook answered
    // instead.
    EXPECT_EQ(mem_read16(0x1F801C00), 0u);
    // The flag is a global, so it is lowered before the test ends.
    gl_render_pass_active = 0;
}

TEST_F(IoTest, EveryAccessSyncsDevicesAndCounts) {
    // These cycles are only noted as deferred. The first access below has to add them to the cycle
    // counter before it brings the devices up to that counter.
    cpu_add_stall_cycles(5);
    uint64_t n = mem_io_access_count;
    mem_read16(0x1F801100);
    EXPECT_EQ(cpu_deferred_cycles, 0u);
    EXPECT_EQ(cpu_device_cycle, cpu_cycle_counter);
    mem_write8(0x1F801000, 1);
    mem_read32(0x1F801814);
    EXPECT_EQ(mem_io_access_count, n + 3);
}

// Selecting a CD-ROM register bank and reading its status or interrupt
// flags leave the devices where they are while no event can be due; the next
// other access brings them to the same state (root counter 2 counts every
// cycle as if every access had synced). With the schedule changed, or the
// deadline reached, they sync as any other access.
TEST_F(IoTest, CdromBankSelectsAndStatusReadsWaitForNoDeviceWhileNoEventIsDue) {
    const uint32_t c0 = mem_read16(0x1F801120);
    (void)mem_read8(0x1F801800);  // a read that changes nothing: devices at now, a clean deadline placed
    // The steps below advance 73 cycles in total, so a margin of 100 keeps the deadline from being
    // reached by accident.
    ASSERT_GT(cpu_next_event_cycle, cpu_cycle_counter + 100);
    const uint64_t stepped = cpu_device_cycle;
    cpu_cycle_counter += 40;
    cpu_add_stall_cycles(3);  // deferred, folded in by the store as by a sync
    const uint64_t n = mem_io_access_count;
    mem_write8(0x1F801800, 1);
    // The device clock hasn't moved, although the deferred cycles were folded in and the store
    // reached the CD-ROM.
    EXPECT_EQ(cpu_device_cycle, stepped);
    EXPECT_EQ(cpu_deferred_cycles, 0u);
    EXPECT_EQ(mem_io_access_count, n + 1);
    ASSERT_FALSE(dev_log.empty());
    EXPECT_EQ(dev_log.back(), "cd 1F801800=1");
    cpu_cycle_counter += 10;
    EXPECT_EQ(mem_read8(0x1F801803), 0xC3u);
    EXPECT_EQ(mem_read32(0x1F801800), 0xC0u);
    EXPECT_EQ(cpu_device_cycle, stepped);
    EXPECT_EQ(mem_io_access_count, n + 3);
    cpu_cycle_counter += 20;
    // 40 + 3 + 10 + 20 = 73 cycles since the first count was read. The mask allows for the 16-bit
    // counter wrapping in between.
    EXPECT_EQ(mem_read16(0x1F801120), (c0 + 73) & 0xFFFF);
    EXPECT_EQ(cpu_device_cycle, cpu_cycle_counter);

    struct Case {
        const char *what;
        void (*prepare)();
    } cases[] = {
        {"schedule changed", [] { cpu_schedule_mark_dirty(); }},
        {"deadline reached", [] { cpu_cycle_counter = cpu_next_event_cycle; }},
    };
    for (const Case &k : cases) {
        // Round 0 ends in a store and round 1 in a read. Both start with a timer load, which syncs
        // the devices again after the previous round.
        for (int read = 0; read < 2; read++) {
            (void)mem_read16(0x1F801120);
            (void)mem_read8(0x1F801800);
            // Puts the devices behind the CPU; without a gap the check at the end would hold even
            // if no sync took place.
            cpu_cycle_counter += 20;
            k.prepare();
            if (read)
                (void)mem_read8(0x1F801803);
            else
                mem_write8(0x1F801800, 0);
            EXPECT_EQ(cpu_device_cycle, cpu_cycle_counter) << k.what << (read ? ", a read" : ", a store");
        }
    }
}

// The device is given a whole register, so a byte store first reads the current value and replaces
// one byte in it: 0x1234 with 0xAB at +1 gives 0xAB34.
TEST_F(IoTest, ByteStoresMergeThroughTheDeviceRead) {
    tmr_write(0x1F801108, 0x1234);
    mem_write8(0x1F801109, 0xAB);
    EXPECT_EQ(tmr_read(0x1F801108), 0xAB34u);
    mem_write8(0x1F801825, 0x80);
    ASSERT_EQ(dev_log.size(), 1u);
    // The stub reads 0xDEC00024 at the aligned address; byte 1 replaced by 0x80 makes 0xDEC08024.
    EXPECT_EQ(dev_log[0], "mdec 1F801824=DEC08024");
}

TEST_F(IoTest, Gp0StoreNamesItsPacketSource) {
    mem_write32(0x1F801810, 0xE1000000);
    ASSERT_EQ(dev_log.size(), 2u);
    // With no known store site the port's own address is named as the source, and it is set before
    // the word is sent.
    EXPECT_EQ(dev_log[0], "src 1F801810");
    EXPECT_EQ(dev_log[1], "gp0 E1000000");
    // The shell's packet store, with its code intact, names the word in RAM.
    guest_layout.bios_store_guards = 1;
    guest_layout.gp0_shell_site_enabled = 1;
    const GuestStoreSite site = guest_layout.gp0_shell_site;
    // Copies the four bytes of the store instruction from the BIOS image to its place in RAM, so
    // that the two match when the site is compared. The masks turn the addresses into offsets
    // within 2 MB of RAM and 512 KB of ROM.
    for (int i = 0; i < 4; ++i) mem_ram[(site.pc & 0x1FFFFF) + i] = mem_bios_rom[(site.rom & 0x7FFFF) + i];
    last_store_pc = site.pc;
    // The expected source is one word below this pointer, as an offset in RAM: 0x80201238 - 4 =
    // 0x80201234, and its low 21 bits are 0x1234.
    ctx.gpr[4] = 0x80201238;
    dev_log.clear();
    mem_write32(0x1F801810, 0x28000000);
    EXPECT_EQ(dev_log[0], "src 1234");
    mem_write32(0x1F801820, 0x600);
    EXPECT_EQ(dev_log.back(), "mdec 1F801820=600");
}

// Armed, the serial pc trace keeps every store to the serial port's
// registers with its width, the storing code and the exchanged-byte count;
// disarmed (the default) it keeps nothing and allocates nothing.
TEST_F(IoTest, SerialStoresAreTracedWhileArmed) {
    cpu_sio_pc_trace_reset();
    core_services.sio_trace_count = [] { return 42u; };
    mem_write8(0x1F801040, 0x01);
    EXPECT_EQ(cpu_sio_pc_trace_total(), 0u);
    EXPECT_FALSE(cpu_sio_pc_trace_armed());
    ASSERT_TRUE(cpu_sio_pc_trace_set_armed(true));
    cpu_dispatch_pc = 0x80010000u;
    last_store_pc = 0x80010010u;
    // The trace keeps the address as stored, 0x1F801043, while the device is handed 0x1F801040.
    // The value is cut to the width in both.
    mem_write8(0x1F801043, 0x1FF);
    mem_write16(0x1F80104A, 0x12345);
    mem_write32(0x1F801054, 0xABCD);
    mem_write32(0x1F801070, 1);  // not the serial port
    ASSERT_EQ(cpu_sio_pc_trace_total(), 3u);
    const struct {
        uint32_t addr, value, width;
    } want[] = {{0x1F801043, 0xFF, 1}, {0x1F80104A, 0x2345, 2}, {0x1F801054, 0xABCD, 4}};
    for (uint64_t i = 0; i < 3; i++) {
        const CpuSioPcRecord *r = cpu_sio_pc_trace_at(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->seq, i);
        EXPECT_EQ(r->addr, want[i].addr);
        EXPECT_EQ(r->value, want[i].value);
        EXPECT_EQ(r->width, want[i].width);
        EXPECT_EQ(r->pc, 0x80010010u);
        EXPECT_EQ(r->func, 0x80010000u);
        EXPECT_EQ(r->byte_seq, 42u);
    }
    // Three records have numbers 0 to 2, so 3 is one past the end and gives null.
    EXPECT_EQ(cpu_sio_pc_trace_at(3), nullptr);
    // Disarming stops recording but keeps what was recorded, so the total stays at 3 below.
    cpu_sio_pc_trace_set_armed(false);
    mem_write8(0x1F801040, 0x02);
    EXPECT_EQ(cpu_sio_pc_trace_total(), 3u);
    cpu_sio_pc_trace_reset();
}

// Bytes the guest writes to the expansion-2 TTY port reach the debug
// server's TTY ring, carriage returns included, and nothing else does.
TEST_F(IoTest, TtyPortBytesReachTheTtyRing) {
    uint64_t before = 0;
    // A null buffer of size 0 copies nothing and just fetches the running total, which may already
    // include bytes from earlier.
    bios_tty_ring_copy(nullptr, 0, &before);
    for (char c : std::string("ok\r\n")) mem_io_write8(0x1F802023u, uint8_t(c));
    mem_io_write8(0x1F802022u, 'x');  // a neighbouring expansion-2 byte
    // This word covers 0x1F802020 to 0x1F802023, the TTY port among them, and still adds nothing
    // to the ring.
    mem_io_write32(0x1F802020u, 'y');
    char buf[8] = {};
    uint64_t total = 0;
    ASSERT_EQ(bios_tty_ring_copy(buf, 4, &total), 4u);
    EXPECT_EQ(total, before + 4);
    EXPECT_EQ(std::string(buf, 4), "ok\r\n");
}
