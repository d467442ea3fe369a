// Serial-port diagnostics: the card transaction log with its end reasons,
// the read summary, the hand-off trace, the data-write watch, and the large
// stores that exist only once armed.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/machine/bus.h"
#include "core/machine/services.h"
#include "input/sio_diag.h"
#include "input/tests/sio_harness.h"

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

// Sends pad and card bytes through the harness, then reads back what the port's diagnostic
// recorders kept. SetUp powers the port on and mounts cards from a temporary directory with card 2
// disabled, so a transaction on port 0 that begins with 0x81 talks to a card. The recorders are
// global and outlive a test, so the fixture disarms the large stores before and after each one and
// clears the read summary and data-write list beforehand. Tests that need wide-trace or
// transaction-log records arm them first; the read summary, hand-off trace and write watch work
// without arming.
class SioDiag : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id and test name keep runs in parallel apart. The directory is still emptied
        // first, because ids are reused and an old card file would change what the reads return.
        dir = fs::temp_directory_path() / ("qv_siodiag_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        sio_diag_disarm();
        power_on();
        McdOptions o;
        o.card2_enabled = 0;
        // An empty string means success. A fatal failure here makes gtest skip the test body,
        // though TearDown still runs.
        ASSERT_EQ(mcd_mount_cards(dir.string(), &o), "");
        mcd_read_summary_reset();
        mcd_data_writes_reset();
    }
    void TearDown() override {
        sio_diag_disarm();
        mcd_unmount_all();
        fs::remove_all(dir);
    }
    // Ten header bytes with the sector high byte first, then zeros that clock the reply out.
    // Sector 0x0123 puts 0x01 and 0x23 at indexes 4 and 5. The default tail of 130 is 128 data
    // bytes, the checksum and the end byte; a shorter tail cuts the read off early.
    static std::vector<uint8_t> read_cmd(uint16_t sector, size_t tail = 130) {
        std::vector<uint8_t> tx = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
        tx.resize(tx.size() + tail, 0);
        return tx;
    }
    // Needs an armed log and at least one closed transaction, since the EXPECTs report a failure
    // but do not return. The closed count keeps running past the ring size, so the newest record
    // is at (closed - 1) modulo the capacity.
    const McdTxnRecord &last_closed() {
        uint32_t index = 0, closed = 0;
        const McdTxnRecord *ring = mcd_txn_ring(&index, &closed);
        EXPECT_NE(ring, nullptr);
        EXPECT_GT(closed, 0u);
        return ring[(closed - 1) % MCD_TXN_CAPACITY];
    }
};

TEST_F(SioDiag, LargeStoresExistOnlyOnceArmed) {
    uint32_t index, total;
    EXPECT_EQ(sio_wide_trace_ring(&index, &total), nullptr);
    EXPECT_EQ(sio_irq_log(&index, &total), nullptr);
    EXPECT_EQ(mcd_txn_ring(&index, &total), nullptr);
    transaction(0, read_cmd(3));
    EXPECT_FALSE(sio_diag_armed());
    ASSERT_TRUE(sio_diag_arm());
    // The wide ring starts empty when armed, yet its records carry the sequence numbers of the
    // ordinary byte trace, which had already counted the card read above.
    uint32_t before = sio_trace_count();
    transaction(0, {0x01, 0x42, 0, 0, 0});
    const SioWideTraceRecord *w = sio_wide_trace_ring(&index, &total);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(total, 5u);
    EXPECT_EQ(w[0].seq, before);
    EXPECT_EQ(w[0].tx, 0x01);
    EXPECT_EQ(w[1].tx, 0x42);
    EXPECT_EQ(w[1].rx, 0x41);
    EXPECT_EQ(w[1].dev_post, SIO_DEV_PAD);
    EXPECT_EQ(sio_trace_count(), before + 5);
}

TEST_F(SioDiag, CardTransactionsCloseWithTheirReasons) {
    ASSERT_TRUE(sio_diag_arm());
    const struct {
        const char *what;
        std::vector<uint8_t> tx;
        bool keep_selected;
        uint8_t reason, terminal;
        uint8_t cmd;
        uint16_t sector;
    } cases[] = {
        {"whole read", read_cmd(0x0123), false, TXN_SUCCESS, 12, 'R', 0x0123},
        {"get ID", {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0}, false, TXN_SUCCESS, 22, 'S', 0xFFFF},
        {"unknown command", {0x81, 'Q', 0}, false, TXN_ABORT_BAD_CMD, 1, 'Q', 0xFFFF},
    };
    for (const auto &c : cases) {
        uint32_t closed_before = 0;
        mcd_txn_ring(nullptr, &closed_before);
        transaction(0, c.tx, c.keep_selected);
        uint32_t closed = 0;
        mcd_txn_ring(nullptr, &closed);
        // Exactly one more: the deselect that follows a finished or rejected command must not
        // close a second record.
        ASSERT_EQ(closed, closed_before + 1) << c.what;
        const McdTxnRecord &r = last_closed();
        EXPECT_EQ(r.end_reason, c.reason) << c.what;
        EXPECT_EQ(r.terminal_state, c.terminal) << c.what;
        EXPECT_EQ(r.cmd, c.cmd) << c.what;
        EXPECT_EQ(r.sector, c.sector) << c.what;
        EXPECT_EQ(r.slot, 0) << c.what;
        EXPECT_EQ(r.tx[0], 0x81) << c.what;
        // The end sequence is exclusive: a record of 10 bytes that starts at 20 ends at 30.
        EXPECT_EQ(r.end_byte_seq - r.start_byte_seq, r.bytes) << c.what;
    }
    // A deselect in the middle of the data closes with "abort_other" at
    // the state of that moment.
    transaction(0, read_cmd(5, 20));
    const McdTxnRecord &cut = last_closed();
    EXPECT_EQ(cut.end_reason, TXN_ABORT_OTHER);
    // State 10 is the data phase: 20 of the 128 data bytes had been exchanged at the deselect.
    EXPECT_EQ(cut.terminal_state, 10);
    EXPECT_EQ(mcd_txn_open_record(), nullptr);
}

TEST_F(SioDiag, ReadSummaryCountsAReadAtItsEndByte) {
    const McdReadSummaryEntry *t = nullptr;
    // Cut after the checksum: the read never completed.
    transaction(0, read_cmd(7, 129));
    EXPECT_EQ(mcd_read_summary(&t), 0u);
    EXPECT_EQ(mcd_counters.mc_read_done, 0u);
    transaction(0, read_cmd(7));
    // One more byte than the cut read, 140 instead of 139, makes the entry appear.
    ASSERT_EQ(mcd_read_summary(&t), 1u);
    EXPECT_EQ(mcd_counters.mc_read_done, 1u);
    EXPECT_EQ(t[0].sector, 7);
    EXPECT_EQ(t[0].seq, 0u);
    EXPECT_EQ(t[0].data_idx, 128);
}

TEST_F(SioDiag, ReadSummaryKeepsTheFirst32Reads) {
    // Sectors 0 to 33 are read in order, so an entry's index equals its sector. Entry 31 holding
    // sector 31 shows that the last two reads were dropped and did not overwrite older entries.
    for (int i = 0; i < 34; ++i) transaction(0, read_cmd(uint16_t(i)));
    const McdReadSummaryEntry *t = nullptr;
    ASSERT_EQ(mcd_read_summary(&t), 32u);
    EXPECT_EQ(t[0].sector, 0);
    EXPECT_EQ(t[0].cmd, 'R');
    EXPECT_EQ(t[0].data_peek[0], 'M');
    EXPECT_EQ(t[0].data_peek[1], 'C');
    EXPECT_EQ(t[31].sector, 31);
    EXPECT_EQ(t[31].seq, 31u);
    mcd_read_summary_reset();
    EXPECT_EQ(mcd_read_summary(&t), 0u);
}

TEST_F(SioDiag, ProbeAbortArmsTheHandoffTrace) {
    // Three bytes 0x81 'R' x and a deselect: the probe of a card driver.
    transaction(0, {0x81, 'R', 0});
    uint32_t index = 0, total = 0;
    const SioHandoffRecord *h = sio_handoff_trace_ring(&index, &total);
    ASSERT_TRUE(sio_handoff_trace_armed());
    ASSERT_GE(total, 1u);
    bool probe = false, tx = false;
    // The total can exceed the ring size, so the second bound keeps the index inside the array.
    // Only the presence of the two records is checked, not their order.
    for (uint32_t i = 0; i < total && i < SIO_HANDOFF_CAPACITY; ++i) {
        probe = probe || (h[i].kind == HANDOFF_PROBE_ABORT && h[i].byte == 'R');
        tx = tx || (h[i].kind == HANDOFF_TX && h[i].byte == 0x81);
    }
    EXPECT_TRUE(tx);
    EXPECT_TRUE(probe);
    // The arguments are the old and the new mask: bit 7 goes on, stays on, then goes off while bit
    // 0 comes on.
    sio_irq_mask_changed(0x00, 0x80);
    sio_irq_mask_changed(0x80, 0x80);
    sio_irq_mask_changed(0x80, 0x01);
    h = sio_handoff_trace_ring(&index, &total);
    EXPECT_EQ(h[(total - 2) % SIO_HANDOFF_CAPACITY].kind, HANDOFF_B7_SET);
    EXPECT_EQ(h[(total - 1) % SIO_HANDOFF_CAPACITY].kind, HANDOFF_B7_CLEAR);
}

TEST_F(SioDiag, DataWriteWatchCatchesTheStoreOfTheByteRead) {
    // Read the card's data bytes through the register, as a driver does.
    select(0);
    // The ten header bytes of a read of sector 0; the next exchange returns the first data byte.
    // The card stays selected while the stores are tried.
    for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0, 0, 0, 0, 0, 0, 0}) exchange(b);
    Reply first = exchange(0);  // 'M' of the header frame, read while sending
    EXPECT_EQ(first.rx, 'M');
    EXPECT_EQ(mcd_trace_ram_write(0x80010000, 0x12, 1), 0);  // another value
    // A store with another value leaves the watch waiting; the matching one is recorded and uses
    // it up, so the same value stored again returns 0.
    EXPECT_EQ(mcd_trace_ram_write(0x80010000, 'M', 1), 1);
    EXPECT_EQ(mcd_trace_ram_write(0x80010001, 'M', 1), 0);  // the watch was used
    deselect();
    const McdDataWriteRecord *ring = nullptr;
    uint64_t total = 0;
    uint32_t index = 0;
    ASSERT_EQ(mcd_data_writes(&ring, &total, &index), 1u);
    EXPECT_EQ(ring[0].addr, 0x80010000u);
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(ring[0].mc_state, 10);
    mcd_data_writes_reset();
    EXPECT_EQ(mcd_data_writes(&ring, &total, &index), 0u);
}

// The same watch and the mask changes, reached the way the guest reaches
// them: RAM stores and I_MASK writes through the bus.
TEST_F(SioDiag, GuestStoresAndMaskWritesReachTheTracesThroughTheBus) {
    // Connects the bus to the serial port's handlers. The services are shared by the process, so
    // the defaults are put back at the end.
    sio_install_services();
    select(0);
    for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0, 0, 0, 0, 0, 0, 0}) exchange(b);
    EXPECT_EQ(exchange(0).rx, 'M');
    EXPECT_NE(mem_store_observers & MEM_OBSERVE_MCD_TRACE, 0u) << "reading a card byte arms the watch";
    // 'M' is 0x4D. Of the four stores, 0x12 differs, 0x4D00 has the byte in its high half, the
    // third matches, and the fourth comes after the watch is gone.
    mem_write8(0x80010000, 0x12);
    mem_write16(0x80010002, 0x4D00);  // the byte is not the low byte
    mem_write8(0x80010005, 'M');
    EXPECT_EQ(mem_store_observers & MEM_OBSERVE_MCD_TRACE, 0u) << "a caught store disarms it";
    mem_write8(0x80010006, 'M');
    const McdDataWriteRecord *ring = nullptr;
    uint64_t total = 0;
    uint32_t index = 0;
    ASSERT_EQ(mcd_data_writes(&ring, &total, &index), 1u);
    // The bus passes on the physical address, so 0x80010005 is recorded as 0x10005; a direct call
    // records the address it was given.
    EXPECT_EQ(ring[0].addr, 0x10005u);
    EXPECT_EQ(ring[0].value, uint32_t('M'));
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(mem_ram[0x10005], 'M') << "the store itself is made";
    deselect();

    // The card select armed the hand-off trace; I_MASK bit 7 going on and
    // off is recorded, other mask changes are not.
    ASSERT_TRUE(sio_handoff_trace_armed());
    // Selecting the card and sending bytes already left records, so only the growth from here is
    // checked.
    uint32_t before = 0;
    sio_handoff_trace_ring(&index, &before);
    mem_write32(0x1F801074, 0x80);
    // Only bit 0 changes here, so three mask writes give two records.
    mem_write32(0x1F801074, 0x81);
    mem_write32(0x1F801074, 0x01);
    uint32_t after = 0;
    const SioHandoffRecord *h = sio_handoff_trace_ring(&index, &after);
    ASSERT_EQ(after, before + 2);
    EXPECT_EQ(h[before % SIO_HANDOFF_CAPACITY].kind, HANDOFF_B7_SET);
    EXPECT_EQ(h[(before + 1) % SIO_HANDOFF_CAPACITY].kind, HANDOFF_B7_CLEAR);
    core_services_reset_defaults();
}

TEST_F(SioDiag, PaceStateReportsTheCyclePacedModel) {
    SioPaceState p;
    // Taken right after setup with no byte sent. The dropped count is compared with zero itself,
    // not as a difference.
    sio_pace_state(&p);
    EXPECT_EQ(p.model, 1u);
    EXPECT_EQ(p.sio_quantum_cycles, 64u);
    EXPECT_EQ(p.tx_writes_dropped_cross_device, 0u);
}

}  // namespace
