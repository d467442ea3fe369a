// Serial-port registers and byte timing.
#include <gtest/gtest.h>

#include "core/machine/irq.h"
#include "input/tests/sio_harness.h"

using namespace sio_test;

namespace {

// Checks the port's register values and cycle timing by writing registers and moving time forward
// by chosen amounts. Time passes only in sio_advance, so a test can stop one cycle before an event
// or exactly on it: a byte completes SIO_BYTE_CYCLES after it starts, and its /ACK comes
// SIO_ACK_CYCLES after that. Setup removes the cards and resets the port, its interrupt state and
// the pads. Reading STAT uses up a visible /ACK, so some checks look at sio_port.stat directly.
class SioPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        mcd_unmount_all();
        power_on();
    }
};

TEST_F(SioPortTest, ResetValuesAndRegisterReadBack) {
    EXPECT_EQ(sio_read(STAT), 0x0005u);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    // Only the low 16 bits are kept: 0x1234000D reads back as 0x000D.
    sio_write(MODE, 0x1234000D);
    sio_write(BAUD, 0x88);
    sio_write(CTRL, 0x1002);
    EXPECT_EQ(sio_read(MODE), 0x000Du);
    EXPECT_EQ(sio_read(BAUD), 0x88u);
    EXPECT_EQ(sio_read(CTRL), 0x1002u);
    EXPECT_EQ(sio_read(0x1F801050), 0u);  // unmapped offset of the window
    sio_write(STAT, 0xFFFF);              // ignored
    EXPECT_EQ(sio_read(STAT), 0x0005u);
}

TEST_F(SioPortTest, ByteCompletesAfterShiftTimeAndAckFollows) {
    select(0);
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0u) << "TX ready and idle drop while the byte shifts";
    EXPECT_EQ(sio_cycles_to_event(0xFFFFFFFF), uint32_t(SIO_BYTE_CYCLES));
    // The argument is the interrupt mask. 0x7F has bits 0 to 6 but not bit 7, the serial line, so
    // the answer is the "no event" value.
    EXPECT_EQ(sio_cycles_to_event(0x7F), 0xFFFFFFFFu) << "no event without the serial interrupt in the mask";
    sio_advance(SIO_BYTE_CYCLES - 1);
    EXPECT_EQ(sio_read(STAT) & 0x2, 0u);
    sio_advance(1);
    EXPECT_EQ(sio_read(STAT) & 0x7, 0x7u);
    EXPECT_EQ(sio_read(STAT) & 0x80, 0u) << "/ACK is not visible before its delay";
    EXPECT_EQ(sio_cycles_to_event(0xFFFFFFFF), uint32_t(SIO_ACK_CYCLES));
    sio_advance(SIO_ACK_CYCLES);
    EXPECT_NE(irq_stat & 0x80, 0u);
    // Visible on exactly two STAT reads.
    EXPECT_NE(sio_read(STAT) & 0x80, 0u);
    EXPECT_NE(sio_read(STAT) & 0x280, 0u);
    EXPECT_EQ(sio_read(STAT) & 0x80, 0u);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
}

TEST_F(SioPortTest, AcknowledgeBitClearsAckAndInterruptBits) {
    select(0);
    sio_write(DATA, 0x01);
    // One call covers two events: the byte completes inside it, and the /ACK that this schedules
    // falls due at its last cycle.
    sio_advance(SIO_BYTE_CYCLES + SIO_ACK_CYCLES);
    ASSERT_NE(sio_port.stat & 0x280, 0);
    // 0x1003, the value select wrote, plus bit 4, so the port stays selected while the flags are
    // cleared.
    sio_write(CTRL, 0x1013);
    EXPECT_EQ(sio_read(STAT) & 0x280, 0u);
}

TEST_F(SioPortTest, EightBitReadOfStatHighByteReadsTheLowByte) {
    // The bus rounds 8-bit addresses down to a multiple of four.
    EXPECT_EQ(sio_read(0x1F801044) & 0xFF, 0x05u);
}

TEST_F(SioPortTest, SecondWriteIsBufferedAndThirdDropped) {
    // The port's counters run for the whole process: the test counts what
    // its own writes add.
    const SioCounters before = sio_counters;
    select(0);
    // The first byte goes to the shifter, the second waits in the buffer, and the third finds both
    // taken.
    sio_write(DATA, 0x01);
    sio_write(DATA, 0x42);
    sio_write(DATA, 0x00);
    EXPECT_EQ(sio_counters.tx_writes_buffered - before.tx_writes_buffered, 1u);
    EXPECT_EQ(sio_counters.tx_writes_dropped_busy - before.tx_writes_dropped_busy, 1u);
    sio_advance(SIO_BYTE_CYCLES);
    EXPECT_EQ(sio_port.shift_byte, 0x42) << "the buffered byte starts when the first completes";
    EXPECT_EQ(sio_port.shift_remaining, SIO_BYTE_CYCLES);
    sio_advance(SIO_BYTE_CYCLES);
    EXPECT_EQ(sio_read(DATA), 0x41u) << "digital pad ID in reply to the command byte";
}

TEST_F(SioPortTest, AckAndCompletionAtTheSameCycleRunCompletionFirst) {
    select(0);
    sio_write(DATA, 0x01);
    sio_advance(SIO_BYTE_CYCLES);
    // Next byte written so that it completes exactly when the /ACK is due.
    sio_write(DATA, 0x42);
    // Set by hand because a full byte time is longer than the /ACK delay, so the two events would
    // not meet on their own.
    sio_port.shift_remaining = SIO_ACK_CYCLES;
    sio_advance(SIO_ACK_CYCLES);
    EXPECT_EQ(sio_read(DATA), 0x41u) << "the completion ran";
    // The completion's own /ACK takes the place of the one that was due.
    EXPECT_EQ(sio_port.ack_active, 1u);
    EXPECT_EQ(sio_port.ack_remaining, SIO_ACK_CYCLES);
    // The /ACK that was due is replaced, not delivered, so the interrupt comes only after another
    // full delay.
    EXPECT_EQ(irq_stat & 0x80, 0u);
    sio_advance(SIO_ACK_CYCLES);
    EXPECT_NE(irq_stat & 0x80, 0u);
}

TEST_F(SioPortTest, AckWithoutInterruptEnableRaisesNoInterrupt) {
    // Selected and transmitting, but without bit 12, the /ACK interrupt enable.
    sio_write(CTRL, 0x0003);
    sio_write(DATA, 0x01);
    sio_advance(SIO_BYTE_CYCLES + SIO_ACK_CYCLES);
    EXPECT_NE(sio_port.stat & 0x80, 0);
    EXPECT_EQ(irq_stat & 0x80, 0u);
    // Enabling before the /ACK event still raises it.
    sio_write(CTRL, 0x0013);
    irq_stat = 0;
    sio_write(DATA, 0x42);
    sio_advance(SIO_BYTE_CYCLES);
    // Written after the byte completes but before its /ACK is due: the enable bit is looked at
    // when the /ACK arrives, not when the byte starts.
    sio_write(CTRL, 0x1003);
    sio_advance(SIO_ACK_CYCLES);
    EXPECT_NE(irq_stat & 0x80, 0u);
}

TEST_F(SioPortTest, DeselectWhileShiftingCancelsByteAndAck) {
    select(0);
    sio_write(DATA, 0x01);
    sio_advance(100);
    deselect();
    // Far beyond the 1088 + 170 cycles a byte and its /ACK need, so anything still scheduled would
    // have shown up.
    sio_advance(5000);
    EXPECT_EQ(irq_stat & 0x80, 0u);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0x5u);
    EXPECT_EQ(sio_port.timing_active, 0u);
}

TEST_F(SioPortTest, DataWriteWithTransmitDisabledIsGated) {
    const uint32_t gated = sio_counters.tx_gated;
    // Bit 0, transmit enable, is missing here.
    sio_write(CTRL, 0x1002);
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_counters.tx_gated - gated, 1u);
    EXPECT_EQ(sio_port.shift_active, 0u);
}

TEST_F(SioPortTest, PadOnPortTwoDoesNotAnswer) {
    auto r = transaction(1, {0x01, 0x42});
    // The pad on port 0 also answers its first byte with 0xFF, so it is the missing /ACK and
    // interrupt that show nobody replied.
    EXPECT_EQ(r[0].rx, 0xFF);
    EXPECT_FALSE(r[0].ack);
    EXPECT_FALSE(r[0].irq);
}

TEST_F(SioPortTest, ResetBitClearsTheRegisters) {
    select(0);
    sio_write(MODE, 0xD);
    sio_write(DATA, 0x01);
    // Bit 6 resets the port and is not stored, so CTRL reads back as 0; the byte in flight is
    // dropped.
    sio_write(CTRL, 0x40);
    EXPECT_EQ(sio_read(STAT), 0x0005u);
    EXPECT_EQ(sio_read(CTRL), 0u);
    EXPECT_EQ(sio_read(MODE), 0u);
    EXPECT_EQ(sio_port.shift_active, 0u);
}

TEST_F(SioPortTest, SynchronousPadPathRepliesAtOnce) {
    sio_set_pad_sync_rx(1);
    select(0);
    sio_write(DATA, 0x01);
    // Can go off at once, because the whole exchange took place inside the DATA write; only the
    // /ACK still waits, for its own shorter-path delay.
    sio_set_pad_sync_rx(0);
    EXPECT_EQ(sio_port.shift_active, 0u);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    EXPECT_EQ(sio_port.ack_remaining, SIO_SYNC_ACK_CYCLES);
    sio_advance(SIO_SYNC_ACK_CYCLES);
    EXPECT_NE(irq_stat & 0x80, 0u);
}

}  // namespace
