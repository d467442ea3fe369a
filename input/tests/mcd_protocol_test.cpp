// Byte-exchange tables of the memory-card commands, FLAG, checksums and the
// hand-off of a card command interrupted by a pad transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "input/tests/sio_harness.h"

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

// Drives the memory-card side of the serial port one byte at a time and checks replies,
// acknowledges and stored frames. The fixture mounts a blank card for port 1 in a private
// directory, and the sector helpers build whole command byte lists for a transaction. Tests that
// need a pad exchange or a second command within one selection call select, exchange and deselect
// themselves. Some also look at the shared protocol state, where a live command context sits
// beside a saved one per port.
class CardProtocol : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id and test name make the path distinct, so tests run in parallel processes do
        // not share card files.
        dir = fs::temp_directory_path() / ("qv_mcdp_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        power_on();
        McdOptions o;
        // Port 2 stays empty here, which the absent-card test relies on; the test that needs two
        // cards mounts again with default options.
        o.card2_enabled = 0;
        ASSERT_EQ(mcd_mount_cards(dir.string(), &o), "");
        ASSERT_EQ(mcd_present(0), 1);
    }
    void TearDown() override {
        // Unmounting comes first, so that no card is still mounted when its file is deleted.
        mcd_unmount_all();
        fs::remove_all(dir);
    }

    // Sends ten command bytes, with the sector at indexes 4 and 5, then 130 zeros that clock out
    // the answer. In the 140 replies the data therefore lies at 10 to 137, the checksum at 138 and
    // the end byte at 139.
    std::vector<Reply> read_sector(int port, uint16_t sector) {
        std::vector<uint8_t> tx = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
        tx.resize(tx.size() + 128 + 2, 0);
        return transaction(port, tx);
    }
    // Builds 138 bytes: six of command and sector, 128 of data at indexes 6 to 133, the checksum
    // at 134 and three zeros that fetch the closing replies. The checksum is the XOR of both
    // sector bytes and the data. A nonzero checksum_delta spoils it on purpose.
    std::vector<Reply> write_sector(uint16_t sector, const uint8_t *data, int checksum_delta = 0) {
        uint8_t msb = uint8_t(sector >> 8), lsb = uint8_t(sector);
        std::vector<uint8_t> tx = {0x81, 'W', 0, 0, msb, lsb};
        uint8_t sum = msb ^ lsb;
        for (int i = 0; i < 128; ++i) tx.push_back(data[i]), sum ^= data[i];
        tx.push_back(uint8_t(sum + checksum_delta));
        tx.push_back(0), tx.push_back(0), tx.push_back(0);
        return transaction(0, tx);
    }
};

TEST_F(CardProtocol, ReadOfTheHeaderFrameOfABlankCard) {
    auto r = read_sector(0, 0);
    ASSERT_EQ(r.size(), 140u);
    // The leading replies are a filler byte, FLAG, two ID bytes, two zeros, the 5C 5D acknowledge
    // and the echoed sector number, here 0.
    std::vector<uint8_t> head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
    std::vector<uint8_t> rx = rx_of(r);
    EXPECT_EQ(std::vector<uint8_t>(rx.begin(), rx.begin() + 10), head);
    EXPECT_EQ(r[10].rx, 'M');
    EXPECT_EQ(r[11].rx, 'C');
    for (int i = 2; i < 127; ++i) EXPECT_EQ(r[10 + i].rx, 0) << i;
    // The frame's last byte is the XOR of those before it: 'M' (0x4D) ^ 'C' (0x43) = 0x0E.
    EXPECT_EQ(r[137].rx, 0x0E);
    EXPECT_EQ(r[138].rx, 0x00) << "checksum: the frame's own XOR byte cancels the rest";
    EXPECT_EQ(r[139].rx, 'G');
    for (size_t i = 0; i < 139; ++i) EXPECT_TRUE(r[i].ack) << i;
    // The last byte goes without an acknowledge, which marks the end of the command.
    EXPECT_FALSE(r[139].ack);
    EXPECT_EQ(mcd_counters.mc_read_done, 1u);
}

TEST_F(CardProtocol, GetIdReplies) {
    auto r = transaction(0, {0x81, 'S', 0, 0, 0, 0, 0, 0});
    // The last four bytes give the card's geometry: 0x0400 frames of 0x0080 bytes.
    EXPECT_EQ(rx_of(r), (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(ack_of(r), (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST_F(CardProtocol, WriteReachesTheFileBeforeTheEndByteAndClearsFlag) {
    uint8_t data[128];
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(i * 3 + 1);
    auto r = write_sector(0x0123, data);
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r[1].rx, 0x08);
    // Replies echo the byte sent one exchange earlier, so the MSB sent at index 4 returns at 5 and
    // the LSB at 6.
    EXPECT_EQ(r[5].rx, 0x01) << "the sector MSB echoed after the LSB";
    EXPECT_EQ(r[6].rx, 0x23);
    EXPECT_EQ(r[135].rx, 0x5C);
    EXPECT_EQ(r[136].rx, 0x5D);
    EXPECT_EQ(r[137].rx, 'G');
    EXPECT_FALSE(r[137].ack);
    // The file holds the frame.
    std::ifstream in(dir / "card1.mcd", std::ios::binary);
    // The file is read while the card is still mounted, so the check fails if the write is held
    // back until unmount.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(file.size(), MCD_SIZE);
    EXPECT_EQ(std::memcmp(file.data() + 0x123 * 128, data, 128), 0);
    // FLAG is 0 from now on; read back gives the same bytes.
    auto back = read_sector(0, 0x0123);
    EXPECT_EQ(back[1].rx, 0x00);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(back[10 + i].rx, data[i]);
}

TEST_F(CardProtocol, WrongChecksumAndOutOfRangeSector) {
    uint8_t data[128] = {1, 2, 3};
    uint8_t before[128];
    mcd_read_frame(0, 5, before);
    // For sector 5 the right checksum is 5 ^ 1 ^ 2 ^ 3 = 5; the delta sends 6, and the frame must
    // stay unchanged.
    auto r = write_sector(5, data, 1);
    EXPECT_EQ(r.back().rx, 'N');
    uint8_t after[128];
    mcd_read_frame(0, 5, after);
    EXPECT_EQ(std::memcmp(before, after, 128), 0);
    EXPECT_EQ(mcd_proto.saved[0].flag, 0x00) << "FLAG clears whatever the result";
    // Frame numbers end at 0x03FF, so 0x0400 is the first one outside. It ends in 0xFF, distinct
    // from the 'N' of a bad checksum.
    EXPECT_EQ(write_sector(0x0400, data).back().rx, 0xFF);
    auto rd = read_sector(0, 0x0400);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(rd[10 + i].rx, 0xFF);
    EXPECT_EQ(rd[139].rx, 0xFF);
}

TEST_F(CardProtocol, AbsentCardAndUnknownCommand) {
    auto r = transaction(1, {0x81, 'R'});
    EXPECT_EQ(r[0].rx, 0xFF);
    EXPECT_FALSE(r[0].ack);
    auto bad = transaction(0, {0x81, 'X', 0});
    EXPECT_EQ(bad[1].rx, 0xFF);
    EXPECT_FALSE(bad[1].ack);
}

TEST_F(CardProtocol, EachCardKeepsItsOwnFlag) {
    McdOptions o;
    mcd_mount_cards(dir.string(), &o);
    // Powering on after the new mount starts both cards from a fresh state, so the 0x08 expected
    // from card 2 can't be a leftover.
    power_on();
    uint8_t data[128] = {};
    write_sector(7, data);
    auto id2 = transaction(1, {0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(id2[1].rx, 0x08);
    auto id1 = transaction(0, {0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(id1[1].rx, 0x00);
}

TEST_F(CardProtocol, FlagClearedByAWriteSurvivesAPadTransactionOnTheSameSelection) {
    uint8_t data[128] = {9};
    // The sum starts with the sector bytes; with 9 as the only nonzero data byte it becomes 7 ^ 9
    // = 0x0E.
    uint8_t sum = 0x00 ^ 0x07;
    for (uint8_t b : data) sum ^= b;
    select(0);
    std::vector<uint8_t> tx = {0x81, 'W', 0, 0, 0x00, 0x07};
    tx.insert(tx.end(), data, data + 128);
    tx.insert(tx.end(), {sum, 0, 0, 0});
    Reply end{};
    for (uint8_t b : tx) end = exchange(b);
    EXPECT_EQ(end.rx, 'G');
    // The pad is read before the guest lets go of the port.
    EXPECT_EQ(exchange(0x01).rx, 0xFF);
    EXPECT_EQ(exchange(0x42).rx, 0x41);
    deselect();
    auto id = transaction(0, {0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(id[1].rx, 0x00) << "the card was written: FLAG stays clear";
}

TEST_F(CardProtocol, ReadInterruptedByPadResumesOnTheSamePort) {
    select(0);
    // Four bytes bring the read to state 4, just before the sector MSB.
    for (uint8_t b : {uint8_t(0x81), uint8_t('R'), uint8_t(0), uint8_t(0)}) exchange(b);
    // While the card is the addressed device it takes every byte, 0x01 too.
    // A transaction that starts afresh (device none, as after a loaded state
    // or a port reset of the device latch) with 0x01 saves the card context.
    sio_port.device = SIO_DEV_NONE;
    EXPECT_EQ(exchange(0x01).rx, 0xFF);
    EXPECT_EQ(exchange(0x42).rx, 0x41);
    // The interrupted read waits in the port's saved slot while the live context is back at 0,
    // free for another command.
    EXPECT_EQ(mcd_proto.saved[0].state, 4u);
    EXPECT_EQ(mcd_proto.live.state, 0u);
    sio_pad_go_idle();
    sio_port.device = SIO_DEV_NONE;
    // The next non-0x01 byte on port 1 continues the read with the sector MSB.
    Reply msb = exchange(0x00);
    EXPECT_EQ(msb.rx, 0x00);
    EXPECT_TRUE(msb.ack);
    EXPECT_EQ(mcd_proto.live.state, 5u);
    deselect();
    EXPECT_EQ(mcd_proto.live.state, 0u);
    EXPECT_EQ(mcd_proto.saved[0].state, 0u) << "deselect drops saved transactions";
    EXPECT_FALSE(mcd_transaction_pending());
}

// Unlike the resumed read, a new 0x81 drops the saved command, counts one abort and starts over at
// state 1.
TEST_F(CardProtocol, SecondAddressByteMidCommandCountsAnAbort) {
    select(0);
    for (uint8_t b : {uint8_t(0x81), uint8_t('R'), uint8_t(0), uint8_t(0)}) exchange(b);
    sio_port.device = SIO_DEV_NONE;
    exchange(0x01);  // a pad transaction starts; the card context is saved
    sio_pad_go_idle();
    sio_port.device = SIO_DEV_NONE;
    uint32_t aborts = sio_counters.mc_aborts;
    Reply r = exchange(0x81);
    EXPECT_EQ(sio_counters.mc_aborts, aborts + 1);
    EXPECT_TRUE(r.ack);
    EXPECT_EQ(mcd_proto.live.state, 1u);
    deselect();
}

TEST_F(CardProtocol, TwoCommandsOnOneSelection) {
    select(0);
    std::vector<uint8_t> id = {0x81, 'S', 0, 0, 0, 0, 0, 0};
    for (uint8_t b : id) exchange(b);
    EXPECT_EQ(exchange(0x81).rx, 0xFF);
    // FLAG still reads 0x08, as the first command was a GetID and wrote nothing.
    EXPECT_EQ(exchange('S').rx, 0x08);
    deselect();
}

}  // namespace
