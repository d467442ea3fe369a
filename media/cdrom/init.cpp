// Start-up of the drive and the core's service entries.
#include <cstring>

#include "core/machine/services.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "media/disc/image.h"

namespace {

// Empties the whole route table with its counters. -1 stands for no address or no index, since 0
// is valid for both. route_clear_state in the read pump drops just the armed or running route and
// keeps the table.
void route_reset() {
    d.route_count = 0;
    d.route_configured = d.route_enabled = d.route_armed = d.route_active = false;
    d.route_armed_lba = d.route_active_index = d.route_last_match = -1;
    d.route_next_entry = 0;
    d.route_matches = d.route_mismatches = d.route_sectors = 0;
    d.route_consumer_waits = d.route_consumer_wait_cycles = 0;
}

// Values that survive cdrom_init: the speed settings, the region, the
// volume matrix and the counters. Set once for the process.
bool g_defaults_set = false;

// Left to left and right to right at full level, as the drive powers on.
void set_power_on_volume() {
    const uint8_t vol[4] = {0x80, 0x00, 0x00, 0x80};
    memcpy(d.cd_volume_next, vol, 4);
    memcpy(d.cd_volume, vol, 4);
}

// The divisor goes into `pending_divisor`, which takes effect when cdrom_commit_read_divisor
// copies it. `region` holds exactly four characters with no terminating zero, so it must be
// handled by length.
void set_process_defaults() {
    g_defaults_set = true;
    d.pending_divisor = 1;
    d.instant_rate = 32;
    memcpy(d.region, "SCEA", 4);
    set_power_on_volume();
}

}  // namespace

void cdrom_init(const char *disc_path) {
    if (!g_defaults_set) set_process_defaults();
    d.param_count = 0;
    memset(d.params, 0, sizeof d.params);
    memset(d.response, 0, sizeof d.response);
    d.response_read = d.response_count = 0;
    memset(d.ring, 0, sizeof d.ring);
    memset(&d.data_fifo, 0, sizeof d.data_fifo);
    d.ring_read = d.ring_write = 0;
    // The slot addresses kept by the read pump describe the ring and FIFO cleared above, so they
    // are dropped in the same step.
    cdrom_delivered_forget();
    memset(d.last_sector_copy, 0, sizeof d.last_sector_copy);
    d.stat &= 0x7F;
    d.divisor = 1;
    d.index = 0;
    d.request = 0;
    d.irq_enable = 0x1F;
    d.irq_flag = 0;

    d.lid_close_cycle = 0;
    d.lid_open = d.shell_open_latch = d.lid_error_pending = false;
    d.irq_delivered = false;
    d.response_seq = d.delivered_seq = 0;
    d.irq_due_cycle = 0;
    d.last_lba = -1;
    d.first_sector_pending = false;
    d.last_size = 0;
    d.last_frame = 0;
    d.last_mode = 0;
    d.last_have_raw = false;
    d.last_sector_mode = d.last_file = d.last_channel = d.last_submode = d.last_coding = 0;
    d.last_burst_frame = 0;

    // Reading and CD-DA play stop before the old disc image is freed further down.
    cdrom_stop_reading();
    cdrom_cdda_stop();
    d.cdda_lba = 0;
    d.cdda_sector_count = 0;
    d.mode = 0;
    d.filter_file = d.filter_channel = 0;
    d.muted = false;
    d.xa_eof_pending = false;
    cdrom_xa_reset();
    cdrom_cdin_reset();
    d.pending_active = false;
    d.pending_cmd = 0;
    d.pending_due_cycle = 0;
    d.pending_phase = 0;
    d.queued = false;
    d.queued_cmd = 0;
    d.queued_count = 0;
    memset(d.read_msf, 0, sizeof d.read_msf);
    memset(d.seek_msf, 0, sizeof d.seek_msf);
    d.setloc_lba = -1;
    d.setloc_pending = d.far_seek = false;
    d.accel_hold_cycles = 0;
    d.accel_hold_events = 0;
    route_reset();
    cdrom_sector_history_reset();

    // A full reset: without a path the drive starts empty.
    disc_image_free(d.disc);
    d.disc = disc_path ? disc_image_open_path(disc_path) : nullptr;
    // Status bit 0x02 is the motor running and 0x10 the lid open, so an empty drive looks open to
    // the guest. A path that yields no image ends in the same state as no path.
    d.stat = d.disc ? 0x02 : 0x10;

    // The rings are cleared before the start-up event is logged; the other way round the event
    // would be wiped with the old contents.
    cdrom_diag_reset_all();
    cdrom_log_event('N', 0, d.disc ? 1 : 0, 0);
}

// Differs from a plain cdrom_init by putting the volume matrix back to its power-on levels. On the
// first call of the process the flag is still clear and cdrom_init sets those levels itself.
void cdrom_power_on(const char *disc_path) {
    if (g_defaults_set) set_power_on_volume();
    cdrom_init(disc_path);
}

// ---- the core's entries ----

namespace {
uint32_t svc_read(uint32_t address) { return cdrom_read(address); }
}  // namespace

// Stores function pointers and touches no drive state, so it does not depend on cdrom_init having
// run.
void cdrom_install_services() {
    core_services.cdrom_read = svc_read;
    core_services.cdrom_write = cdrom_write;
    core_services.cdrom_advance = cdrom_advance;
    core_services.cdrom_cycles_to_event = cdrom_cycles_to_event;
    core_services.cdrom_commit_read_divisor = cdrom_commit_read_divisor;
    core_services.cdrom_sector_cache_clear = cdrom_sector_cache_clear;
    core_services.cdrom_data_active = cdrom_data_active;
    core_services.cdrom_dma_ready = cdrom_dma_ready;
    core_services.cdrom_dma_read_word = cdrom_dma_read_word;
    core_services.cdrom_dma_words = cdrom_dma_words;
    core_services.cdrom_dma_words_ready = cdrom_dma_words_ready;
    core_services.cdrom_last_read_lba = cdrom_last_read_lba;
}
