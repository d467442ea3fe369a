// Device command families (GPU, CD-ROM, serial port and cards, sound chip
// and audio path) against the devices' real state, and every one of them
// through the loopback transport.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/diag/sio_pc_trace.h"
#include "core/machine/dma.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/irq.h"
#include "debug/dispatch.h"
#include "debug/evcb_words.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gpu/core/gpu.h"
#include "gpu/core/gpu_packet_ring.h"
#include "input/mcd.h"
#include "input/pad.h"
#include "input/sio.h"
#include "input/sio_diag.h"
#include "input/tests/sio_harness.h"
#include "media/cdrom/drive.h"
#include "media/spu/audio_taps.h"
#include "media/spu/spu.h"
#include "tools/debug_client/client.h"

namespace {

// Puts each device back to its power-on state before a test, so exact counters and whole replies
// can be compared. There is no matching teardown here: a test that changes hooks, services, trace
// arming or the cycle counter puts them back itself at its end.
class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A test before may have left the bus reading the cache-isolation
        // bit through a CPU context that no longer exists.
        cpu_set_sr_pointer(nullptr);
        mem_reset_with_rom(nullptr, 0);
        gpu_reset(1);
        spu_reset();
        audio_taps_reset();
        // No disc is passed in, which is why "has_disc" reads 0 in the drive test even after its
        // other fields are filled by hand.
        cdrom_init(nullptr);
        sio_reset();
    }
};

// Drives the GPU through raw GP0 words and reads the result back through the debug commands. The
// first check relies on gpu_reset having cleared the opcode counts; the later ones depend on
// exactly these words having been sent.
TEST_F(DeviceCommands, GpuStateCountsAndHistories) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"gpu_opcodes\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"opcodes\":{}}\n");
    // Drawing area, offset, one fill and one flat triangle.
    gpu_gp0_write(0xE3000000u | (8u << 10) | 16u);
    // Both drawing area corners pack x in the low ten bits and y from bit 10, so this is the
    // corner (300, 200), reported after the first corner (16, 8).
    gpu_gp0_write(0xE4000000u | (200u << 10) | 300u);
    // The offset is signed and 11 bits wide per axis: -4 masked with 0x7FF is 0x7FC, placed from
    // bit 11. The reply must show it sign-extended again as -4, not 2044.
    gpu_gp0_write(0xE5000000u | (uint32_t(-4) & 0x7FF) << 11 | 5u);
    // A fill takes three words: command with colour, top left corner, then size, here 16 by 16.
    gpu_gp0_write(0x02112233u);
    gpu_gp0_write(0x00000000u);
    gpu_gp0_write(0x00100010u);
    // A flat triangle takes four words: command with colour, then the vertices (0,0), (32,0) and
    // (0,32). The primitive is counted once the last vertex is in.
    gpu_gp0_write(0x20FF0000u);
    gpu_gp0_write(0x00000000u);
    gpu_gp0_write(0x00000020u);
    gpu_gp0_write(0x00200000u);
    const std::string s = dispatch_reply("{\"cmd\":\"gpu_state\",\"id\":5}");
    ASSERT_TRUE(json_balanced(s)) << s;
    EXPECT_EQ(reply_member(s, "draw_area"), "[16,8,300,200]");
    EXPECT_NE(s.find("\"draw_area\":[16,8,300,200],\"draw_offset\":[5,-4]"), std::string::npos) << s;
    EXPECT_EQ(reply_member(s, "gp0_fill"), "1");
    EXPECT_EQ(reply_member(s, "gp0_draw"), "1");
    // Three settings words, three for the fill and four for the triangle make ten. Words are
    // counted here, not commands.
    EXPECT_EQ(reply_member(s, "gp0_writes"), "10");
    // The expected text is formatted from the live status register. That works because no GP0 word
    // is written between the request and this read.
    EXPECT_EQ(reply_member(s, "gpustat"), "\"0x" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", gpu_read_status());
        return std::string(b);
    }() + "\"");
    EXPECT_NE(s.find("\"ws\":{\"configured\":"), std::string::npos);
    const std::string ops = dispatch_reply("{\"cmd\":\"gpu_opcodes\",\"id\":6}");
    EXPECT_NE(ops.find("\"0x02\":1"), std::string::npos) << ops;
    EXPECT_NE(ops.find("\"0x20\":1"), std::string::npos) << ops;
    EXPECT_NE(ops.find("\"0xE3\":1"), std::string::npos) << ops;

    // An upload of a 2x1 rectangle shows in the A0 history with its words.
    const int before = gpu_upload_history_count();
    // Four words make the upload: command, destination 0x00020040 (x 64, y 2), size 0x00010002 (2
    // wide, 1 high), and one data word, since two 16-bit pixels fill 32 bits. That data word is
    // the "fw0" of the record.
    gpu_gp0_write(0xA0000000u);
    gpu_gp0_write(0x00020040u);
    gpu_gp0_write(0x00010002u);
    gpu_gp0_write(0x7FFF001Fu);
    const std::string a0 = dispatch_reply("{\"cmd\":\"a0_history\",\"id\":7}");
    ASSERT_TRUE(json_balanced(a0)) << a0;
    // Compared with the count taken before the upload, so records already in the history do not
    // matter.
    EXPECT_EQ(reply_member(a0, "count"), std::to_string(before + 1));
    EXPECT_NE(a0.find("\"x\":64,\"y\":2,\"w\":2,\"h\":1,\"fw0\":\"0x7FFF001F\""), std::string::npos) << a0;
    const std::string c0 = dispatch_reply("{\"cmd\":\"c0_history\",\"id\":8}");
    EXPECT_TRUE(json_balanced(c0)) << c0;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. The same form is used throughout these tests.
    EXPECT_EQ(c0.rfind("{\"id\":8,\"ok\":true,\"count\":", 0), 0u);
}

// Armed, the packet ring keeps every GP0 packet with its words, the code
// that sent it and its frame; the frame dump lists one frame's packets.
TEST_F(DeviceCommands, ThePacketRingKeepsEachFramesPackets) {
    gpu_packet_ring_reset();
    const uint64_t *const saved_counter = gpu_hooks.frame_counter;
    // Frame numbers in the ring come through this pointer. Aiming it at host_frame_counter lets
    // the test choose the frame of each packet by assignment.
    gpu_hooks.frame_counter = &host_frame_counter;
    // Arming gives the ring its capacity of 65536 packets; a ring that was reset and never armed
    // reports 0, as the next test shows.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"gpu_ring_stats\",\"id\":1,\"arm\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":65536,\"max_words\":12,\"oldest_frame\":0,"
              "\"newest_frame\":0,\"armed\":1}\n");
    host_frame_counter = 3;
    // These two globals are what the entries report as "pc" and "func". They stay the same for all
    // the packets below.
    last_store_pc = 0x80012340u;
    cpu_dispatch_pc = 0x80012300u;
    // Words go through the port entry point one at a time, and the ring has to find the packet
    // boundaries itself: 3 + 4 words in frame 3 become two entries, the single word in frame 4 a
    // third.
    for (uint32_t w : {0x02112233u, 0x00100010u, 0x00200020u}) gpu_gp0_port_write(w);  // fill
    for (uint32_t w : {0x20FF0000u, 0x00000000u, 0x00000010u, 0x00100000u}) gpu_gp0_port_write(w);  // triangle
    host_frame_counter = 4;
    gpu_gp0_port_write(0xE1000200u);
    const std::string f3 = dispatch_reply("{\"cmd\":\"gpu_frame_dump\",\"id\":2,\"frame\":3}");
    EXPECT_EQ(f3, "{\"id\":2,\"ok\":true,\"frame\":3,\"count\":2,\"max_words\":12,\"entries\":["
                  "{\"seq\":0,\"op\":\"0x02\",\"n\":3,\"src\":\"0xFFFFFFFF\",\"pc\":\"0x80012340\","
                  "\"func\":\"0x80012300\",\"ra\":\"0x00000000\",\"w\":[\"0x02112233\",\"0x00100010\",\"0x00200020\"]},"
                  "{\"seq\":1,\"op\":\"0x20\",\"n\":4,\"src\":\"0xFFFFFFFF\",\"pc\":\"0x80012340\","
                  "\"func\":\"0x80012300\",\"ra\":\"0x00000000\",\"w\":[\"0x20FF0000\",\"0x00000000\",\"0x00000010\","
                  "\"0x00100000\"]}]}\n");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"gpu_frame_dump\",\"frame\":4}").find("\"count\":1,"), std::string::npos);
    // Frame 3 holds two packets, so a count of 1 shows that the limit is applied to the listing.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"gpu_frame_dump\",\"frame\":3,\"count\":1}").find("\"count\":1,"),
              std::string::npos);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"gpu_ring_stats\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":3,\"capacity\":65536,\"max_words\":12,"
              "\"oldest_frame\":3,\"newest_frame\":4,\"armed\":1}\n");
    // Disarming stops recording but keeps what was recorded: the total stays at 3 and the frame
    // range at 3 to 4 although another word is sent.
    dispatch_reply("{\"cmd\":\"gpu_ring_stats\",\"arm\":0}");
    gpu_gp0_port_write(0xE1000200u);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"gpu_ring_stats\"}").find("\"total\":3,\"capacity\":65536,\"max_words\":12,\"oldest_frame\":3,\"newest_frame\":4,\"armed\":0}"), std::string::npos)
        << "disarmed: nothing more is kept";
    host_frame_counter = 0;
    // The hook is global and outlives the test, so the old pointer goes back before the ring is
    // emptied for whoever runs next.
    gpu_hooks.frame_counter = saved_counter;
    gpu_packet_ring_reset();
}

// The ring's answers when it was never armed, then the one-shot quad capture. An unarmed ring is
// not an error: it answers ok with nothing in it. A negative frame number is refused with the same
// message as an absent one.
TEST_F(DeviceCommands, GpuRingAndQuadCapture) {
    gpu_packet_ring_reset();
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"gpu_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0,"
         "\"armed\":0}\n"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":2,\"frame\":0}",
         "{\"id\":2,\"ok\":true,\"frame\":0,\"count\":0,\"max_words\":12,\"entries\":[]}\n"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":4,\"frame\":-2}", "{\"id\":4,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"capture_quads\",\"id\":5}", "{\"id\":5,\"ok\":true}\n"},
    };
    // The order of the table matters: its last request, "capture_quads", starts the capture that
    // the quad drawn below needs.
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    const int xs[4] = {1, 2, 3, 4}, ys[4] = {5, 6, 7, 8};
    gpu_capture_quad(xs, ys);
    const std::string q = dispatch_reply("{\"cmd\":\"get_quads\",\"id\":6}");
    // The x and y arrays come back interleaved per corner: (1,5), (2,6), (3,7), (4,8).
    EXPECT_NE(q.find("\"count\":1,\"quads\":[{\"v\":[1,5,2,6,3,7,4,8]"), std::string::npos) << q;
    // The capture ended: a quad drawn now is not kept.
    gpu_capture_quad(xs, ys);
    // The second read still returns the one quad from the first capture, so reading does not use
    // it up.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"get_quads\",\"id\":7}").find("\"count\":1,"), std::string::npos);
}

// Writes the drive's fields directly and checks how they are reported, so no disc image or command
// sequence is needed. The dump cases then cover how an offset and a length are fitted into the
// last sector's 2048 bytes.
TEST_F(DeviceCommands, CdromStateAndLastSector) {
    CdromDrive &d = g_cdrom;
    d.stat = 0x22;
    d.mode = 0xA0;
    d.index = 1;
    d.irq_enable = 0x1F;
    d.last_lba = 150;
    d.last_size = 2048;
    d.last_frame = 77;
    d.last_mode = 0x80;
    // Each byte holds its own offset modulo 256, so a dump shows where it was taken from: offset
    // 2046 is 7 * 256 + 254, hence 0xFE and then 0xFF.
    for (int i = 0; i < 2048; ++i) d.last_sector_copy[i] = uint8_t(i);
    const std::string s = dispatch_reply("{\"cmd\":\"cdrom_state\",\"id\":9}");
    ASSERT_TRUE(json_balanced(s)) << s;
    EXPECT_EQ(reply_member(s, "has_disc"), "0");
    EXPECT_EQ(reply_member(s, "stat"), "\"0x22\"");
    EXPECT_EQ(reply_member(s, "mode"), "\"0xA0\"");
    EXPECT_EQ(reply_member(s, "index"), "1");
    EXPECT_EQ(reply_member(s, "irq_enable"), "\"0x1F\"");
    EXPECT_NE(s.find("\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":"), std::string::npos) << s;
    EXPECT_NE(s.find("\"last_sector\":{\"lba\":150,\"size\":2048,\"frame\":77,\"mode\":\"0x80\",\"have_raw\":0}"),
              std::string::npos)
        << s;

    // Ranges are clamped, not refused. Eight bytes from 2046 shrink to the 2 that are left, an
    // offset of 2048 gives an empty dump, and a negative offset with length 0 becomes one byte at
    // offset 0.
    struct Case {
        const char *args;
        const char *len;
        const char *hex;
    } cases[] = {
        {"\"offset\":16,\"len\":4", "4", "10111213"},
        {"\"offset\":2046,\"len\":8", "2", "feff"},
        {"\"offset\":2048", "0", ""},
        {"\"offset\":-5,\"len\":0", "1", "00"},
    };
    for (const Case &c : cases) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"cdrom_sector_dump\",\"id\":1,") + c.args + "}");
        EXPECT_EQ(reply_member(r, "len"), c.len) << c.args;
        EXPECT_EQ(reply_member(r, "hex"), std::string("\"") + c.hex + "\"") << c.args;
    }
    // Neither request has an id, so equal reply sizes mean the oversized length was cut to the
    // 2048 bytes of the sector.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"cdrom_sector_dump\",\"len\":99999}").size(),
              dispatch_reply("{\"cmd\":\"cdrom_sector_dump\",\"len\":2048}").size());
}

// A CD-ROM DMA transfer the drive ran dry and the guest stopped: its record
// holds the addresses, the words asked for and moved, and the cycles it
// started and ended at.
TEST_F(DeviceCommands, CdromDmaHistoryHoldsTheTransfersCycles) {
    // Static, so that the captureless lambdas below can reach them. Statics keep their values when
    // the test is repeated in one process, hence the plain assignments that refill them.
    static std::vector<uint32_t> fifo;
    static size_t pos;
    fifo = {0x11u, 0x22u};
    pos = 0;
    core_services_reset_defaults();
    dma_reset();
    // Stand in for the drive: two words are ready, then the ready call turns false and stays so,
    // which leaves the transfer waiting with six of its eight words unmoved.
    core_services.cdrom_dma_ready = [] { return pos < fifo.size(); };
    core_services.cdrom_dma_read_word = [] { return fifo[pos++]; };
    core_services.cdrom_dma_words_ready = [] { return static_cast<uint32_t>(fifo.size() - pos); };
    // DMA control register: four bits per channel, with the top bit of each group as the enable.
    // The CD-ROM is channel 3, so bit 15 is set, and reading first keeps the other channels'
    // settings.
    mem_write32(0x1F8010F0, mem_read32(0x1F8010F0) | (8u << (4 * 3)));
    // The record must show exactly this cycle as its start, so nothing that advances the clock may
    // be put between here and the write that starts the channel.
    const uint64_t start = cpu_cycles_now();
    // Address, word count, then channel control, which has to come last because it starts the
    // transfer. The address is given with its 0x80000000 segment bits and is recorded without
    // them, as 0x00010000.
    mem_write32(0x1F8010B0, 0x80010000u);
    mem_write32(0x1F8010B4, 8);
    mem_write32(0x1F8010B8, 0x11000000u);
    // Time has to pass and be synchronised for the channel to move data. Both ready words go to
    // memory here, so the address ends at 0x00010000 + 2 * 4 = 0x00010008.
    cpu_add_cycles(4);
    cpu_io_sync();
    // Clearing the control register while the channel still waits is the guest's stop. It closes
    // the record with "completed" 0 and the current cycle as its end.
    mem_write32(0x1F8010B8, 0);
    const std::string r = dispatch_reply("{\"cmd\":\"dma_cdrom_history\",\"id\":5}");
    // The whole reply is compared. The "lba" is copied from the reply itself, since this test does
    // not set one and has no claim to make about it.
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"total\":1,\"oldest\":0,\"entries\":[{\"seq\":0,\"start_cycle\":" +
                     std::to_string(start) + ",\"end_cycle\":" + std::to_string(cpu_cycles_now()) +
                     ",\"start_addr\":\"0x00010000\",\"final_addr\":\"0x00010008\",\"requested_words\":8,"
                     "\"moved_words\":2,\"lba\":" + reply_member(r, "lba") + ",\"completed\":0}],\"emitted\":1}\n");
    // The lambdas read this test's statics, so the default services go back in place before
    // another test can start a CD-ROM transfer.
    dma_reset();
    core_services_reset_defaults();
}

// Checks that the histories answer in the common form and can be cleared, then that
// "warm_cd_route" both reports the switch and changes it.
TEST_F(DeviceCommands, CdromHistoriesAndWarmRoute) {
    for (const char *cmd : {"cdrom_sector_history", "cdrom_command_history", "cdrom_trace_dump", "dma_cdrom_history"}) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}");
        EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":", 0), 0u) << cmd << r;
        EXPECT_TRUE(json_balanced(r)) << cmd << r;
    }
    for (const char *cmd : {"cdrom_sector_history_clear", "cdrom_command_history_clear", "cdrom_trace_clear"})
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n") << cmd;

    const int32_t lbas[3] = {200, 201, 202};
    // One route is enough to make the reply say configured and enabled, without any command having
    // switched it on.
    cdrom_add_warm_route(100, lbas, 3, 8);
    std::string r = dispatch_reply("{\"cmd\":\"warm_cd_route\",\"id\":4}");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"configured\":1,\"enabled\":1,", 0), 0u) << r;
    EXPECT_EQ(reply_member(r, "routes"), "1");
    r = dispatch_reply("{\"cmd\":\"warm_cd_route\",\"id\":4,\"enable\":0}");
    EXPECT_EQ(reply_member(r, "enabled"), "0");
    // Looks at the drive's own flag, so a reply that merely echoed the request would not pass.
    EXPECT_FALSE(g_cdrom.route_enabled);
    // Anything but 0 or 1 only reports.
    r = dispatch_reply("{\"cmd\":\"warm_cd_route\",\"id\":4,\"enable\":7}");
    EXPECT_EQ(reply_member(r, "enabled"), "0");
    r = dispatch_reply("{\"cmd\":\"warm_cd_route\",\"id\":4,\"enable\":1}");
    EXPECT_EQ(reply_member(r, "enabled"), "1");
}

// Sets the serial registers by hand to check how they are reported, then sends known bytes and
// checks which ones the trace commands select.
TEST_F(DeviceCommands, SerialStateAndByteTrace) {
    sio_port.stat = 0x0007;
    sio_port.ctrl = 0x1003;
    // Pad buttons are active low: a clear bit is a held button, so one button is down here and
    // 0xFFFF further on releases it.
    sio_pad.buttons = 0xFFBF;
    const std::string s = dispatch_reply("{\"cmd\":\"sio_state\",\"id\":1}");
    EXPECT_EQ(reply_member(s, "sio_stat"), "\"0x0007\"");
    EXPECT_EQ(reply_member(s, "sio_ctrl"), "\"0x1003\"");
    EXPECT_EQ(reply_member(s, "pad_buttons"), "\"0xFFBF\"");
    sio_pad.buttons = 0xFFFF;

    // The trace count may not start at zero, so sequence numbers below are relative to it: byte
    // 0x40 gets number base, 0x44 gets base + 4.
    const uint32_t base = sio_trace_count();
    // With no device selected the bytes go out unanswered, and only the trace is affected.
    sio_port.device = SIO_DEV_NONE;
    for (int i = 0; i < 5; ++i) sio_exchange_byte(uint8_t(0x40 + i));
    std::string t = dispatch_reply("{\"cmd\":\"sio_trace\",\"id\":2,\"count\":3}");
    ASSERT_TRUE(json_balanced(t)) << t;
    EXPECT_EQ(reply_member(t, "total"), std::to_string(base + 5));
    EXPECT_EQ(reply_member(t, "count"), "3");
    // Oldest first: the last three bytes in the order they went out.
    const size_t a = t.find("\"tx\":\"0x42\""), b = t.find("\"tx\":\"0x43\""), c = t.find("\"tx\":\"0x44\"");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c) << t;
    EXPECT_EQ(t.find("\"tx\":\"0x41\""), std::string::npos);

    // Number base + 2 is byte 0x42. One record on either side of it gives 0x41, 0x42 and 0x43,
    // hence three emitted.
    const std::string w = dispatch_reply("{\"cmd\":\"sio_trace_window\",\"id\":3,\"seq\":" + std::to_string(base + 2) +
                              ",\"before\":1,\"after\":1}");
    EXPECT_EQ(reply_member(w, "emitted"), "3") << w;
    EXPECT_NE(w.find("\"tx\":\"0x41\""), std::string::npos);
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"sio_trace_window\"}")), "missing seq");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"sio_irq_window\"}")), "missing byte_seq");

    // Only the form of these replies is checked, since their values depend on more state than this
    // test sets up.
    for (const char *cmd : {"pace_state", "sio_burst_stats", "sio_arm_audit", "sio_irq_dump", "card_handoff"}) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":5}");
        EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,", 0), 0u) << cmd << r;
        EXPECT_TRUE(json_balanced(r)) << cmd << r;
    }
}

// A card command that stops half-way: the VBlank waits while bytes flow,
// comes once the card has been quiet for ten frames, and the host's frame
// work then still waits for the card; "vblank_rate" shows the hook waiting,
// and it runs once ten more quiet frames have passed or the command ends.
TEST_F(DeviceCommands, VblankRateShowsAFrameHookWaitingForACardCommand) {
    const CoreServices saved_services = core_services;
    const GpuNeighbourHooks saved_hooks = gpu_hooks;
    const uint64_t saved_cycles = cpu_cycle_counter;
    // The process id in the name keeps test processes that run side by side out of each other's
    // cards.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qv_dbg_hooks_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    gpu_install_services();
    sio_install_services();
    McdOptions o;
    o.card2_enabled = 0;
    ASSERT_EQ(mcd_mount_cards(dir.string(), &o), "");
    tmr_set_video_standard(0);
    tmr_frame_accum = 0;
    // Static because the hook is a lambda without captures. It is set to zero separately, since
    // the initial value would apply only to the first run in a process.
    static int runs;
    runs = 0;
    gpu_set_frame_hook([] { runs++; });
    // Sends a new request on each call, so every check sees the state at that moment.
    auto member = [](const char *key) {
        return reply_member(dispatch_reply("{\"cmd\":\"vblank_rate\",\"id\":6}"), key);
    };
    const uint32_t period = tmr_frame_period;
    // Lets the given number of frames pass in one jump, with no byte exchanged, and then steps the
    // scheduler once. With vblank_due the accumulator holds a full period, so a VBlank is owed at
    // that step; without it only the waiting hook can make progress.
    auto quiet_frames = [&](uint32_t frames, bool vblank_due) {
        cpu_cycle_counter += uint64_t(frames) * period;
        tmr_frame_accum = vblank_due ? period : 0;
        tmr_vblank_step();
    };

    // Two passes over the same start, one for each way the wait can finish: the first by ten quiet
    // frames, the second by deselecting the card.
    for (int ends_by_deselect = 0; ends_by_deselect < 2; ++ends_by_deselect) {
        SCOPED_TRACE(ends_by_deselect ? "the command ends" : "the card stays quiet");
        runs = 0;
        // Address byte 0x81 and command 'R' begin a memory card read. Stopping after these two
        // leaves the transaction pending, which is what holds everything up.
        sio_test::select(0);
        sio_test::exchange(0x81);
        sio_test::exchange('R');
        ASSERT_TRUE(mcd_transaction_pending());
        tmr_vblank_step();  // the scheduler sees the bytes go by
        quiet_frames(1, true);
        // A VBlank that is taken would use up the accumulated period. Finding it untouched shows
        // that the step held the VBlank back and did not lose it.
        EXPECT_EQ(tmr_frame_accum, period) << "the VBlank waits while the card is busy";
        // Cleared so that bit 0, the VBlank interrupt, can only come from the next step.
        irq_stat = 0;
        quiet_frames(10, true);
        EXPECT_TRUE(irq_stat & 1) << "after ten quiet frames the VBlank comes";
        EXPECT_EQ(runs, 0) << "the host's frame work waits for the card";
        EXPECT_EQ(member("deferred_frame_hooks"), "1");
        // Five quiet frames are not enough to release the hook. The branch below either ends the
        // command now or adds six more, which makes eleven and passes the limit of ten.
        quiet_frames(5, false);
        EXPECT_EQ(runs, 0);
        if (ends_by_deselect) {
            sio_test::deselect();
            // Deselecting does not run the hook by itself here; the next scheduler step notices
            // that the card is free.
            tmr_vblank_step();
        } else {
            quiet_frames(6, false);
        }
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(member("deferred_frame_hooks"), "0");
        EXPECT_EQ(member("deferred_hooks_running"), "0");
        // These two counters run on across both passes, so they read 1 after the first and 2 after
        // the second, while the count of waiting hooks falls back to 0.
        EXPECT_EQ(member("frame_hooks_postponed"), std::to_string(ends_by_deselect + 1));
        EXPECT_EQ(member("frame_hooks_run_late"), std::to_string(ends_by_deselect + 1));
        // In the first pass the card is still selected at this point and has to be let go before
        // the next pass selects it again.
        sio_test::deselect();
    }
    // With the card idle the VBlank runs the hook at once.
    quiet_frames(1, true);
    // The last pass left the count at 1, and this VBlank adds one run straight away. The postponed
    // counter staying at 2 shows that the hook did not wait.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(member("frame_hooks_postponed"), "2");

    // The order matters: the hook and the cards go while the installed services are still in
    // place, then the saved tables return, and the directory is deleted only after its card images
    // are unmounted.
    gpu_set_frame_hook(nullptr);
    mcd_unmount_all();
    sio_reset();
    gpu_reset(1);
    tmr_frame_accum = 0;
    irq_stat = 0;
    cpu_cycle_counter = saved_cycles;
    core_services = saved_services;
    gpu_hooks = saved_hooks;
    std::filesystem::remove_all(dir);
}

// The same byte trace with the diagnostics armed, where records carry more: the running function
// and, if configured, a byte copied from guest memory.
TEST_F(DeviceCommands, ArmedDiagnosticsFeedTheWideTraceAndLogs) {
    ASSERT_TRUE(sio_diag_arm());
    cpu_dispatch_pc = 0x80045670u;
    sio_port.device = SIO_DEV_NONE;
    for (int i = 0; i < 3; ++i) sio_exchange_byte(uint8_t(0x60 + i));
    // Three bytes were sent and two are asked for, so 0x61 and 0x62 are listed.
    const std::string t = dispatch_reply("{\"cmd\":\"sio_trace\",\"id\":1,\"count\":2}");
    ASSERT_TRUE(json_balanced(t)) << t;
    EXPECT_EQ(reply_member(t, "count"), "2");
    EXPECT_NE(t.find("\"tx\":\"0x62\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"func\":\"0x80045670\""), std::string::npos) << t;
    // Without an address the key is left out altogether, not reported as zero.
    EXPECT_EQ(t.find("\"ctr\""), std::string::npos) << "no counter byte configured: " << t;
    // With the game's counter byte configured, each record copies it.
    sio_diag_set_counter_address(0x80009000u);
    mem_write8(0x80009000u, 0x2Au);
    sio_exchange_byte(0x63);
    const std::string counted = dispatch_reply("{\"cmd\":\"sio_trace\",\"count\":1}");
    EXPECT_NE(counted.find("\"in_exc\":0,\"ctr\":42,\"sr\""), std::string::npos) << counted;
    // Address 0 means no counter byte, the state the first check in this test relies on.
    sio_diag_set_counter_address(0);
    mem_write8(0x80009000u, 0);
    // Four bytes have gone out by now, 0x60 to 0x63, so the count minus 3 is the number of the
    // second one, 0x61. With nothing before or after, only that record is returned.
    const std::string w = dispatch_reply("{\"cmd\":\"sio_trace_window\",\"id\":2,\"seq\":" +
                              std::to_string(sio_trace_count() - 3) + ",\"before\":0,\"after\":0}");
    EXPECT_EQ(reply_member(w, "emitted"), "1") << w;
    EXPECT_NE(w.find("\"tx\":\"0x61\""), std::string::npos) << w;
    for (const char *cmd : {"sio_irq_dump", "card_txn_dump", "card_read_summary", "card_data_writes", "card_handoff",
                            "sio_arm_audit", "pace_state"}) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}");
        EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,", 0), 0u) << cmd << r;
        EXPECT_TRUE(json_balanced(r)) << cmd << r;
    }
    EXPECT_NE(dispatch_reply("{\"cmd\":\"pace_state\"}").find("\"sio_model\":\"cycle_paced\""), std::string::npos);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"card_read_summary_reset\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"card_read_summary\"}"), "count"), "0");
    sio_diag_disarm();
    cpu_dispatch_pc = 0;
}

// Adds one mounted card in slot 0 to the device reset, with slot 1 disabled so that the tests have
// an empty slot to ask about. The image lives in a temporary directory of this process.
class CardCommands : public DeviceCommands {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        DeviceCommands::SetUp();
        dir = std::filesystem::temp_directory_path() / ("qv_dbg_cards_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        // The quote in the directory name is deliberate: the card's path is printed in a JSON
        // reply, which stays well formed only if the quote is escaped.
        std::filesystem::create_directories(dir / "a\"b");
        McdOptions o;
        o.card1_path = (dir / "a\"b" / "one.mcd").string();
        o.card2_enabled = 0;
        ASSERT_EQ(mcd_mount_cards(dir.string(), &o), "");
    }
    void TearDown() override {
        // Unmounted before the files are deleted, so no card is still attached to an image whose
        // directory is gone.
        mcd_unmount_all();
        std::filesystem::remove_all(dir);
    }
};

// No image was written by the test, yet the card is present, not dirty and starts with "MC" (0x4D
// 0x43): mounting supplied a formatted one.
TEST_F(CardCommands, StatusAndImageBytes) {
    const std::string s = dispatch_reply("{\"cmd\":\"mc_status\",\"id\":1}");
    ASSERT_TRUE(json_balanced(s)) << s;
    EXPECT_NE(s.find("\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\""), std::string::npos) << s;
    EXPECT_NE(s.find("a\\\"b/one.mcd\",\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"slot1\":{\"present\":false"), std::string::npos) << s;

    // The image is 131072 bytes long. From 131000 there are 72 left, so 256 is cut to that. Offset
    // 131072 passes the range check but has nothing to read, while 131073 is refused outright.
    // Slot 1 is valid but empty; slot 2 does not exist. A length of 0 is an error here, unlike in
    // the sector and sound RAM dumps, which raise it to 1.
    struct Case {
        const char *args;
        const char *error;
        const char *len;
    } cases[] = {
        {"\"len\":2", "", "2"},
        {"\"offset\":131000,\"len\":256", "", "72"},
        {"\"offset\":131072", "slot empty or read failed", ""},
        {"\"slot\":1", "slot empty or read failed", ""},
        {"\"slot\":2", "bad slot", ""},
        {"\"offset\":-1", "bad offset", ""},
        {"\"offset\":131073", "bad offset", ""},
        {"\"len\":0", "bad len", ""},
    };
    for (const Case &c : cases) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"card_buffer_dump\",\"id\":2,") + c.args + "}");
        EXPECT_EQ(reply_error(r), c.error) << c.args << r;
        // An empty error text marks a case that should succeed; only those replies have a length
        // to compare.
        if (!*c.error) {
            EXPECT_EQ(reply_member(r, "len"), c.len) << c.args;
        }
    }
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"card_buffer_dump\",\"len\":2}"), "hex"), "\"4d43\"");

    for (const char *cmd : {"card_txn_dump", "card_read_summary", "card_data_writes", "evcb_walk_dump",
                            "evcb_walk_stats"}) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":5}");
        EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,", 0), 0u) << cmd << r;
        EXPECT_TRUE(json_balanced(r)) << cmd << r;
    }
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"card_data_writes_reset\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n");
}

// The guest's stores to the serial port, as the core records them while
// the trace is armed: the newest, an address filter, and a window around
// an exchanged-byte count.
TEST_F(DeviceCommands, SerialPcTraceListsTheGuestsStores) {
    cpu_sio_pc_trace_reset();
    ASSERT_TRUE(cpu_sio_pc_trace_set_armed(true));
    cpu_dispatch_pc = 0x80010000u;
    last_store_pc = 0x80010010u;
    mem_write16(0x1F80104Au, 0x1003u);  // control
    last_store_pc = 0x80010020u;
    mem_write8(0x1F801040u, 0x01u);     // data: the first byte goes out
    mem_write8(0x1F801040u, 0x42u);
    const std::string r = dispatch_reply("{\"cmd\":\"sio_pc_trace\",\"id\":1,\"count\":2}");
    ASSERT_TRUE(json_balanced(r)) << r;
    EXPECT_EQ(reply_member(r, "total"), "3");
    EXPECT_EQ(reply_member(r, "available"), "3");
    EXPECT_EQ(r.find("\"seq\":0,"), std::string::npos) << "only the newest two: " << r;
    EXPECT_NE(r.find("{\"seq\":2,\"pc\":\"0x80010020\",\"func\":\"0x80010000\",\"addr\":\"0x1F801040\","
                     "\"value\":\"0x00000042\",\"byte_seq\":"),
              std::string::npos)
        << r;
    // The range covers the control register and leaves out the data register at 0x1F801040, so of
    // the three stores only number 0 is listed.
    const std::string ctrl =
        dispatch_reply("{\"cmd\":\"sio_pc_trace\",\"addr_lo\":\"0x1F80104A\",\"addr_hi\":\"0x1F80104C\"}");
    EXPECT_NE(ctrl.find("\"entries\":[{\"seq\":0,\"pc\":\"0x80010010\",\"func\":\"0x80010000\",\"addr\":\"0x1F80104A\","
                        "\"value\":\"0x00001003\","),
              std::string::npos)
        << ctrl;
    EXPECT_EQ(ctrl.find("\"seq\":1,"), std::string::npos) << ctrl;
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"sio_pc_window\"}")), "missing byte_seq");
    // The control store was made before any byte had gone out, so it belongs to exchanged-byte
    // count 0 and opens this window.
    const std::string w = dispatch_reply("{\"cmd\":\"sio_pc_window\",\"id\":2,\"byte_seq\":0,\"after\":0}");
    ASSERT_TRUE(json_balanced(w)) << w;
    EXPECT_NE(w.find("\"byte_seq\":0,\"entries\":[{\"seq\":0,"), std::string::npos) << w;
    cpu_sio_pc_trace_reset();
    last_store_pc = 0;
    cpu_dispatch_pc = 0;
}

// The snapshot needs a published CPU context for its registers and reads the event table from
// guest memory. Both are built here by hand, starting with the answer when there is no context.
TEST_F(DeviceCommands, EventBlockSnapshotReadsGuestMemory) {
    cpu_context_publish(nullptr);
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"evcb_snapshot\",\"id\":1}")), "no cpu ptr");
    // Static, because a pointer to it is published and must stay valid while commands use it. It
    // also starts zeroed, so v0 reads 0 in the replies below. Register 4 is a0.
    static CpuContext ctx;
    ctx.gpr[4] = 0xF0000010u;
    cpu_context_publish(&ctx);
    // A table of 40 blocks at 0x1000: only 32 are printed.
    mem_write32(0x80000120u, 0x80001000u);
    // The second word is the table's size in bytes, not blocks: 40 * 28 = 1120, from which the
    // command works out the number of entries.
    mem_write32(0x80000124u, 40 * 28);
    for (uint32_t i = 0; i < 40; ++i) {
        // Class is the first word of a block and the handler is at offset 16, with status, spec
        // and mode between them. Storing the index in both shows that block 31 is read at the
        // right stride: 0xF000001F and 0x8002001F.
        mem_write32(0x80001000u + 28 * i, 0xF0000000u + i);
        mem_write32(0x80001000u + 28 * i + 16, 0x80020000u + i);
    }
    const std::string r = dispatch_reply("{\"cmd\":\"evcb_snapshot\",\"id\":2}");
    ASSERT_TRUE(json_balanced(r)) << r;
    EXPECT_EQ(reply_member(r, "entry_count"), "32");
    EXPECT_EQ(reply_member(r, "evcb_base"), "\"0x80001000\"");
    EXPECT_EQ(reply_member(r, "a0"), "\"0xF0000010\"");
    EXPECT_NE(r.find("{\"i\":31,\"class\":\"0xF000001F\",\"status\":\"0x00000000\",\"spec\":\"0x00000000\","
                     "\"mode\":\"0x00000000\",\"fhandler\":\"0x8002001F\"}"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.find("\"i\":32,"), std::string::npos);
    // Both searches landing on the same position means "frame" follows v0 directly, with no extra
    // words between them.
    EXPECT_EQ(r.find("\"v0\":\"0x00000000\",\"frame\":"), r.find("\"v0\":")) << "no kernel words configured";
    // Kernel words named in the game's configuration, at their widths.
    mem_write32(0x80007510u, 0x11223344u);
    mem_write8(0x80007559u, 0xABu);
    // The width sets the number of digits: four bytes print as eight, one byte as two. The words
    // appear in the order given, between v0 and "frame".
    dbg_evcb_set_words({NamedGuestWord{"card_irq_count", 0x80007510u, 4}, NamedGuestWord{"card_busy", 0x80007559u, 1}});
    const std::string named = dispatch_reply("{\"cmd\":\"evcb_snapshot\",\"id\":3}");
    ASSERT_TRUE(json_balanced(named)) << named;
    EXPECT_NE(named.find("\"v0\":\"0x00000000\",\"card_irq_count\":\"0x11223344\",\"card_busy\":\"0xAB\",\"frame\":"),
              std::string::npos)
        << named;
    // The list is global, so it is emptied again, and the context is withdrawn for the tests that
    // follow.
    dbg_evcb_set_words({});
    cpu_context_publish(nullptr);
}

// Covers the sound chip's memory dump, its event log, and the audio path's statistics, events and
// WAV export when there is nothing to export.
TEST_F(DeviceCommands, SoundRamEventsAndAudio) {
    uint8_t *ram = spu_ram_ptr();
    for (uint32_t i = 0; i < 32; ++i) ram[0x1000 + i] = uint8_t(0xA0 + i);
    // These are the last 16 bytes of the 0x80000 byte sound RAM, so a dump of 64 from here must
    // stop at 16 and not wrap around.
    for (uint32_t i = 0; i < 16; ++i) ram[0x7FFF0 + i] = uint8_t(i);
    struct Case {
        const char *args;
        const char *addr;
        const char *len;
    } cases[] = {
        {"\"addr\":\"0x1000\",\"len\":4", "\"0x01000\"", "4"},
        {"\"addr\":4096", "\"0x01000\"", "16"},
        {"\"addr\":\"0x7FFF0\",\"len\":64", "\"0x7FFF0\"", "16"},
        {"\"len\":0", "\"0x00000\"", "1"},
        {"\"len\":100000", "\"0x00000\"", "4096"},
    };
    for (const Case &c : cases) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"spu_ram\",\"id\":1,") + c.args + "}");
        EXPECT_EQ(reply_member(r, "addr"), c.addr) << c.args;
        EXPECT_EQ(reply_member(r, "len"), c.len) << c.args;
    }
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"spu_ram\",\"addr\":\"0x1000\",\"len\":3}"), "hex"), "\"A0A1A2\"");

    EXPECT_EQ(dispatch_reply("{\"cmd\":\"spu_events_reset\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"spu_events\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    spu_log_event(SPU_EV_KEYON, 3, 0x1000);
    // Kind 9 has no name and is printed as "?", so an unknown event still shows up in the log.
    spu_log_event(9, 4, 0x2000);
    std::string e = dispatch_reply("{\"cmd\":\"spu_events\",\"id\":4}");
    ASSERT_TRUE(json_balanced(e)) << e;
    EXPECT_EQ(reply_member(e, "total"), "2");
    EXPECT_NE(e.find("\"kind\":\"KEYON\",\"v\":3,"), std::string::npos) << e;
    EXPECT_NE(e.find("\"kind\":\"?\",\"v\":4,"), std::string::npos) << e;
    // One event means the newest, which is the unnamed one, so KEYON must be gone from the list.
    e = dispatch_reply("{\"cmd\":\"spu_events\",\"id\":4,\"count\":1}");
    EXPECT_EQ(reply_member(e, "count"), "1");
    EXPECT_EQ(e.find("KEYON"), std::string::npos);

    const std::string a = dispatch_reply("{\"cmd\":\"audio_stats\",\"id\":5}");
    ASSERT_TRUE(json_balanced(a)) << a;
    EXPECT_NE(a.find("\"taps\":[{\"name\":\"spu_out\""), std::string::npos);
    EXPECT_NE(a.find("\"host_rate\":"), std::string::npos);
    audio_log_event(AUDIO_EV_UNDERRUN, 0x12, 0x34);
    const std::string ev = dispatch_reply("{\"cmd\":\"audio_events\",\"id\":6,\"count\":1}");
    EXPECT_NE(ev.find("\"kind\":\"UNDERRUN\",\"a\":\"0x12\",\"b\":\"0x34\"}]}"), std::string::npos) << ev;

    // This command reports failure under "err" instead of "error", so the whole reply is compared.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"audio_wav\",\"id\":7}"), "{\"id\":7,\"ok\":false,\"err\":\"missing path\"}\n");
    // With the capture disarmed the tap holds no frames, so the export fails even though a path is
    // given.
    audio_tap_capture_disarm();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"audio_wav\",\"id\":8,\"path\":\"psx_nothing.wav\"}"),
              "{\"id\":8,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
}

// Records a known ramp into tap 0, exports part of it and checks the file by its bytes.
TEST_F(DeviceCommands, AudioWavWritesARecordedTap) {
    ASSERT_TRUE(audio_tap_capture_arm(0, 1000));
    SpuFrame frames[100];
    // Left is i * 100 and right its negative, so a sample names its own frame and swapped channels
    // would show as a wrong sign.
    for (int i = 0; i < 100; ++i) frames[i] = SpuFrame{int16_t(i * 100), int16_t(-i * 100)};
    audio_tap_write(0, frames, 100);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qv_dbg_tap_" + std::to_string(getpid()) + ".wav")).string();
    const std::string r =
        dispatch_reply("{\"cmd\":\"audio_wav\",\"id\":9,\"tap\":0,\"start\":\"10\",\"count\":50,\"path\":\"" + path + "\"}");
    EXPECT_EQ(reply_member(r, "frames"), "50") << r;
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A 44 byte header, then 50 frames of two 16-bit samples: 44 + 200 = 244 bytes.
    ASSERT_EQ(bytes.size(), 44u + 50 * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    int16_t first[2];
    std::memcpy(first, bytes.data() + 44, 4);
    // The export starts at frame 10, so the first pair is 10 * 100 and its negative.
    EXPECT_EQ(first[0], 1000);
    EXPECT_EQ(first[1], -1000);
    audio_tap_capture_disarm();
    std::filesystem::remove(path);
}

// Sets up port one through the pad interface and leaves port two alone, which must then read as
// unplugged with no button held (0xFFFF).
TEST_F(DeviceCommands, PadStatusShowsThePortOnePad) {
    sio_pads_init(1);
    sio_pad_set_connected(0, 1);
    // The four stick values are passed in hex and come back in the same order in decimal: 16, 32,
    // 48, 64.
    sio_pad_set_mode(0, 1, 0x10, 0x20, 0x30, 0x40);
    sio_pad_set_buttons(0, 0xFFEF);
    const std::string r = dispatch_reply("{\"cmd\":\"pad_status\",\"id\":1}");
    EXPECT_EQ(reply_member(r, "pad"), "\"0xFFEF\"");
    EXPECT_NE(r.find("\"slot0\":{\"buttons\":\"0xFFEF\",\"connected\":true,\"analog\":true,\"type\":1,"
                     "\"sticks\":[16,32,48,64]"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,"), std::string::npos) << r;
    // Unplugged again so that the pad does not stay connected for later tests.
    sio_pad_set_connected(0, 0);
}

// Every command of the families above answers through the socket with its
// id and a structurally whole reply.
TEST(DeviceCommandsTransport, EveryFamilyAnswersOverLoopback) {
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    {
        // The client call below blocks until its reply arrives, so the server has to be served
        // from another thread. The enclosing block ends that thread's object before the server is
        // stopped.
        PollThread poller;
        // Commands that succeed with nothing but an id. Those that refuse a request without
        // further arguments, such as "gpu_frame_dump" or "sio_trace_window", would fail the ok
        // check below.
        const char *names[] = {
            "gpu_state",       "gpu_opcodes",   "gpu_ring_stats",  "a0_history",       "c0_history",
            "capture_quads",   "get_quads",     "cdrom_state",     "cdrom_sector_dump", "cdrom_sector_history",
            "cdrom_command_history", "cdrom_trace_dump", "dma_cdrom_history", "warm_cd_route", "sio_state",
            "pace_state",      "sio_burst_stats", "sio_arm_audit", "sio_trace",        "sio_irq_dump",
            "card_handoff",    "mc_status",     "card_txn_dump",   "card_read_summary", "card_data_writes",
            "evcb_walk_dump",  "evcb_walk_stats", "spu_ram",       "spu_events",       "audio_stats",
            "audio_events",    "pad_status",
        };
        // Each request gets its own id, so a late reply to an earlier command cannot pass for the
        // current one.
        int id = 100;
        for (const char *name : names) {
            std::string reply, error;
            const std::string line = std::string("{\"cmd\":\"") + name + "\",\"id\":" + std::to_string(id) + "}";
            ASSERT_TRUE(dbg_client_request(port, line, 10000, &reply, &error)) << name << error;
            EXPECT_EQ(reply.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":true", 0), 0u) << name << reply;
            EXPECT_TRUE(json_balanced(reply)) << name << reply;
            EXPECT_EQ(reply.find("not available"), std::string::npos) << name;
            ++id;
        }
    }
    dbg_server_stop();
}

}  // namespace
