// The discs of a multi-disc game, and changing the disc in the drive with
// the lid sequence a player's swap makes.
#include <cstring>
#include <string>

#include "media/cdrom/drive.h"
#include "media/cdrom/drive_ref.h"
#include "media/cdrom/diag.h"
#include "media/disc/check.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"

namespace {

struct Roster {
    char paths[kCdromRosterSlots][kCdromRosterPathBytes];
    int32_t count = 0;
    int32_t current = 0;
    std::string switch_error;  // why the last refused switch could not open its disc
};
Roster cdrom_disc_roster;

int (*g_request_handler)(int, int) = nullptr;

CdromTrayEvent g_tray[kCdromTrayLogSize];
uint64_t g_tray_total = 0;

}  // namespace

void cdrom_set_disc_roster(const char *const *paths, int32_t count, int32_t current) {
    cdrom_disc_roster.count = 0;
    cdrom_disc_roster.current = 0;
    if (!paths || count <= 0) return;
    int32_t take = count < kCdromRosterSlots ? count : kCdromRosterSlots;
    for (int32_t i = 0; i < take; i++) {
        const char *p = paths[i];
        if (!p) continue;
        size_t n = strnlen(p, kCdromRosterPathBytes);
        if (n >= size_t(kCdromRosterPathBytes)) continue;  // too long to keep whole
        memcpy(cdrom_disc_roster.paths[cdrom_disc_roster.count], p, n + 1);
        cdrom_disc_roster.count++;
    }
    if (current > 0 && current <= cdrom_disc_roster.count) cdrom_disc_roster.current = current;
}

int32_t cdrom_disc_count() { return cdrom_disc_roster.count; }

const char *cdrom_disc_path(int32_t i) {
    if (i < 1 || i > cdrom_disc_roster.count) return nullptr;
    return cdrom_disc_roster.paths[i - 1];
}

int32_t cdrom_current_disc() { return cdrom_disc_roster.current; }

bool cdrom_switch_disc(int32_t i) {
    cdrom_disc_roster.switch_error.clear();
    if (i < 1 || i > cdrom_disc_roster.count || cdrom_disc_roster.paths[i - 1][0] == '\0') {
        cdrom_disc_roster.switch_error = "there is no disc " + std::to_string(i) + " in this game";
        return false;
    }
    // The new disc is opened before the old one comes out: a disc that has
    // gone, is empty, a folder or a pipe leaves the mounted one playing.
    DiscImage *next = new DiscImage;
    if (!disc_image_open(next, cdrom_disc_roster.paths[i - 1])) {
        cdrom_disc_roster.switch_error = next->error.empty() ? std::string("the disc image could not be opened") : next->error;
        disc_image_free(next);
        return false;
    }
    // The check the start-up makes of its disc: a damaged track list would
    // give the game a disc laid out other than the sheet says.
    if (std::string problem = disc_cue_layout_problem(cdrom_disc_roster.paths[i - 1]); !problem.empty()) {
        cdrom_disc_roster.switch_error = problem;
        disc_image_free(next);
        return false;
    }
    // The player opens the lid: reading and play stop, the lid's answer follows.
    cdrom_lid_cycle();
    disc_image_free(d.disc);
    d.disc = next;
    // Nothing read from the old disc may reach the guest from the new one.
    d.data_fifo.size = 0;
    d.data_fifo.consumed = 0;
    d.request &= 0x7F;
    d.seek_generation++;
    for (CdromSectorSlot &slot : d.ring) {
        slot.size = 0;
        slot.consumed = 0;
    }
    d.ring_read = d.ring_write = 0;
    d.first_sector_pending = false;
    d.last_size = 0;
    d.route_armed = d.route_active = false;
    d.route_armed_lba = d.route_active_index = d.route_last_match = -1;
    d.route_next_entry = 0;
    d.last_lba = -1;
    d.setloc_lba = -1;
    cdrom_disc_roster.current = i;
    cdrom_log_event('M', uint32_t(i), 1, 0);
    return true;
}

const char *cdrom_disc_switch_error() { return cdrom_disc_roster.switch_error.c_str(); }

void cdrom_reinsert() { cdrom_lid_cycle(); }

uint32_t cdrom_disc_end_lba() { return d.disc ? disc_leadout_with_extra(d.disc) : 0; }

int32_t cdrom_disc_track_total() { return d.disc ? disc_track_count_with_extra(d.disc) : 0; }

void cdrom_set_disc_request_handler(int (*handler)(int index, int origin)) { g_request_handler = handler; }

int cdrom_disc_request(int index, int origin) {
    if (!g_request_handler) return kCdromDiscNoRoster;
    return g_request_handler(index, origin);
}

void cdrom_tray_log_append(const CdromTrayEvent &event) {
    CdromTrayEvent &e = g_tray[g_tray_total % kCdromTrayLogSize];
    e = event;
    e.seq = g_tray_total++;
}

const CdromTrayEvent *cdrom_tray_log_view(uint64_t *total) {
    if (total) *total = g_tray_total;
    return g_tray;
}
