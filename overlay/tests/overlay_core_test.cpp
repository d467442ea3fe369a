#include <gtest/gtest.h>

#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "overlay/overlay_core.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_manifest.h"
#include "overlay/ovl_toolchain.h"

namespace {

class OverlayCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_services_reset_defaults();
        mem_reset_with_rom(nullptr, 0);
        cpu_timing_reset();
        cpu_cycle_scale_set_raw(CYCLE_SCALE_ONE);
        tmr_reset();
        irq_reset();
        ovl_variant_cache_clear();
        for (uint32_t i = 0; i < 0x3000; ++i) mem_ram[0x10000 + i] = static_cast<uint8_t>(i * 13 + 5);
    }
    static uint32_t crc_of(std::initializer_list<OverlayRange> ranges) {
        uint32_t c = 0xFFFFFFFFu;
        for (const OverlayRange &r : ranges) c = core_crc32_update(c, mem_ram + (r.start & 0x1FFFFF), r.length);
        return ~c;
    }
};

}  // namespace

TEST(OverlayCrc, StandardCheckValue) {
    EXPECT_EQ(core_crc32("123456789", 9), 0xCBF43926u);
}

TEST_F(OverlayCoreTest, MatchesTheCrcOfTheRangesAsOneStream) {
    static const OverlayRange ranges[] = {{0x80010000, 0x100}, {0x80012000, 0x40}};
    const uint32_t crc = crc_of({ranges[0], ranges[1]});
    OvlVariantCounters before = ovl_variant_counters();
    EXPECT_EQ(overlay_variant_matches(ranges, 2, crc), 1);
    EXPECT_EQ(overlay_variant_matches(ranges, 2, crc ^ 1), 0);
    OvlVariantCounters after = ovl_variant_counters();
    EXPECT_EQ(after.rehashes - before.rehashes, 2u);
    EXPECT_EQ(after.misses - before.misses, 1u);
    // The ranges' pages are now code pages.
    EXPECT_TRUE(mem_code_page_registered(0x10));
    EXPECT_TRUE(mem_code_page_registered(0x12));
    EXPECT_FALSE(mem_code_page_registered(0x11));
}

TEST_F(OverlayCoreTest, MemoIsReusedUntilACodePageIsWritten) {
    static const OverlayRange ranges[] = {{0x80010000, 0x100}};
    const uint32_t crc = crc_of({ranges[0]});
    ASSERT_EQ(overlay_variant_matches(ranges, 1, crc), 1);
    OvlVariantCounters a = ovl_variant_counters();
    EXPECT_EQ(overlay_variant_matches(ranges, 1, crc), 1);
    OvlVariantCounters b = ovl_variant_counters();
    EXPECT_EQ(b.fastpath, a.fastpath + 1);
    EXPECT_EQ(b.rehashes, a.rehashes);
    // A store into the page (outside the range even) forces a new CRC,
    // and a store inside the range flips the answer.
    mem_write8(0x80010800, 1);
    EXPECT_EQ(overlay_variant_matches(ranges, 1, crc), 1);
    EXPECT_EQ(ovl_variant_counters().rehashes, b.rehashes + 1);
    mem_write8(0x80010010, mem_read8(0x80010010) ^ 0xFF);
    EXPECT_EQ(overlay_variant_matches(ranges, 1, crc), 0);
}

TEST_F(OverlayCoreTest, RefusedInputsNeverHash) {
    static const OverlayRange zero_len[] = {{0x80010000, 0x100}, {0x80012000, 0}};
    static const OverlayRange too_high[] = {{0x80800000, 4}};
    static const OverlayRange past_ram[] = {{0x801FFFF0, 0x20}};
    OvlVariantCounters a = ovl_variant_counters();
    EXPECT_EQ(overlay_variant_matches(nullptr, 1, 0), 0);
    EXPECT_EQ(overlay_variant_matches(zero_len, 0, 0), 0);
    EXPECT_EQ(overlay_variant_matches(zero_len, 4097, 0), 0);
    EXPECT_EQ(overlay_variant_matches(zero_len, 2, 0), 0);
    EXPECT_EQ(overlay_variant_matches(too_high, 1, 0), 0);
    EXPECT_EQ(overlay_variant_matches(past_ram, 1, 0), 0);
    OvlVariantCounters b = ovl_variant_counters();
    EXPECT_EQ(b.rehashes, a.rehashes);
    EXPECT_EQ(b.misses, a.misses + 6);
    EXPECT_FALSE(mem_code_page_registered(0x10));
}

TEST_F(OverlayCoreTest, FullSetReplacesWaysInTurn) {
    // One list asked with five expected hashes that differ only above bit
    // 11: the set index keeps its low 12 bits, so all five share one set.
    static const OverlayRange ranges[] = {{0x80010000, 0x10}};
    const uint32_t crc = crc_of({ranges[0]});
    for (uint32_t k = 0; k < 4; ++k) overlay_variant_matches(ranges, 1, crc ^ (k << 12));
    ASSERT_EQ(overlay_variant_matches(ranges, 1, crc), 1);  // way 0 holds this one: memo hit
    OvlVariantCounters a = ovl_variant_counters();
    overlay_variant_matches(ranges, 1, crc ^ (4u << 12));  // fifth: replaces way 0
    overlay_variant_matches(ranges, 1, crc ^ (1u << 12));  // still memoised in way 1
    OvlVariantCounters b = ovl_variant_counters();
    EXPECT_EQ(b.fastpath, a.fastpath + 1);
    EXPECT_EQ(overlay_variant_matches(ranges, 1, crc), 1);  // way 0 was replaced: rehash
    EXPECT_EQ(ovl_variant_counters().rehashes, b.rehashes + 1);
}

TEST_F(OverlayCoreTest, ScaledCyclesCarryTheFraction) {
    cpu_add_cycles(1);
    ovl_add_scaled_cycles(10);
    EXPECT_EQ(cpu_cycles_now(), 11u);
    cpu_cycle_scale_set_raw(0x4000);  // 0.25
    ovl_add_scaled_cycles(3);        // 0.75: nothing yet
    EXPECT_EQ(cpu_cycles_now(), 11u);
    EXPECT_EQ(cpu_cycle_fraction, 0xC000u);
    ovl_add_scaled_cycles(5);  // 0.75 + 1.25 = 2
    EXPECT_EQ(cpu_cycles_now(), 13u);
    EXPECT_EQ(cpu_cycle_fraction, 0u);
}

TEST_F(OverlayCoreTest, BadResumeRaisesTheBailFlagAndKeepsThePair) {
    CpuContext ctx{};
    ctx.pc = 0x80012344;
    interp_unwind_pending = 0;
    uint64_t n = ovl_bad_resume_count();
    ovl_report_bad_resume(&ctx, 0x80012000, 0x80012344);
    EXPECT_EQ(interp_unwind_pending, 1);
    EXPECT_EQ(ovl_bad_resume_count(), n + 1);
    uint32_t f = 0, r = 0;
    ovl_last_bad_resume(&f, &r);
    EXPECT_EQ(f, 0x80012000u);
    EXPECT_EQ(r, 0x80012344u);
    EXPECT_EQ(ctx.pc, 0x80012344u);
    interp_unwind_pending = 0;
}

TEST_F(OverlayCoreTest, VariantCrcAtNamesTheVerifiedOccupantOfAnAddress) {
    // Two variants share 0x80010000..0x80010100: one does not match RAM
    // (and reaches on to 0x80010200), the other does. A third one elsewhere
    // matches too.
    static const OverlayRange a[] = {{0x80010000, 0x200}};
    static const OverlayRange b[] = {{0x80010000, 0x80}, {0x80010080, 0x80}};
    static const OverlayRange c[] = {{0x80012000, 0x40}};
    const uint32_t crc_b = crc_of({b[0], b[1]}), crc_c = crc_of({c[0]});
    // Before any variant was asked, the address falls back to the native
    // cache's last computed CRC.
    const uint32_t s[] = {0x80011000};
    const uint32_t l[] = {0x40};
    uint32_t last = 0;
    ASSERT_TRUE(ovl_ranges_crc(s, l, 1, &last));
    ovl_ranges_match(s, l, 1, last);
    uint8_t ok = 7;
    EXPECT_EQ(ovl_variant_crc_at(0x80010010, &ok), last);
    EXPECT_EQ(ok, 0);

    ASSERT_EQ(overlay_variant_matches(a, 1, 0x12345678), 0);
    ASSERT_EQ(overlay_variant_matches(b, 2, crc_b), 1);
    ASSERT_EQ(overlay_variant_matches(c, 1, crc_c), 1);
    struct Case {
        uint32_t address;
        uint32_t crc;
        uint8_t matched;
    } cases[] = {
        {0x80010000, crc_b, 1},      // first word, through the KSEG0 form
        {0x000100FC, crc_b, 1},      // last word, KUSEG form of the same RAM
        {0xA0010080, crc_b, 1},      // KSEG1, inside the second pair
        {0x80210040, crc_b, 1},      // a mirror of 2 MiB RAM
        {0x80012020, crc_c, 1},      // the other variant
        {0x80010100, 0x12345678, 0}, // only the variant that failed its check
        {0x800101FC, 0x12345678, 0},
        {0x80010200, last, 0},       // past both: no variant spans it
        {0x80011FFC, last, 0},       // between the two pages
        {0x1F800000, 0, 0},          // scratchpad: not RAM
        {0x80800000, 0, 0},          // past the RAM window
    };
    for (const Case &k : cases) {
        ok = 9;
        EXPECT_EQ(ovl_variant_crc_at(k.address, &ok), k.crc) << std::hex << k.address;
        EXPECT_EQ(ok, k.matched) << std::hex << k.address;
    }
    // A store into the verified variant's page: it is no longer current, so
    // the address reads as unverified, with the CRC of the first variant
    // (in cache order) that spans it.
    mem_write8(0x80010800, 1);
    ok = 9;
    const uint32_t now = ovl_variant_crc_at(0x80010040, &ok);
    EXPECT_TRUE(now == crc_b || now == 0x12345678u) << std::hex << now;
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ovl_variant_crc_at(0x80012020, &ok), crc_c);  // other page untouched
    EXPECT_EQ(ok, 1);
    // Checked again, the variant is verified anew.
    ASSERT_EQ(overlay_variant_matches(b, 2, crc_b), 1);
    EXPECT_EQ(ovl_variant_crc_at(0x80010040, &ok), crc_b);
    EXPECT_EQ(ok, 1);
    // A state load empties the memo: nothing spans the address any more.
    ovl_variant_cache_clear();
    EXPECT_EQ(ovl_variant_crc_at(0x80010040, &ok), last);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ovl_variant_crc_at(0x80010040, nullptr), last);  // the flag is optional
}

TEST_F(OverlayCoreTest, InstalledIntoTheServiceTable) {
    static const OverlayRange ranges[] = {{0x80010000, 0x20}};
    EXPECT_EQ(core_services.overlay_variant_matches(ranges, 1, crc_of({ranges[0]})), 0);  // default stub
    ovl_install_services();
    EXPECT_EQ(core_services.overlay_variant_matches(ranges, 1, crc_of({ranges[0]})), 1);
    // The BIOS module builder asks whether a compiler is on PATH.
    EXPECT_EQ(core_services.ovl_gcc_available(), ovl_gcc_on_path() ? 1 : 0);
    // The dispatcher's per-address record asks for the occupant through the table.
    uint8_t ok = 0;
    EXPECT_EQ(core_services.ovl_occupant_crc(0x80010010, &ok), crc_of({ranges[0]}));
    EXPECT_EQ(ok, 1);
    core_services_reset_defaults();
}
