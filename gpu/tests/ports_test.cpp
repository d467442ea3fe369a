// GP0 packet assembly, GP1 commands, GPUSTAT fields, transfers through
// GP0/GPUREAD, display description and VBlank.
#include "gpu/tests/gpu_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace {

class PortsTest : public GpuTest {};

TEST_F(PortsTest, PacketLengthsAndOneWordCommands) {
    struct Case {
        int op, words;
    };
    // A triangle's length is its opcode and colour word plus one word per vertex, uv pair and
    // further colour: 24h is 1 + 3 x 2 = 7 and 34h is 3 x 3 = 9. The -1 marks polylines, whose
    // length is known only once a terminator arrives, and 0 marks opcodes that open no packet.
    const Case cases[] = {{0x00, 1}, {0x02, 3}, {0x1E, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
                          {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
                          {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x74, 3},
                          {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE0, 1}, {0xE6, 1},
                          {0xEF, 1}, {0xF0, 0}, {0xFE, 0}, {0xFF, 1}};
    for (const Case &k : cases)
        EXPECT_EQ(gpu_gp0_word_count(k.op), k.words) << std::hex << k.op;

    // A 2Ch packet runs on its ninth word; the tenth is a new command.
    upload(64, 0, 1, 1, {0x7C00});
    gp0(0xE1000101);
    // All four corners have uv (0, 0), so the quad shows the one texel uploaded at VRAM x 64. The
    // 0101h in the high half of the second uv word selects that 15-bit page, and 2Dh draws raw, so
    // the zero colour does not darken the texel.
    const uint32_t quad[9] = {0x2D000000, xy(0, 0), 0, xy(2, 0), 0x01010000, xy(0, 2), 0, xy(2, 2), 0};
    for (int i = 0; i < 8; i++)
        gp0(quad[i]);
    // Five of the eight words would already describe a whole first triangle, yet nothing may be
    // drawn before the packet is complete.
    EXPECT_EQ(px(0, 0), 0);
    gp0(quad[8]);
    EXPECT_EQ(px(0, 0), 0x7C00);
    gp0({0x6800F800, xy(5, 5)});
    EXPECT_EQ(px(5, 5), rgb15(0, 31, 0));
}

TEST_F(PortsTest, UnknownCommandsStopThroughTheFatalHookWithoutTouchingState) {
    const uint32_t before = gpu_read_status();
    gp0(0xF5000000);
    gp0(0x1F123456);
    gpu_gp1_write(0x09000001);
    gpu_gp1_write(0x2A000000);
    // This has to be an assertion that ends the test, because the lines below index the four
    // texts.
    ASSERT_EQ(g_fatal_texts.size(), 4u);
    EXPECT_EQ(g_fatal_texts[0], "GPU GP0 unknown command 0xF5 (word 0xF5000000)");
    EXPECT_EQ(g_fatal_texts[1], "GPU GP0 unimplemented command 0x1F (word 0x1F123456)");
    EXPECT_EQ(g_fatal_texts[2], "GPU GP1 unknown command 0x09 (word 0x09000001)");
    EXPECT_EQ(g_fatal_texts[3], "GPU GP1 unknown command 0x2A (word 0x2A000000)");
    EXPECT_EQ(gpu_read_status(), before);
    gp0({0x6800F800, xy(1, 1)}); // the port still takes commands
    EXPECT_EQ(px(1, 1), rgb15(0, 31, 0));
}

TEST_F(PortsTest, StatusAfterResetAndEnvironmentBits) {
    gpu_reset(0);
    EXPECT_EQ(gpu_read_status(), 0x14800000u);
    // The low 11 bits of E1h land in status bits 0-10 and the two mask bits of E6h in bits 11-12,
    // which together give 1FFFh. The compare mask leaves out bit 13, which belongs to the
    // interlace field.
    gp0(0xE10007FF); // bits 0-10
    gp0(0xE6000003);
    EXPECT_EQ(gpu_read_status() & 0x1FFF, 0x1FFFu);
    gp0(0xE1000000);
    gp0(0xE6000000);
    EXPECT_EQ(gpu_read_status() & 0x1FFF, 0u);
    gp0(0xE5000000 | 0x7FFu); // offset x -1
    // Each E5h word replaces both halves of the offset. This one has zero x bits, so the -1
    // written just before is gone and d[4] reads 0. Each half is an 11-bit signed number: 7FFh is
    // -1.
    gp0(0xE5000000 | 0x3FF800u); // offset y -1
    int32_t d[6];
    gpu_get_draw_state(d);
    EXPECT_EQ(d[4], 0);
    EXPECT_EQ(d[5], -1);
    gp0(0xE5000000 | 0x7FFu);
    gpu_get_draw_state(d);
    EXPECT_EQ(d[4], -1);
    // E0h, E7h-EFh and FFh change nothing but their counter.
    const uint32_t s = gpu_read_status();
    // The counter is compared with its own earlier value, so the result does not depend on what
    // ran before.
    const uint32_t n = gpu_opcode_count(0xE7);
    gp0({0xE0FFFFFF, 0xE7FFFFFF, 0xEFFFFFFF, 0xFFFFFFFF});
    EXPECT_EQ(gpu_read_status(), s);
    EXPECT_EQ(gpu_opcode_count(0xE7), n + 1);
}

TEST_F(PortsTest, EveryGp1CommandAndItsStatusField) {
    gpu_state.irq_flag = 1;
    EXPECT_TRUE(gpu_read_status() & (1u << 24));
    gpu_gp1_write(0x02000000);
    EXPECT_FALSE(gpu_read_status() & (1u << 24));

    gpu_gp1_write(0x03000000);
    EXPECT_FALSE(gpu_read_status() & (1u << 23));
    gpu_gp1_write(0x03000001);
    EXPECT_TRUE(gpu_read_status() & (1u << 23));

    // The direction is read back in bits 29-30. Bit 25, the DMA request, is low for direction 0
    // and high for the other three while the port is idle.
    for (uint32_t dir = 0; dir < 4; dir++) {
        gpu_gp1_write(0x04000000 | dir);
        const uint32_t s = gpu_read_status();
        EXPECT_EQ((s >> 29) & 3, dir);
        EXPECT_EQ((s >> 25) & 1, dir != 0 ? 1u : 0u);
    }

    // The list keeps distinct values in order of first appearance: the second 0 and the second 320
    // add no entry and move none, which leaves 0, 320, 640, 960.
    for (int x : {0, 320, 0, 640, 960, 320})
        gpu_gp1_write(0x05000000 | uint32_t(x) | 17u << 10);
    EXPECT_EQ(gpu_state.recent_display_x_count, 4);
    EXPECT_EQ(gpu_state.recent_display_x[0], 0);
    EXPECT_EQ(gpu_state.recent_display_x[3], 960);
    // A fifth distinct value pushes out the oldest, so 320 moves to the front. The word also has
    // zero y bits, which replace the 17 set by the loop.
    gpu_gp1_write(0x05000000 | 100u);
    EXPECT_EQ(gpu_state.recent_display_x[0], 320);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.x, 100);
    EXPECT_EQ(info.y, 0);

    gpu_gp1_write(0x06000000 | 0xC60u << 12 | 0x260u);
    gpu_gp1_write(0x07000000 | 256u << 10 | 16u);
    int x1, x2, y1, y2, h1, h2;
    gpu_get_display_ranges(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(x1, 0x260);
    EXPECT_EQ(x2, 0xC60);
    EXPECT_EQ(y1, 16);
    EXPECT_EQ(y2, 256);

    // 08h: each bit to its GPUSTAT place; PAL reaches the timers.
    gpu_gp1_write(0x080000FF);
    // Mode bits 0-5 move as one block to status bits 17-22, while bit 6 goes just below them to
    // bit 16 and bit 7 to bit 14.
    uint32_t s = gpu_read_status();
    EXPECT_EQ((s >> 17) & 3, 3u);       // hres1
    EXPECT_EQ((s >> 19) & 1, 1u);       // vres
    EXPECT_EQ((s >> 20) & 1, 1u);       // pal
    EXPECT_EQ((s >> 21) & 1, 1u);       // depth24
    EXPECT_EQ((s >> 22) & 1, 1u);       // interlace
    EXPECT_EQ((s >> 16) & 1, 1u);       // hres2
    EXPECT_EQ((s >> 14) & 1, 1u);       // reverse
    EXPECT_EQ(g_last_standard, 1);
    gpu_gp1_write(0x08000001);
    s = gpu_read_status();
    // The shift brings bits 16-22 down, so hres1 = 1 in bit 17 reads as 2, and any other mode bit
    // left over from FFh would show.
    EXPECT_EQ((s >> 16) & 0x7F, 2u);    // only hres1 = 1 left
    EXPECT_EQ((s >> 14) & 1, 0u);
    EXPECT_EQ(g_last_standard, 0);

    // 10h-1Fh: information into GPUREAD.
    gp0({0xE2012345, 0xE3000000 | 7u << 10 | 5u, 0xE4000000 | 200u << 10 | 300u, 0xE5000000 | 0x3FF800u | 4u});
    struct Info {
        uint32_t sub, value;
    };
    // Queries 2 to 5 return the parameter bits as they were sent, not decoded: the y offset of -1
    // comes back as 3FF800h. The answers to 7 and 8 do not come from the words above.
    const Info infos[] = {{2, 0x12345}, {3, 7u << 10 | 5u}, {4, 200u << 10 | 300u}, {5, 0x3FF800u | 4u},
                          {7, 2}, {8, 0}};
    for (const Info &k : infos) {
        gpu_gp1_write(0x10000000 | k.sub);
        EXPECT_EQ(gpu_read_data(), k.value) << k.sub;
    }
    // This puts a known value in the latch, so that the two queries after it can be seen to leave
    // it alone.
    gpu_gp1_write(0x10000002);
    gpu_gp1_write(0x10000006); // no meaning: latch unchanged
    gpu_gp1_write(0x1F000000);
    EXPECT_EQ(gpu_read_data(), 0x12345u);

    // 00h with bits 30-31 set is still a reset.
    gp0(0xE10003FF);
    // Only the low six bits of the command byte count, so 40h acts as 00h. The E1h word before it
    // sets status bits that the reset must clear.
    gpu_gp1_write(0x40000000);
    EXPECT_EQ(gpu_read_status(), 0x14800000u);
    EXPECT_TRUE(g_fatal_texts.empty());
}

TEST_F(PortsTest, Gp1AbortCutsAnUploadShort) {
    // Four pixels need two data words and only one is sent, so the upload is still open when the
    // abort comes.
    gp0({0xA0000000, xy(0, 0), wh(4, 1), 0x00020001});
    gpu_gp1_write(0x01000000);
    // Were the upload still open, this word would be its second pixel pair and leave 6800h at (3,
    // 0).
    gp0({0x6800F800, xy(3, 0)}); // a command again, not pixel data
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(1, 0), 2);
    EXPECT_EQ(px(3, 0), rgb15(0, 31, 0));
}

TEST_F(PortsTest, UploadsCountWordsWrapAndIgnoreTheSpareHalf) {
    // Three pixels take two words. The columns run 1022, 1023 and then 0, and the high half of the
    // second word, BEEFh, has no pixel to go to, so (1, 0) stays 0.
    gp0({0xA0000000, xy(1022, 0), wh(3, 1), 0x00020001});
    // The mode is 2 while pixel words are still owed and returns to 0, taking commands, with the
    // last one.
    EXPECT_EQ(gpu_state.gp0_mode, 2);
    gp0(0xBEEF0003);
    EXPECT_EQ(gpu_state.gp0_mode, 0);
    EXPECT_EQ(px(1022, 0), 1);
    EXPECT_EQ(px(1023, 0), 2);
    EXPECT_EQ(px(0, 0), 3);
    EXPECT_EQ(px(1, 0), 0);
    // Size 0 opens the whole VRAM.
    gp0({0xA0000000, xy(0, 0), 0});
    // 1024 x 512 pixels at two per word are 262144 words. The abort that follows closes the
    // transfer, which would otherwise take the next words as pixels.
    EXPECT_EQ(gpu_state.upload_words_left, 262144);
    gpu_gp1_write(0x01000000);
}

TEST_F(PortsTest, VramToCpuThroughGpuread) {
    set_px(1022, 5, 0x1111);
    set_px(1023, 5, 0x2222);
    set_px(0, 5, 0x3333);
    gp0({0xC0000000, xy(1022, 5), wh(3, 1)});
    // Bit 27 is high while words are left to read and drops with the last one. Three pixels make
    // two reads, the second with a zero upper half.
    EXPECT_TRUE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x22221111u);
    EXPECT_EQ(gpu_read_data(), 0x00003333u);
    EXPECT_FALSE(gpu_read_status() & (1u << 27));
    EXPECT_EQ(gpu_read_data(), 0x00003333u); // the latch outside a transfer

    gp0({0xC0000000, xy(1022, 5), wh(1, 1)});
    EXPECT_EQ(gpu_read_data(), 0x1111u);
    EXPECT_FALSE(gpu_read_status() & (1u << 27));
    // The history keeps at most 256 entries while the total goes on counting. The newest entry is
    // at count - 1, and a null pointer skips a field the caller does not want.
    EXPECT_EQ(gpu_readback_history_count(), int(std::min<uint64_t>(gpu_readback_history_total(), 256)));
    uint16_t x, y, w, h;
    uint32_t reads;
    ASSERT_TRUE(gpu_readback_history_get(gpu_readback_history_count() - 1, &x, &y, &w, &h, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, &reads));
    EXPECT_EQ(x, 1022);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(reads, 1u);
    EXPECT_FALSE(gpu_readback_history_get(-1, &x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, &reads));
}

TEST_F(PortsTest, UploadHistoryStopsAt128) {
    ASSERT_EQ(gpu_upload_history_count(), 0);
    // Upload i writes the pixel value i, so an entry shows which upload it came from. Numbers 128
    // and 129 find the history full and are dropped; they do not replace older entries.
    for (int i = 0; i < 130; i++)
        upload(0, 0, 1, 1, {uint16_t(i)});
    EXPECT_EQ(gpu_upload_history_count(), 128);
    uint16_t x, y, w, h;
    uint32_t f0, f1, words;
    ASSERT_TRUE(gpu_upload_history_rect(127, &x, &y, &w, &h, &f0, &f1, &words));
    EXPECT_EQ(words, 1u);
    EXPECT_EQ(f0, 127u) << "the 128th upload is the last one kept";
    EXPECT_FALSE(gpu_upload_history_rect(128, &x, &y, &w, &h, &f0, &f1, &words));
}

TEST_F(PortsTest, VblankTogglesFieldRaisesIrqAndRunsHook) {
    // The counter is static so that a lambda without captures can reach it, and it is set to zero
    // separately because a static keeps its value when the test is repeated.
    static int hook_runs;
    hook_runs = 0;
    gpu_set_frame_hook([] { hook_runs++; });
    gpu_gp1_write(0x08000020); // interlace
    gpu_vblank();
    EXPECT_TRUE(gpu_read_status() & (1u << 31));
    EXPECT_FALSE(gpu_read_status() & (1u << 13));
    gpu_vblank();
    EXPECT_FALSE(gpu_read_status() & (1u << 31));
    EXPECT_TRUE(gpu_read_status() & (1u << 13));
    EXPECT_EQ(g_irq_count, 2);
    EXPECT_EQ(hook_runs, 2);
    gpu_set_frame_hook(nullptr);
}

// While a memory-card command is under way the VBlank still raises its
// interrupt but the host's frame work waits; the waiting hooks run in order
// once the card is quiet, and a VBlank met while they run waits its turn.
TEST_F(PortsTest, FrameHooksWaitForACardCommandAndRunInOrderAfterIt) {
    static int busy, runs, nested_vblanks, depth, deepest;
    busy = runs = nested_vblanks = depth = deepest = 0;
    gpu_hooks.card_transaction_watch = [] { return busy; };
    gpu_set_frame_hook([] {
        // The depth goes up on entry and down on exit, so a hook started from inside another would
        // leave 2 in deepest.
        deepest = std::max(deepest, ++depth);
        runs++;
        if (nested_vblanks > 0) {
            // The count drops before the VBlank is raised, so the hook runs this causes do not
            // raise another.
            nested_vblanks--;
            gpu_vblank();
        }
        depth--;
    });
    auto stats = [] {
        GpuDeferredHookStats s{};
        gpu_deferred_hook_stats(&s);
        return s;
    };

    busy = 1;
    gpu_vblank();
    gpu_vblank();
    EXPECT_EQ(g_irq_count, 2) << "the interrupt is not postponed";
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(stats().waiting, 2u);
    gpu_run_deferred_frame_hooks();
    EXPECT_EQ(runs, 0) << "the card is still busy";

    busy = 0;
    // The card is quiet now, but two hooks are still waiting. Running this one at once would put
    // it ahead of them, so it joins the queue as the third.
    gpu_vblank();
    EXPECT_EQ(runs, 0) << "a new VBlank does not overtake the hooks already waiting";
    EXPECT_EQ(stats().waiting, 3u);
    nested_vblanks = 1;
    gpu_run_deferred_frame_hooks();
    EXPECT_EQ(runs, 4) << "three waiting hooks and the VBlank met while they ran";
    EXPECT_EQ(deepest, 1) << "no hook ran inside another";
    GpuDeferredHookStats s = stats();
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_EQ(s.running, 0);
    // Two were postponed by the busy card, one behind those two, and one raised while the queue
    // was running.
    EXPECT_EQ(s.postponed, 4u);
    EXPECT_EQ(s.run_late, 4u);

    gpu_vblank();
    EXPECT_EQ(runs, 5) << "with nothing waiting the hook runs at the VBlank";
    gpu_run_deferred_frame_hooks();
    EXPECT_EQ(runs, 5);

    // A state load forgets the waiting hooks; a VBlank without a hook to run
    // drops what waits.
    busy = 1;
    gpu_vblank();
    gpu_clear_deferred_hooks();
    busy = 0;
    gpu_run_deferred_frame_hooks();
    EXPECT_EQ(runs, 5);
    busy = 1;
    gpu_vblank();
    gpu_set_frame_hook(nullptr);
    busy = 0;
    gpu_run_deferred_frame_hooks();
    EXPECT_EQ(stats().waiting, 0u);
    // The four from before, plus the one cleared and the one dropped. The VBlank that ran its hook
    // at once is not counted, and run_late stays at 4 because neither of the new ones ran.
    EXPECT_EQ(stats().postponed, 6u);
    EXPECT_EQ(stats().run_late, 4u);

    gpu_reset(1);
    EXPECT_EQ(stats().postponed, 0u) << "power-on starts the totals again";
}

TEST_F(PortsTest, PollHackRaisesVblankEveryThousandStatusReadsWhenOn) {
    struct Case {
        const char *value;
        bool on;
    };
    for (const Case &k : {Case{"1", true}, Case{"2", false}}) {
        setenv("PSX_POLLHACK_VBLANK", k.value, 1);
        // With -1 the mode is taken from the environment variable again, so each case sees its own
        // value. Only "1" turns the hack on; "2" leaves it off.
        gpu_state.pollhack_mode = -1;
        // A VBlank starts the count of status reads afresh. It raises an interrupt itself, so the
        // interrupt counter is cleared after it.
        gpu_vblank();
        g_irq_count = 0;
        const uint32_t field = gpu_read_status() >> 31; // read 1
        // Together with read 1 this makes 999 reads, one short of the limit. Read 1000 raises the
        // VBlank and already returns the toggled field bit.
        for (int i = 2; i < 1000; i++)
            gpu_read_status();
        EXPECT_EQ(g_irq_count, 0);
        const uint32_t after = gpu_read_status() >> 31; // read 1000
        EXPECT_EQ(g_irq_count, k.on ? 1 : 0) << k.value;
        EXPECT_EQ(after, k.on ? field ^ 1 : field) << k.value;
        gpu_vblank();
        g_irq_count = 0;
        for (int i = 0; i < 999; i++) // fewer than 1000 reads in a frame
            gpu_read_status();
        gpu_vblank();
        EXPECT_EQ(g_irq_count, 1) << "only the real VBlank";
    }
    unsetenv("PSX_POLLHACK_VBLANK");
    gpu_state.pollhack_mode = -1;
}

TEST_F(PortsTest, DisplayWidthAndVerticalGeometry) {
    gpu_gp1_write(0x08000001);
    // C60h - 260h is 2560 video clocks, and the 320 mode spends 8 on each pixel, which gives 320
    // pixels.
    gpu_gp1_write(0x06000000 | 0xC60u << 12 | 0x260u);
    EXPECT_EQ(gpu_display_width(), 320);
    gpu_gp1_write(0x06000000); // no range: nominal width
    EXPECT_EQ(gpu_display_width(), 320);
    gpu_gp1_write(0x08000040); // 368 mode
    EXPECT_EQ(gpu_display_width(), 368);

    struct Case {
        uint32_t mode;
        int y1, y2;
        int height, full, top, top_clip, offset;
    };
    const Case cases[] = {
        {0x00, 16, 256, 240, 240, 0, 0, 0},   // NTSC 15-bit
        {0x08, 20, 308, 288, 288, 0, 0, 1},   // PAL, centre 163
        {0x10, 0, 300, 240, 240, 0, 16, 0},   // NTSC 24-bit, clipped range
        {0x00, 100, 50, 240, 240, 0, 0, 0},   // inverted range
        {0x14, 16, 256, 480, 480, 0, 0, 0},   // 480-line 24-bit
    };
    for (const Case &k : cases) {
        gpu_gp1_write(0x08000000 | k.mode);
        gpu_gp1_write(0x07000000 | uint32_t(k.y2) << 10 | uint32_t(k.y1));
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        EXPECT_EQ(info.height, k.height) << k.y1 << ".." << k.y2;
        EXPECT_EQ(info.full_height, k.full) << k.y1 << ".." << k.y2;
        EXPECT_EQ(info.top, k.top) << k.y1 << ".." << k.y2;
        EXPECT_EQ(info.top_clip, k.top_clip) << k.y1 << ".." << k.y2;
        EXPECT_EQ(info.offset_y, k.offset) << k.y1 << ".." << k.y2;
        EXPECT_EQ(info.depth24, int((k.mode >> 4) & 1));
    }
}

TEST_F(PortsTest, Display24ConversionAndRightClip) {
    // Bytes 0..5 of line 0: R G B R G B.
    set_px(0, 0, 0x2211);
    // Three halfwords, low byte first, hold two pixels: 11h 22h 33h and 44h 55h 66h. Each comes
    // out with red in bits 16-23 and FFh on top.
    set_px(1, 0, 0x4433);
    set_px(2, 0, 0x6655);
    for (int x = 238; x < 242; x++)
        set_px(x, 0, 0xFFFF);
    gpu_gp1_write(0x08000010);
    gpu_gp1_write(0x07000000 | 256u << 10 | 16u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    std::vector<uint32_t> out(size_t(320) * size_t(info.full_height), 0);
    EXPECT_EQ(gpu_convert_display24(&info, out.data(), 320, 0), 240);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF445566u);
    // 240 halfwords are 480 bytes, or 160 pixels of three bytes. Columns 238 to 241 hold FFFFh, so
    // pixel 160 is white in VRAM as well, and its black output comes from the clip and not from
    // empty memory.
    gpu_state.display24_widest_x = 240; // uploads reached VRAM x 240 = picture column 160
    gpu_convert_display24(&info, out.data(), 320, 8);
    EXPECT_EQ(out[159], 0xFFFFFFFFu);
    EXPECT_EQ(out[160], 0xFF000000u);
    EXPECT_EQ(gpu_convert_display24(nullptr, out.data(), 320, 0), 0);
}

} // namespace
