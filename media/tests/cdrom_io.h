// The CD-ROM's registers as guest code drives them, for the drive tests: each
// access made the way the bus makes it (devices caught up first, the next
// deadline placed afterwards), and the usual command, flag and answer steps.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <string>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"

struct CdromIo {
    static constexpr uint32_t kBase = 0x1F801800;

    // The drive alone on the bus, with the clock and interrupts at rest.
    static void drive_power_on() {
        core_services_reset_defaults();
        cdrom_install_services();
        cpu_timing_reset();
        irq_reset();
    }
    // Puts the disc of `cue` in the drive, reading at the console's speed.
    static void drive_insert(const std::string &cue) {
        cdrom_set_pending_divisor(1);
        cdrom_commit_read_divisor();
        cdrom_init(cue.c_str());
    }

    static void io_write(uint32_t reg, uint8_t v) {
        cpu_io_sync();
        core_services.cdrom_write(kBase + reg, v);
        cpu_io_sync();
    }
    static uint8_t io_read(uint32_t reg) {
        cpu_io_sync();
        uint8_t v = uint8_t(core_services.cdrom_read(kBase + reg));
        cpu_io_sync();
        return v;
    }
    static void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        io_write(0, 0);
        for (uint8_t p : params) io_write(2, p);
        io_write(1, cmd);
    }
    static uint8_t int_flag() {
        io_write(0, 1);
        uint8_t v = io_read(3) & 7;
        io_write(0, 0);
        return v;
    }
    static void ack() {
        io_write(0, 1);
        io_write(3, 0x1F);
        io_write(0, 0);
    }
    static std::vector<uint8_t> response() {
        std::vector<uint8_t> r;
        while (io_read(0) & 0x20) r.push_back(io_read(1));
        return r;
    }
};
