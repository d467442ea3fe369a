// The serial-port state section: size, layout, round trip, older lengths,
// refused sections.
#include <gtest/gtest.h>

#include "input/sio_state.h"
#include "input/tests/sio_harness.h"

using namespace sio_test;

namespace {

class SioState : public ::testing::Test {
protected:
    void SetUp() override {
        mcd_unmount_all();
        power_on();
    }
};

TEST_F(SioState, SizeAndLayout) {
    EXPECT_EQ(sio_state_size(), 549u);
    uint32_t l[5];
    sio_state_layout(l);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 5), (std::vector<uint32_t>{10, 34, 471, 529, 549}));
    EXPECT_EQ(sio_state_check(nullptr, 549), 0);
    std::vector<uint8_t> b(549);
    for (uint32_t n : {549u, 547u, 545u, 537u}) EXPECT_EQ(sio_state_check(b.data(), n), 1) << n;
    EXPECT_EQ(sio_state_check(b.data(), 548), 0);
}

TEST_F(SioState, RoundTripMidTransaction) {
    select(0);
    sio_pad_configure(0, PAD_ANALOG, 1, 2, 3, 4);
    sio_pad.mode_locked = 1;
    sio_pad.rumble_map[0] = 0;
    sio_pad.small_motor = 7;
    exchange(0x01);
    exchange(0x42);
    sio_write(DATA, 0x00);  // a byte in flight
    sio_advance(500);
    std::vector<uint8_t> a(549);
    sio_state_write(a.data());
    EXPECT_EQ(a[32], 0xFF);
    EXPECT_EQ(a[33], 0xFF) << "no pending request is stored as 0xFFFF";
    EXPECT_EQ(a[10], PAD_ANALOG);
    EXPECT_EQ(a[547], 1);
    // Change everything, load, and the port is as it was.
    power_on();
    ASSERT_EQ(sio_state_load(a.data(), 549), 1);
    std::vector<uint8_t> b(549);
    sio_state_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(sio_pad.pending, 0xFF);
    // The byte in flight completes after the rest of its time.
    sio_advance(SIO_BYTE_CYCLES - 500);
    EXPECT_EQ(sio_read(DATA), 0x5Au);
}

TEST_F(SioState, OldSectionGetsTheStandardRumbleMapAndUnlockedMode) {
    std::vector<uint8_t> a(549);
    sio_pad.mode_locked = 1;
    sio_state_write(a.data());
    power_on();
    ASSERT_EQ(sio_state_load(a.data(), 537), 1);
    EXPECT_EQ(std::vector<uint8_t>(sio_pad.rumble_map, sio_pad.rumble_map + 6),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sio_pad.mode_locked, 0);
    EXPECT_EQ(sio_pad.analog_pref, 1);
}

TEST_F(SioState, RefusedAndRepairedSections) {
    std::vector<uint8_t> a(549);
    sio_state_write(a.data());
    sio_pad.small_motor = 42;
    EXPECT_EQ(sio_state_load(a.data(), 548), 0);
    EXPECT_EQ(sio_pad.small_motor, 42) << "a refused section changes nothing";
    // A card data index beyond the buffer cannot come from the writer.
    std::vector<uint8_t> bad = a;
    bad[175] = 200;
    EXPECT_EQ(sio_state_load(bad.data(), 549), 0);
    // A pad reply length of 9 loads with the pad protocol idle.
    std::vector<uint8_t> longreply = a;
    longreply[12] = 2;
    longreply[28] = 9;
    ASSERT_EQ(sio_state_load(longreply.data(), 549), 1);
    EXPECT_EQ(sio_pad_txn.state, 0u);
    EXPECT_EQ(sio_pad_txn.length, 0);
}


// Each older length keeps what it carries and fills the rest as the
// version that wrote it would have run: the force-feedback strength is not
// in any section, so the sections that know the JogCon command keep it.
TEST_F(SioState, EachOlderLengthLoadsItsOwnTailAndFillsTheRest) {
    sio_pad_configure(0, PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    const uint8_t map[6] = {0x01, 0x00, 0x02, 0x03, 0x04, 0x05};
    std::memcpy(sio_pad.rumble_map, map, 6);
    sio_pad.small_motor = 9;
    sio_pad.large_motor = 200;
    sio_pad.jog_last = -3;
    sio_pad.ff_command = 2;
    sio_pad.mode_locked = 1;
    sio_pad.analog_pref = 2;
    std::vector<uint8_t> a(549);
    sio_state_write(a.data());
    EXPECT_EQ(a[545], uint8_t(-3));
    EXPECT_EQ(a[546], 2);
    EXPECT_EQ(a[548], 2);
    const std::vector<uint8_t> standard = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> saved(map, map + 6);
    struct Case {
        uint32_t length;
        std::vector<uint8_t> rumble_map;
        uint8_t small, large;
        int8_t jog;
        uint8_t command, strength, locked, pref;
    };
    // The pad mode (JogCon, 2) decides the analog preference of the sections
    // that have none.
    const Case cases[] = {
        {537, standard, 0, 0, 0, 0, 0, 0, 2},
        {545, saved, 9, 200, 0, 0, 0, 0, 2},
        {547, saved, 9, 200, -3, 2, 7, 0, 2},
        {549, saved, 9, 200, -3, 2, 7, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        power_on();
        sio_pad.ff_strength = 7;  // what the port holds before the load
        sio_pad.mode_locked = 1;
        ASSERT_EQ(sio_state_load(a.data(), c.length), 1);
        EXPECT_EQ(sio_pad.mode, PAD_JOGCON);
        EXPECT_EQ(std::vector<uint8_t>(sio_pad.rumble_map, sio_pad.rumble_map + 6), c.rumble_map);
        EXPECT_EQ(sio_pad.small_motor, c.small);
        EXPECT_EQ(sio_pad.large_motor, c.large);
        EXPECT_EQ(sio_pad.jog_last, c.jog);
        EXPECT_EQ(sio_pad.ff_command, c.command);
        EXPECT_EQ(sio_pad.ff_strength, c.strength);
        EXPECT_EQ(sio_pad.mode_locked, c.locked);
        EXPECT_EQ(sio_pad.analog_pref, c.pref);
    }
    // A stored preference other than 2 reads as 1; a locked byte other than
    // 0 as 1.
    a[547] = 5;
    a[548] = 0;
    ASSERT_EQ(sio_state_load(a.data(), 549), 1);
    EXPECT_EQ(sio_pad.mode_locked, 1);
    EXPECT_EQ(sio_pad.analog_pref, 1);
}

// The byte trace goes on from the saved point: the sequence numbers after a
// load follow the ones the saved run had reached, whatever ran in between.
TEST_F(SioState, TheByteTraceContinuesFromTheSavedSequence) {
    transaction(0, {0x01, 0x42, 0x00});
    const uint32_t at_save = sio_trace_count();
    ASSERT_GT(at_save, 0u);
    std::vector<uint8_t> a(549);
    sio_state_write(a.data());
    transaction(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    ASSERT_EQ(sio_trace_count(), at_save + 5);
    ASSERT_EQ(sio_state_load(a.data(), 549), 1);
    EXPECT_EQ(sio_trace_count(), at_save);
    select(0);
    exchange(0x01);
    uint32_t index = 0, total = 0;
    const SioTraceRecord *ring = sio_trace_ring(&index, &total);
    ASSERT_EQ(total, at_save + 1);
    EXPECT_EQ(ring[(index + SIO_TRACE_CAPACITY - 1) % SIO_TRACE_CAPACITY].seq, at_save);
}

}  // namespace
