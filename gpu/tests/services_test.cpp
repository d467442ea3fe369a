// The GPU installed into the machine core's service table: the bus-side
// entries reach the GPU, and the GPU reaches the core's interrupt, timers
// and execution-mode word.
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "gpu/tests/gpu_fixture.h"

#include <algorithm>
#include <vector>

namespace {

class ServicesTest : public GpuTest {
protected:
    void SetUp() override {
        core_services_reset_defaults();
        irq_reset();
        tmr_reset();
        gpu_install_services();
        gpu_hooks.fatal_halt = test_fatal; // keep the process alive in tests
        rb_select_backend(RB_KIND_SOFTWARE);
        gpu_reset(1);
    }
    void TearDown() override {
        core_services_reset_defaults();
        GpuTest::TearDown();
    }
};

TEST_F(ServicesTest, PortsGoThroughTheServiceTable) {
    cpu_exec_mode = 7;
    core_services.gpu_set_packet_source(0x00012340);
    core_services.gpu_gp0_port_write(0x020000F8);
    core_services.gpu_gp0_port_write(0);
    core_services.gpu_gp0_port_write(wh(16, 1));
    EXPECT_EQ(px(15, 0), rgb15(31, 0, 0));
    EXPECT_EQ(gpu_packet_source(), 0x00012340u);
    EXPECT_EQ(cpu_exec_mode, 7u); // restored after the GP0 work
    core_services.gpu_gp1_write(0x03000000);
    EXPECT_FALSE(core_services.gpu_read_status() & (1u << 23));
    core_services.gpu_gp0_port_write(0xC0000000);
    core_services.gpu_gp0_port_write(0);
    core_services.gpu_gp0_port_write(wh(2, 1));
    EXPECT_EQ(core_services.gpu_read_data(), uint32_t(rgb15(31, 0, 0)) * 0x10001u);
    core_services.gpu_packet_source_reset();
    core_services.gpu_gp0_port_write(0x00000000);
    EXPECT_EQ(gpu_packet_source(), 0xFFFFFFFFu);
}

// Packets sent word by word through the port (as a list walk sends them)
// draw what the same words give through the GP0 write, run with the
// execution mode set to the GPU's and leave the core's mode as it was:
// fixed-length packets of every length, a polyline and an upload.
std::vector<uint32_t> g_modes_seen;
void note_mode(int) { g_modes_seen.push_back(cpu_exec_mode); }

TEST_F(ServicesTest, PortWordsDrawAsGp0WritesAndPacketsRunInTheGpuMode) {
    const std::vector<uint32_t> words = {
        0x020000F8, xy(0, 0), wh(64, 8),                                          // fill, 3 words
        0x02C08040, xy(512, 0), wh(64, 64),                                       // the texture
        0xE1000200,                                                               // dither, 1 word
        0x3480C040, xy(10, 10), 0x7FC00000, 0x00408020, xy(40, 12), 0x01080000 | 20u << 8, 0x00102030,
        xy(20, 40), 40u,                                                          // 9 words (15-bit page 8)
        0x3C808080, xy(50, 50), 0x7FC00000, 0x00404040, xy(90, 50), 0x01080020, 0x00202020, xy(50, 90),
        0x2000u, 0x00101010, xy(90, 90), 0x2020u,                                 // 12 words
        0x48FF0000, xy(0, 100), xy(30, 110), xy(60, 100), 0x55555555,             // polyline
        0xA0000000, xy(200, 200), wh(4, 1), 0x7FFF001F, 0x03E07C00,               // upload
        0x6000FF00, xy(120, 120), wh(5, 3)};                                      // rectangle, 3 words
    // Each pass starts from a reset GPU and a black VRAM.
    auto run = [&](void (*send)(uint32_t), uint64_t *count) {
        gpu_reset(1);
        std::fill(gpu_vram_array, gpu_vram_array + 1024 * 512, uint16_t(0));
        send(0xE3000000);
        send(0xE4000000 | 511u << 10 | 1023u);
        const uint64_t before = gpu_gp0_write_count();
        for (uint32_t w : words) {
            send(w);
            EXPECT_EQ(cpu_exec_mode, 7u);
        }
        *count = gpu_gp0_write_count() - before;
        return std::vector<uint16_t>(gpu_vram_array, gpu_vram_array + 1024 * 512);
    };
    cpu_exec_mode = 7;
    uint64_t direct_words = 0, port_words = 0;
    const std::vector<uint16_t> direct = run(gpu_gp0_write, &direct_words);
    g_modes_seen.clear();
    gpu_hooks.ws_note_packet = note_mode;
    const std::vector<uint16_t> through_port = run(core_services.gpu_gp0_port_write, &port_words);
    gpu_hooks.ws_note_packet = nullptr;
    EXPECT_EQ(port_words, direct_words);
    EXPECT_EQ(direct_words, uint64_t(words.size()));
    EXPECT_TRUE(direct == through_port);
    EXPECT_GT(std::count_if(direct.begin(), direct.end(), [](uint16_t p) { return p != 0; }), 1500);
    // Drawing packets (the triangle, the quad and the rectangle) ran in the GPU's mode.
    ASSERT_EQ(g_modes_seen.size(), 3u);
    for (uint32_t m : g_modes_seen)
        EXPECT_EQ(m, 4u);
}

TEST_F(ServicesTest, VblankRaisesTheCoreInterruptAndVideoStandardReachesTheTimers) {
    irq_stat = 0;
    core_services.gpu_vblank();
    EXPECT_EQ(irq_stat & 1u, 1u);
    core_services.gpu_gp1_write(0x08000008); // PAL
    EXPECT_EQ(tmr_lines_per_frame, 314u);
    core_services.gpu_gp1_write(0x00000000); // reset: NTSC again
    EXPECT_EQ(tmr_lines_per_frame, 263u);
    gpu_set_video_standard(1);
    gpu_reset_with_standard();
    EXPECT_EQ(tmr_lines_per_frame, 314u);
    EXPECT_TRUE(gpu_read_status() & (1u << 20));
}

TEST_F(ServicesTest, PacketCounter) {
    gpu_set_packet_count(5);
    core_services.gpu_count_packet(0x100, 0);
    core_services.gpu_count_packet(0x100, 3); // only word count 0 counts
    EXPECT_EQ(gpu_packet_count(), 6u);
    core_services.gpu_set_packet_count(0);
    EXPECT_EQ(gpu_packet_count(), 0u);
}

} // namespace
