// Handlers over guest memory, input injection and screenshots.
#include <gtest/gtest.h>
#include "input/pad.h"
#include "input/sio.h"
#include "input/host_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "core/diag/call_profile.h"
#include "core/diag/event_ring.h"
#include "core/exec/func_hooks.h"
#include "debug/core_watch.h"
#include "debug/dispatch.h"
#include "debug/input.h"
#include "debug/tests/support.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"

namespace {

// Sends request lines to the command dispatcher in-process, with no socket, and compares the reply
// text, in many tests also checking the machine state behind it. The fixture clears guest memory,
// the input overrides and the core watch table before each test. Other global state, such as the
// frame counter, the published CPU context and the DMA registers, is outside the fixture, so a
// test that changes it has to set it back itself. Most expected replies are whole strings, so
// member order and spelling are part of what is tested.
class DebugCommands : public ::testing::Test {
protected:
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        dbg_input_reset();
        dbg_core_watch_reset();
    }
    void TearDown() override { dbg_core_watch_reset(); }
};

TEST_F(DebugCommands, ReadAndWriteRam) {
    // write_ram stores a single byte: of 0x1234 only 0x34 is kept. The two-byte read that follows
    // returns 3400, which shows that the neighbouring byte stayed zero.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"0x80001000\",\"val\":\"0x1234\"}"),
              "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(mem_read8(0x80001000) & 0xFF, 0x34u);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x80001000\",\"len\":2}"),
              "{\"id\":2,\"ok\":true,\"addr\":\"0x80001000\",\"len\":2,\"hex\":\"3400\"}\n");
    // Zero reads one byte; above the RAM size reads the RAM size.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"dump_ram\",\"addr\":\"0x80001000\",\"len\":0}").find("\"len\":1,"), std::string::npos);
    // The length is cut to the RAM size instead of being refused. The comma after the number in
    // the pattern keeps a longer number with the same leading digits from matching.
    std::string all = dispatch_reply("{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":99999999}");
    EXPECT_NE(all.find("\"len\":" + std::to_string(mem_ram_size_bytes) + ","), std::string::npos);
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"read_ram\"}")), "missing addr");
    // The address is present here, so the error has to name the value.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"write_ram\",\"addr\":1}")), "missing val");
}

TEST_F(DebugCommands, WriteBulk) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"write_bulk\",\"id\":3,\"addr\":\"0x80010000\",\"hex\":\"DEADbeef\"}"),
              "{\"id\":3,\"ok\":true}\n");
    // The hex text is stored in address order, DE AD BE EF, which a little-endian word read
    // returns as 0xEFBEADDE. Digits of either case are accepted.
    EXPECT_EQ(mem_read32(0x80010000), 0xEFBEADDEu);
    // The refusals and their exact messages. Several cases sit on an edge: 0x801FFFFF is the last
    // RAM byte, so two bytes from there run out of it; 4294967296 is one more than 32 bits can
    // hold; decimal numbers with a leading zero are refused; and "abc" is half a byte short.
    struct Case {
        const char *request;
        const char *error;
    } cases[] = {
        {"{\"addr\":\"0x80800000\",\"hex\":\"00\"}", "write outside contiguous main RAM"},
        {"{\"addr\":\"0x801FFFFF\",\"hex\":\"0000\"}", "write outside contiguous main RAM"},
        {"{\"addr\":\"0x80010000\",\"hex\":\"abc\"}", "hex must contain 1 to 1024 complete bytes"},
        {"{\"addr\":\"0x80010000\",\"hex\":\"\"}", "hex must contain 1 to 1024 complete bytes"},
        {"{\"addr\":0123,\"hex\":\"00\"}", "bad addr"},
        {"{\"addr\":010,\"hex\":\"00\"}", "bad addr"},
        {"{\"addr\":\"0x123456789\",\"hex\":\"00\"}", "bad addr"},
        {"{\"addr\":4294967296,\"hex\":\"00\"}", "bad addr"},
        {"{\"addr\":12a,\"hex\":\"00\"}", "bad addr"},
        {"{\"hex\":\"00\"}", "missing or invalid addr"},
        {"{\"addr\":\"0x80010000\"}", "missing or invalid hex string"},
        {"{\"addr\":\"0x80010000\",\"hex\":\"00\\\\\"}", "missing or invalid hex string"},
        {"{\"addr\":\"0x80010000\",\"hex\":\"0g11\"}", "bad hex"},
        // The hex string is checked first: a request bad in both names it.
        {"{\"addr\":0123}", "missing or invalid hex string"},
        {"{\"addr\":\"0x80800000\",\"hex\":7}", "missing or invalid hex string"},
        // A string value that spells a key is not the key.
        {"{\"note\":\"hex\",\"addr\":\"0x80010000\"}", "missing or invalid hex string"},
        {"{\"note\":\"addr\",\"hex\":\"00\"}", "missing or invalid addr"},
    };
    for (const Case &c : cases) {
        // The cases are written without a command. Adding 1 skips their opening brace, which the
        // prefix supplies, so {"hex":"00"} becomes {"cmd":"write_bulk","hex":"00"}.
        std::string line = std::string("{\"cmd\":\"write_bulk\",") + (c.request + 1);
        EXPECT_EQ(reply_error(dispatch_reply(line)), c.error) << c.request;
    }
    // Nothing was written by the refused requests; 2050 characters is too long.
    EXPECT_EQ(mem_read32(0x80010000), 0xEFBEADDEu);
    // 2050 digits are 1025 bytes, one above the limit, and an even count, so it is the length that
    // is refused here and not a half byte.
    std::string long_hex(2050, 'a');
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"write_bulk\",\"addr\":0,\"hex\":\"" + long_hex + "\"}")),
              "hex must contain 1 to 1024 complete bytes");
    // Address 0 is valid, so a handler cannot use 0 to mean that the address is missing.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"write_bulk\",\"addr\":0,\"hex\":\"11\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(mem_read8(0) & 0xFF, 0x11u);
    // The keys are the request's members even when a value before them
    // spells their names.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"write_bulk\",\"tag\":\"addr\",\"x\":\"\\\"hex\\\":\\\"ff\\\"\","
                             "\"addr\":\"0x80010004\",\"hex\":\"a5\"}"),
              "{\"id\":0,\"ok\":true}\n");
    // The byte written is a5, not the ff that the earlier string value spells.
    EXPECT_EQ(mem_read8(0x80010004) & 0xFF, 0xA5u);
}

TEST_F(DebugCommands, MemWordsAndWatchTable) {
    // Only the low byte of the word is set; the other three are zero from the memory reset, which
    // gives 0x00000078.
    mem_host_write8(0x80002000, 0x78);
    std::string one = dispatch_reply("{\"cmd\":\"mem_words\",\"addr\":\"0x80002000\",\"count\":0}");
    EXPECT_EQ(one, "{\"id\":0,\"ok\":true,\"addr\":\"0x80002000\",\"words\":[\"0x00000078\"]}\n");
    std::string many = dispatch_reply("{\"cmd\":\"mem_words\",\"addr\":\"0x80002000\",\"count\":1000}");
    // Three commas separate the reply's four members and 255 separate the words, so a count of
    // 1000 was cut to 256.
    EXPECT_EQ(std::count(many.begin(), many.end(), ','), 3 + 255);
    // Watching an address again is not merged with the earlier watch: each request takes the next
    // slot, which lets one address fill the table.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dispatch_reply("{\"cmd\":\"watch\",\"addr\":\"0x80002000\"}"),
                  "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x80002000\"}\n");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"watch\",\"addr\":\"0x80002000\"}")), "all watchpoint slots full (max 8)");
    // Removes one watch, not all eight on this address. The slot it frees is 0, as the next
    // request shows by getting that number.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"unwatch\",\"addr\":\"0x80002000\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"watch\",\"addr\":\"0x80002000\"}").find("\"slot\":0,"), std::string::npos);
    // Empties the table again, so that the ninth removal finds nothing.
    for (int i = 0; i < 8; ++i) dispatch_reply("{\"cmd\":\"unwatch\",\"addr\":\"0x80002000\"}");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"unwatch\",\"addr\":\"0x80002000\"}")), "watchpoint not found");
}

TEST_F(DebugCommands, RegistersNeedAContext) {
    // With no context published the handler must answer with an error and not read registers.
    cpu_context_publish(nullptr);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"get_registers\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"no cpu\"}\n");
    // Static, so the object outlives any use of the address that is published below.
    static CpuContext ctx;
    cpu_context_reset(&ctx);
    ctx.gpr[4] = 0xCAFEF00D;
    ctx.pc = 0x80010010;
    cpu_context_publish(&ctx);
    std::string r = dispatch_reply("{\"cmd\":\"get_registers\",\"id\":2}");
    // The index in the list is the register number: gpr[4] comes fifth, after four zeros.
    EXPECT_NE(r.find("\"gpr\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0xCAFEF00D\""),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"pc\":\"0x80010010\"}"), std::string::npos) << r;
    // Withdraws the context, so that later tests do not see this one's registers.
    cpu_context_publish(nullptr);
}

// The host layer stands in for port 1's host devices: a headless frame
// hands its buttons and sticks to the pad, and clearing it releases them.
TEST_F(DebugCommands, HostLayerReachesPortOne) {
    // Starts the controller port from a known state with port 1's pad present, so that the words
    // read below come from the layer alone.
    sio_reset();
    sio_pads_init(1);
    // lx fits a byte and is passed on; ry is above 255 and is limited to it; the two axes left out
    // keep the centre, 0x80.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"set_input\",\"layer\":\"host\",\"buttons\":\"0xBFF7\",\"lx\":16,\"ry\":300}"),
              "{\"id\":0,\"ok\":true}\n");
    // -1 as the first argument means no scripted buttons, which lets the host layer's word
    // through.
    input_frame_headless(-1, -1);
    EXPECT_EQ(sio_pad_buttons(0), 0xBFF7);
    uint8_t axes[4];
    sio_pad_axes(0, axes);
    // The axes come as lx, ly, rx, ry, so ry is index 3.
    EXPECT_EQ(axes[0], 16);
    EXPECT_EQ(axes[1], 0x80);
    EXPECT_EQ(axes[3], 255);
    // A scripted word still wins over the layer.
    input_frame_headless(0xFFFE, -1);
    EXPECT_EQ(sio_pad_buttons(0), 0xFFFE);
    dispatch_reply("{\"cmd\":\"clear_input\"}");
    input_frame_headless(-1, -1);
    // Button bits are active low: 0xFFFF is a pad with nothing pressed.
    EXPECT_EQ(sio_pad_buttons(0), 0xFFFF);
    EXPECT_FALSE(input_host_layer().active);
    // Leaves the port without this test's pad state.
    sio_reset();
}

TEST_F(DebugCommands, InputOverridesAndRoute) {
    // The buttons are valid here, so the request is refused for connected alone.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"set_input\",\"connected\":2,\"buttons\":\"0xFFFE\"}")),
              "connected must be -1 (automatic), 0, or 1");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"press\"}")), "missing buttons");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"press\",\"buttons\":1,\"pad_type\":3}")),
              "pad_type must be -1 (automatic), 0, 1, or 2");
    // Selecting the host layer needs no buttons, while press, above, does.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"set_input\",\"layer\":\"host\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(dbg_pad_override.host_active, 1);
    // An override of three frames applies to exactly three frames.
    dispatch_reply("{\"cmd\":\"press\",\"buttons\":65279,\"frames\":3}");
    // Reading the override is what uses up a frame: each call counts one down, and the fourth
    // finds it expired. An extra call here, even for a message, would shift the count. 65279 is
    // 0xFEFF.
    EXPECT_EQ(dbg_pad_override_buttons(1), 0xFEFF);
    EXPECT_EQ(dbg_pad_override_buttons(1), 0xFEFF);
    EXPECT_EQ(dbg_pad_override_buttons(1), 0xFEFF);
    EXPECT_EQ(dbg_pad_override_buttons(1), -1);
    // Held until cleared; clearing port 2 leaves port 1.
    dispatch_reply("{\"cmd\":\"set_input\",\"buttons\":\"0xFFF7\",\"lx\":300}");
    dispatch_reply("{\"cmd\":\"set_input\",\"port\":2,\"buttons\":\"0xBFFF\"}");
    std::string status = dispatch_reply("{\"cmd\":\"pad_status\"}");
    // 65527 is 0xFFF7. No frames were given, and override_frames 0 stands for an override without
    // a limit, not for one that has run out.
    EXPECT_NE(status.find("\"override\":65527,\"override_frames\":0"), std::string::npos) << status;
    EXPECT_NE(status.find("\"override_p2\":49151"), std::string::npos) << status;
    // lx 300 is limited to 255; the axes not given are centred at 128.
    EXPECT_NE(status.find("\"override_axes\":[255,128,128,128],\"override_axes_valid\":true"), std::string::npos);
    dispatch_reply("{\"cmd\":\"clear_input\",\"port\":2}");
    // Port 2 is cleared by number, and the next check shows that port 1 keeps its word.
    EXPECT_EQ(dbg_pad_override_buttons(2), -1);
    EXPECT_EQ(dbg_pad_override_buttons(1), 0xFFF7);
    dispatch_reply("{\"cmd\":\"clear_input\"}");
    EXPECT_EQ(dbg_pad_override_buttons(1), -1);
    // A route of two steps, then inactive.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_start\"}")), "input route is empty");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":1}")), "frames must be positive");
    // 65536 is the first value that does not fit the 16-bit pad word.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65536}")),
              "buttons must be a 16-bit pad word");
    // The reply gives the number of steps stored so far.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"input_route_append\",\"frames\":2,\"buttons\":1}"), "{\"id\":0,\"ok\":true,\"steps\":1}\n");
    dispatch_reply("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":2}");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_start\",\"port\":3}")), "port must be 1 or 2");
    // Waiting for a load and starting at a frame are two different triggers, so the two together
    // are refused even though each is valid alone.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_start\",\"after_load\":1,\"at_frame\":5}")),
              "after_load must be 0 or 1 and cannot combine with at_frame");
    // The requested start, frame 3, has already passed at frame 10, so the route starts at the
    // current frame and the reply reports 10.
    host_frame_counter = 10;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"input_route_start\",\"at_frame\":3}"),
              "{\"id\":0,\"ok\":true,\"steps\":2,\"port\":1,\"waiting_for_load\":false,\"start_frame\":10}\n");
    // The steps cannot change while the route is running.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":2}")), "input route is active");
    // As with a plain override, each call is one frame: the first step's word for two frames, the
    // second step's for one, then -1 once the route has ended.
    EXPECT_EQ(dbg_pad_override_buttons(1), 1);
    EXPECT_EQ(dbg_pad_override_buttons(1), 1);
    EXPECT_EQ(dbg_pad_override_buttons(1), 2);
    EXPECT_EQ(dbg_pad_override_buttons(1), -1);
    // A finished route keeps its steps, so it is inactive but not empty.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"input_route_status\"}").find("\"active\":false,\"steps\":2"), std::string::npos);
    // The frame counter is global and the fixture does not reset it.
    host_frame_counter = 0;
}

TEST_F(DebugCommands, RunControlAnswers) {
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"savestate\",\"op\":\"save\"}")), "missing slot");
    // Slots run from 0 to 11, so 12 is the first one refused, and the message repeats the number
    // asked for.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"savestate\",\"id\":1,\"slot\":12,\"op\":\"save\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n");
    // The operation name is case-sensitive.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"savestate\",\"slot\":2,\"op\":\"Save\"}")), "op must be save|load");
    // "on" is accepted in place of "enabled", though the error for a request with neither names
    // only "enabled".
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"turbo\",\"on\":0}"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"turbo\"}")), "missing enabled");
    // Key 5 is known but has no tool behind it here, while 50 is not known and gives an empty
    // state. Both answer ok false with a state and no error member.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"debug_key\",\"key\":5}"),
              "{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"debug_key\",\"key\":50}"), "{\"id\":0,\"ok\":false,\"state\":\"\"}\n");
    // A bare word is dispatched as a command name without JSON around it. rfind with position 0
    // matches only at the start, so just the beginning of the message is fixed.
    EXPECT_EQ(reply_error(dispatch_reply("step")).rfind("step is removed", 0), 0u);
}

TEST_F(DebugCommands, EventRingTailAndClear) {
    // The ring is global; without this the total and the seq expected below would depend on the
    // tests run before.
    cpu_event_ring_reset();
    cpu_event_record(5, 2, 0x1234);
    // n 0 still lists one event.
    std::string r = dispatch_reply("{\"cmd\":\"event_ring_tail\",\"n\":0}");
    EXPECT_NE(r.find("\"ring\":{\"total\":1,\"events\":[{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"kind\":\"DMA_KICK\""), std::string::npos) << r;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"event_ring_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"cleared\":true}\n");
    EXPECT_EQ(cpu_event_total(), 0u);
}

TEST_F(DebugCommands, ScreenshotOfTheDisplayArea) {
    // The pixel is written into the software renderer's VRAM, which the peek
    // reads only while that backend is the selected one.
    rb_select_backend(RB_KIND_SOFTWARE);
    // Reset comes before the pixel is stored, so that it cannot undo that write or the display
    // setup that follows.
    gpu_reset(1);
    // 320x240 display at VRAM (0, 0) with a known pixel at (3, 2).
    uint16_t *vram = gpu_vram();
    // VRAM rows are 1024 pixels wide, so row 2, column 3 is element 2051.
    vram[2 * 1024 + 3] = 0x7C1F;  // 15-bit magenta (red and blue full)
    gpu_gp1_write(0x03000000);  // display on
    gpu_gp1_write(0x08000001);  // 320 wide, NTSC, 15-bit
    gpu_gp1_write(0x05000000);  // display area at (0, 0)
    gpu_gp1_write(0x07000000 | 256u << 10 | 16u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // These stop the test early if the display does not cover the pixel at (3, 2), since the size
    // checks after them would then mean little.
    ASSERT_EQ(info.disabled, 0);
    ASSERT_GT(info.width, 3);
    ASSERT_GT(info.height, 2);
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time from sharing a file.
    fs::path png = fs::temp_directory_path() / ("qv_dbg_shot_" + std::to_string(getpid()) + ".png");
    std::string r = dispatch_reply("{\"cmd\":\"screenshot_file\",\"path\":\"" + png.string() + "\"}");
    EXPECT_NE(r.find("\"width\":" + std::to_string(info.width) + ",\"height\":" + std::to_string(info.height) + "}"),
              std::string::npos)
        << r;
    EXPECT_TRUE(fs::exists(png));
    // The pixels alone at three bytes each, 230400 for 320x240, are the lower bound, so this
    // expects a file that stores them without shrinking them.
    EXPECT_GT(fs::file_size(png), uintmax_t(info.width) * uintmax_t(info.height) * 3u);
    fs::remove(png);
    // A width of 0 reads one pixel, and the height left out is one row. The pixel is printed as a
    // number, 7c1f, not in the byte order read_ram uses.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"vram_peek\",\"x\":3,\"y\":2,\"w\":0}"),
              "{\"id\":0,\"ok\":true,\"x\":3,\"y\":2,\"w\":1,\"h\":1,\"hex\":\"7c1f\"}\n");
    // The width is cut to 128. Starting at 1020, that still passes column 1024, the end of a row,
    // and the request is answered all the same.
    std::string wide = dispatch_reply("{\"cmd\":\"vram_peek\",\"x\":1020,\"w\":500}");
    EXPECT_NE(wide.find("\"w\":128,"), std::string::npos);
    // The path is refused for where it lies, so the message is about the folder and not about a
    // failed write.
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"screenshot_file\",\"path\":\"/nonexistent-dir/x.png\"}")), "path outside the diagnostics folder");
}

}  // namespace

namespace {

TEST_F(DebugCommands, InterruptTimerAndDmaState) {
    // Without a context irq_state still answers, with its processor fields zero, whereas gte_state
    // at the end of this test has nothing else to show and returns an error.
    cpu_context_publish(nullptr);
    std::string irq = dispatch_reply("{\"cmd\":\"irq_state\",\"id\":6}");
    EXPECT_NE(irq.find("\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,"), std::string::npos) << irq;
    std::string timers = dispatch_reply("{\"cmd\":\"timers_state\"}");
    // Three timers and the reply's own opening brace make four.
    EXPECT_EQ(std::count(timers.begin(), timers.end(), '{'), 4) << timers;
    EXPECT_NE(timers.find("{\"ch\":2,\"counter\":"), std::string::npos);
    std::string imask = dispatch_reply("{\"cmd\":\"imask_trace\",\"only_b7c\":1}");
    EXPECT_EQ(imask.rfind("{\"id\":0,\"ok\":true,\"bit7_sets\":", 0), 0u) << imask;
    // Checks that the reply is closed properly whatever entries it lists.
    EXPECT_EQ(imask.substr(imask.size() - 3), "]}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dma_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    // With the trace just cleared, the listing is the empty form, which still has its emitted
    // member.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dma_trace_dump\"}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    std::string dma = dispatch_reply("{\"cmd\":\"dma_state\"}");
    for (int ch = 0; ch < 7; ++ch)
        EXPECT_NE(dma.find("{\"ch\":" + std::to_string(ch) + ",\"madr\""), std::string::npos) << dma;
    EXPECT_NE(dma.find("\"remaining_words\":0,\"cycles_accum\":0}"), std::string::npos) << dma;
    EXPECT_NE(dma.find("],\"gpu_ot\":{\"starts\":"), std::string::npos) << dma;
    EXPECT_NE(dma.find(",\"gpu_ot_chcr\":{\"reads_total\":"), std::string::npos) << dma;
    EXPECT_EQ(dma.substr(dma.size() - 3), "]}\n") << dma;
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"gte_state\"}")), "no cpu");
}

// A completion that raises the DMA interrupt: the trace reply shows I_STAT
// without the DMA bit before it and with it after.
TEST_F(DebugCommands, DmaTraceShowsTheInterruptStatusBeforeAndAfterACompletion) {
    // Starts the controllers and the trace from nothing, so that the entries found below belong to
    // this transfer and I_STAT begins at 0.
    dma_reset();
    irq_reset();
    dma_trace_reset();
    // Bit 27 enables channel 6. Reading the register first keeps the other channels' settings.
    mem_write32(0x1F8010F0u, mem_read32(0x1F8010F0u) | (8u << 24));  // channel 6 on
    mem_write32(0x1F8010F4u, (1u << 23) | (1u << 22));              // its interrupt and the master enable
    // The transfer clears an ordering table of three words, walking down in memory: 0x80001008,
    // 0x80001004, 0x80001000.
    mem_write32(0x1F8010E0u, 0x80001008u);
    mem_write32(0x1F8010E4u, 3u);
    // This store starts the channel, so the address, the count and both enables have to be in
    // place before it.
    mem_write32(0x1F8010E8u, 0x11000002u);
    // Nothing advances the clock in between: the completion is expected in the trace as soon as
    // the starting store has returned.
    const std::string dump = dispatch_reply("{\"cmd\":\"dma_trace_dump\",\"id\":4}");
    const size_t at = dump.find("\"kind\":\"complete\",\"ch\":6");
    ASSERT_NE(at, std::string::npos) << dump;
    // Cut at the entry's closing brace, so that the status values checked next cannot come from
    // another entry.
    const std::string entry = dump.substr(at, dump.find('}', at) - at);
    // The DMA interrupt is bit 3 of I_STAT, hence 0x00000008.
    EXPECT_NE(entry.find("\"i_stat_before\":\"0x00000000\",\"i_stat_after\":\"0x00000008\""), std::string::npos)
        << entry;
    const size_t start = dump.find("\"kind\":\"start\",\"ch\":6");
    ASSERT_NE(start, std::string::npos) << dump;
    // Searching from the start entry onward: starting a transfer raises nothing, so both values
    // are zero.
    EXPECT_NE(dump.find("\"i_stat_before\":\"0x00000000\",\"i_stat_after\":\"0x00000000\"", start), std::string::npos)
        << dump;
    // Takes back the pending interrupt, the channel settings and the trace, none of which the
    // fixture resets.
    irq_reset();
    dma_reset();
    dma_trace_reset();
}

// Nine walks stopped by the guest: the reply lists the last eight, oldest
// first, from the cancel ring's slot 1.
TEST_F(DebugCommands, DmaStateListsTheLastEightWalkCancelsOldestFirst) {
    dma_reset();
    // Bit 11 enables channel 2, the GPU's.
    mem_write32(0x1F8010F0u, mem_read32(0x1F8010F0u) | (8u << 8));
    // A list of one node: no words to send, and the end marker as its link.
    mem_write32(0x80000100u, 0x00FFFFFFu);
    cpu_events_running = true;  // the walks are not drained: each runs until stopped
    for (uint32_t k = 0; k < 9; ++k) {
        mem_write32(0x1F8010A0u, 0x80000100u);
        // Bit 24 starts the walk, and the later store of the same value without that bit stops it.
        // Each round therefore makes one cancel.
        mem_write32(0x1F8010A8u, 0x01000401u);
        // Gives each cancel its own store address, from 0x80040000 for the first to 0x80040020 for
        // the ninth, so the reply shows which ones are left.
        last_store_pc = 0x80040000u + 4 * k;
        mem_write32(0x1F8010A8u, 0x00000401u);
    }
    // Global, and has to be off again before other tests start a transfer that they expect to be
    // drained.
    cpu_events_running = false;
    const std::string dma = dispatch_reply("{\"cmd\":\"dma_state\"}");
    EXPECT_NE(dma.find("\"cancels\":9,"), std::string::npos) << dma;
    // Counts the cancels ever recorded, not the entries held, so it reads 9 although eight are
    // listed.
    EXPECT_NE(dma.find("\"cancel_ring_count\":9,"), std::string::npos) << dma;
    // The ninth cancel took the place of the first, so the list begins with the second, k = 1.
    EXPECT_NE(dma.find("\"gpu_ot_cancels\":[{\"pc\":\"0x80040004\",\"chcr\":\"0x00000401\""), std::string::npos) << dma;
    EXPECT_EQ(dma.find("0x80040000\""), std::string::npos) << "the oldest cancel left the ring: " << dma;
    // The newest entry, k = 8: 0x80040000 + 32.
    EXPECT_NE(dma.find("{\"pc\":\"0x80040020\""), std::string::npos) << dma;
    dma_reset();
}

TEST_F(DebugCommands, FunctionTraceArmAndDump) {
    EXPECT_EQ(reply_error(dispatch_reply("{\"cmd\":\"fntrace_arm\"}")), "missing target");
    // Drops targets left armed by others, since the reply below expects this one to be the first.
    dispatch_reply("{\"cmd\":\"fntrace_arm_clear\"}");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"fntrace_arm\",\"target\":\"0x80012000\"}"),
              "{\"id\":0,\"ok\":true,\"target\":\"0x80012000\",\"armed\":1}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"fntrace_armed\"}"), "{\"id\":0,\"ok\":true,\"count\":1,\"targets\":[\"0x80012000\"]}\n");
    dispatch_reply("{\"cmd\":\"fntrace_clear\"}");
    // The hook takes the context directly, so nothing has to be published here.
    static CpuContext ctx;
    cpu_context_reset(&ctx);
    ctx.gpr[4] = 0x44;
    // Of these three calls only the two for the armed target are recorded, which gives them seq 0
    // and 1.
    cpu_fntrace_hook(&ctx, 0x80012000);
    cpu_fntrace_hook(&ctx, 0x80013000);  // not armed: not traced
    cpu_fntrace_hook(&ctx, 0x80012000);
    std::string dump = dispatch_reply("{\"cmd\":\"fntrace_dump\",\"count\":1}");
    EXPECT_NE(dump.find("\"total\":2,\"available\":2,\"seq_lo\":0,\"seq_hi\":0,"), std::string::npos) << dump;
    // With a count of 1 and no range the newest record is listed, seq 1.
    EXPECT_NE(dump.find("\"entries\":[{\"seq\":1,\"target\":\"0x80012000\",\"ra\":"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"a0\":\"0x00000044\""), std::string::npos) << dump;
    // The last fifteen characters, the newline included, are exactly this ending.
    EXPECT_EQ(dump.substr(dump.size() - 15), "],\"emitted\":1}\n");
    std::string range = dispatch_reply("{\"cmd\":\"fntrace_dump\",\"seq_lo\":0,\"seq_hi\":0}");
    // seq_hi 0 means no upper bound: the reply puts the total, 2, in its place, and the listing
    // starts at seq 0.
    EXPECT_NE(range.find("\"seq_lo\":0,\"seq_hi\":2,"), std::string::npos) << range;
    EXPECT_NE(range.find("[{\"seq\":0,"), std::string::npos) << range;
    // The lower bound is above the only traced target, so nothing passes the filter.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"fntrace_dump\",\"target_lo\":\"0x80013000\"}").find("\"emitted\":0"), std::string::npos);
    // Arming target 0 disarms everything, which also leaves no target behind for later tests.
    dispatch_reply("{\"cmd\":\"fntrace_arm\",\"target\":0}");
    EXPECT_EQ(cpu_fntrace_armed_count(), 0u);
    dispatch_reply("{\"cmd\":\"fntrace_clear\"}");
}

}  // namespace

namespace {

TEST_F(DebugCommands, SoundChipAndMovieDecoderSnapshots) {
    std::string mdec = dispatch_reply("{\"cmd\":\"mdec_state\",\"id\":4}");
    EXPECT_EQ(mdec.rfind("{\"id\":4,\"ok\":true,\"command\":\"0x", 0), 0u) << mdec;
    EXPECT_NE(mdec.find(",\"trace_total\":"), std::string::npos) << mdec;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"mdec_trace_clear\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n");
    // The bare command name is enough here too. The clear just before makes the total 0.
    EXPECT_NE(dispatch_reply("mdec_state").find("\"trace_total\":0}"), std::string::npos);
    std::string spu = dispatch_reply("{\"cmd\":\"spu_status\"}");
    EXPECT_EQ(spu.rfind("{\"id\":0,\"ok\":true,\"ctrl\":\"0x", 0), 0u) << spu;
    EXPECT_NE(spu.find("\"sweep_main\":"), std::string::npos) << spu;
    std::string voices = dispatch_reply("{\"cmd\":\"spu_voices\"}");
    // The chip has 24 voices, numbered 0 to 23. Only the first 200 characters go into the failure
    // message, as the full reply is long.
    EXPECT_NE(voices.find("{\"v\":23,"), std::string::npos) << voices.substr(0, 200);
    EXPECT_EQ(voices.find("{\"v\":24,"), std::string::npos);
    EXPECT_EQ(voices.substr(voices.size() - 3), "]}\n");
}

// Watches that nothing records in this build answer their settings and
// every member of their empty capture as zeros.
TEST_F(DebugCommands, WatchesWithoutARecordAnswerTheirSettingsAndAnEmptyCapture) {
    // Builds the register object that two of the replies contain: 32 names in register order, all
    // zero. The order matters because whole replies are compared.
    std::string zero_regs = "{";
    for (const char *r : {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6",
                          "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp",
                          "fp", "ra"})
        zero_regs += std::string(zero_regs.size() > 1 ? "," : "") + "\"" + r + "\":\"0x00000000\"";
    zero_regs += "}";
    struct Case {
        const char *request;
        std::string reply;
    } cases[] = {
        {"{\"cmd\":\"s3_smear_watch\",\"id\":1,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}",
         "{\"id\":1,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"excl\":\"0x00000000\","
         "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\","
         "\"s3_new\":\"0x00000000\",\"call_target\":\"0x00000000\",\"frame\":0}\n"},
        {"{\"cmd\":\"ra_load_watch\",\"id\":2,\"value\":\"0x80012344\"}",
         "{\"id\":2,\"ok\":true,\"watch\":\"0x80012344\",\"valid\":0,\"load_pc\":\"0x00000000\","
         "\"insn\":\"0x00000000\",\"before_ra\":\"0x00000000\",\"src_addr\":\"0x00000000\",\"regs\":" +
             zero_regs + "}\n"},
        {"{\"cmd\":\"insn_freeze_target\",\"id\":3,\"target\":\"0x80012000\"}",
         "{\"id\":3,\"ok\":true,\"freeze_on_target\":\"0x80012000\"}\n"},
        {"{\"cmd\":\"insn_freeze_snapshot\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":\"0x00000000\","
         "\"target\":\"0x80012000\",\"regs\":" + zero_regs + "}\n"},
        {"{\"cmd\":\"insn_freeze\",\"id\":5,\"addr\":\"0x80013000\",\"nth\":2}",
         "{\"id\":5,\"ok\":true,\"freeze_addr\":\"0x00013000\",\"nth\":2}\n"},
        {"{\"cmd\":\"insn_freeze_status\",\"id\":6}",
         "{\"id\":6,\"ok\":true,\"freeze_addr\":\"0x00013000\",\"nth\":2,\"count\":0,\"frozen\":0,"
         "\"insn_log_seq\":0}\n"},
    };
    // The cases run in order and depend on it: the snapshot reports the target set by the case
    // before it, and the status reports the address and nth set by insn_freeze. That address comes
    // back as 0x00013000, without its segment bits.
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    // Zero puts each watch back to unset. The settings are global and would otherwise show up in
    // later replies.
    dispatch_reply("{\"cmd\":\"s3_smear_watch\",\"lo\":\"0\",\"hi\":\"0\"}");
    dispatch_reply("{\"cmd\":\"ra_load_watch\",\"value\":\"0\"}");
    dispatch_reply("{\"cmd\":\"insn_freeze_target\",\"target\":\"0\"}");
    dispatch_reply("{\"cmd\":\"insn_freeze\",\"addr\":\"0\"}");
}

// The instruction freeze's flag is the function-entry trace's freeze: a
// dispatch below 0x40 freezes the trace and shows in insn_freeze_status,
// and insn_freeze or insn_freeze_target let the trace record again.
TEST_F(DebugCommands, InstructionFreezeCommandsRewriteTheTraceFreeze) {
    static CpuContext ctx;
    cpu_context_reset(&ctx);
    // Both commands have to release the freeze, so the whole sequence runs once for each.
    for (const char *release : {"{\"cmd\":\"insn_freeze\",\"addr\":\"0\"}",
                                "{\"cmd\":\"insn_freeze_target\",\"target\":\"0\"}"}) {
        // Adds the command to any failure message inside the loop, where the line alone would not
        // tell which round failed.
        SCOPED_TRACE(release);
        cpu_fntrace_arm(0x80012000);
        // An entry at 0x20 is below 0x40 and freezes the trace, although that address was never
        // armed.
        cpu_fntrace_hook(&ctx, 0x20);
        EXPECT_NE(dispatch_reply("{\"cmd\":\"insn_freeze_status\"}").find("\"frozen\":1,"), std::string::npos);
        // The sequence number is taken while frozen, so the two checks that follow measure only
        // the calls made after it.
        const uint64_t before = cpu_fntrace_seq();
        cpu_fntrace_hook(&ctx, 0x80012000);
        EXPECT_EQ(cpu_fntrace_seq(), before) << "frozen: nothing recorded";
        dispatch_reply(release);
        EXPECT_EQ(cpu_fntrace_frozen(), 0);
        // The same call that left no record while frozen now adds exactly one.
        cpu_fntrace_hook(&ctx, 0x80012000);
        EXPECT_EQ(cpu_fntrace_seq(), before + 1);
        // The next round arms and freezes again from a trace with no targets and no records.
        cpu_fntrace_disarm_all();
        cpu_fntrace_clear();
    }
}

}  // namespace

namespace {

// The guest-call profile aggregated by a column the key's first letter
// picks, heaviest first; any other key is the function column.
TEST(GcpRingCommand, AggregatesWeightByTheKeysColumn) {
    // The period is set only around cpu_gcp_init, so the variable does not stay in the environment
    // for later tests.
    setenv("PSX_GCP_PERIOD", "4096", 1);
    cpu_gcp_init();
    unsetenv("PSX_GCP_PERIOD");
    // The sample totals below must come from this test alone.
    cpu_gcp_reset();
    cpu_context_publish(nullptr);
    // The samples carry this frame number, which the last request uses to filter them out.
    host_frame_counter = 2;
    // The pairs overlap on purpose: two samples share a function and two share a dispatch address,
    // so grouping by one column or the other gives different sums.
    const struct {
        uint32_t fn, disp, weight;
    } samples[] = {{0x80010000, 0x80020000, 3}, {0x80011000, 0x80020000, 5}, {0x80010000, 0x80021000, 4}};
    for (const auto &s : samples) {
        // The sampler takes both addresses from these globals, so they are set before each sample.
        current_func = s.fn;
        cpu_dispatch_pc = s.disp;
        cpu_gcp_sample(100, s.weight, 4096);
    }
    // The function column gives 3 + 4 = 7 for 0x80010000 and 5 for 0x80011000. Out of 12 the
    // shares are 0.5833 and 0.4167. rows counts the three samples, not the two groups.
    const std::string by_fn = dispatch_reply("{\"cmd\":\"gcp_ring\",\"key\":\"function\",\"top\":4}");
    EXPECT_NE(by_fn.find("\"key\":\"function\",\"rows\":3,\"weight\":12,\"drops\":0,\"top\":["
                         "{\"addr\":\"0x80010000\",\"weight\":7,\"share\":0.5833},"
                         "{\"addr\":\"0x80011000\",\"weight\":5,\"share\":0.4167}]}"),
              std::string::npos)
        << by_fn;
    // By dispatch address 0x80020000 gathers 3 + 5 = 8 against 4 for the other, and top 1 lists
    // only the heavier.
    const std::string by_disp = dispatch_reply("{\"cmd\":\"gcp_ring\",\"key\":\"dispatch\",\"top\":1}");
    EXPECT_NE(by_disp.find("\"top\":[{\"addr\":\"0x80020000\",\"weight\":8,"), std::string::npos) << by_disp;
    // Frames outside the range are not counted.
    const std::string none = dispatch_reply("{\"cmd\":\"gcp_ring\",\"key\":\"fn\",\"frame_lo\":3}");
    // A range that matches nothing gives zero totals and an empty list, not an error.
    EXPECT_NE(none.find("\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}"), std::string::npos) << none;
    // No fixture cleans up after this test, so it clears the profile and the globals it set.
    cpu_gcp_reset();
    current_func = 0;
    cpu_dispatch_pc = 0;
    host_frame_counter = 0;
}

}  // namespace
