// The GPU installed into the machine core's service table: the bus-side
// entries reach the GPU, and the GPU reaches the core's interrupt, timers
// and execution-mode word.
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "gpu/tests/gpu_fixture.h"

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
