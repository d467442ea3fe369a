// The console's CD-ROM controller: four byte registers at physical
// 0x1F801800-0x1F801803, the drive's command set with its two-stage
// responses on interrupt line 2, the sector read pump with its eight-slot
// ring, the data FIFO read by the CPU or DMA channel 3, and the drive's
// speed policy (true speed, a load-acceleration divisor, instant mode and
// warm CD routes). Emulation thread only. The disc is reached only through
// the disc facade (media/disc/facade.h).
#pragma once
#include <cstdint>

struct DiscImage;

// ---- the core's entry points (installed into core_services) ----
void cdrom_install_services();
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_event(uint32_t source_mask);
bool cdrom_dma_ready();
uint32_t cdrom_dma_read_word();
uint32_t cdrom_dma_words();
// Whole words left in the data FIFO for the channel (0 without a data request).
uint32_t cdrom_dma_words_ready();
void cdrom_commit_read_divisor();
int cdrom_data_active();
int cdrom_last_read_lba();

// ---- start-up and disc ----
// Full reset; mounts the image at `disc_path` when given (null: no disc).
void cdrom_init(const char *disc_path);
// A console power-on: as cdrom_init, and the volume matrix a game set goes
// back to its power-on value (the host's speed and region settings stay).
void cdrom_power_on(const char *disc_path);
bool cdrom_disc_ready();
// The mounted image (null without one); for the host's disc queries.
const DiscImage *cdrom_disc_image();
// Clears the mounted image's read-ahead sectors (the self-check's replays
// read the disc afresh).
void cdrom_sector_cache_clear();
// Opens the lid over the mounted disc: stat 0x11, the lid's type-5 answer,
// and the lid closes two seconds of guest time later.
void cdrom_lid_cycle();
void cdrom_set_region(const char *letters);

// ---- the discs of a multi-disc game (slots 1..8) ----
constexpr int32_t kCdromRosterSlots = 8;
constexpr int32_t kCdromRosterPathBytes = 1024;
// Keeps the first eight present paths shorter than 1024 bytes; `current` is
// the slot of the mounted disc (0: none).
void cdrom_set_disc_roster(const char *const *paths, int32_t count, int32_t current);
int32_t cdrom_disc_count();
const char *cdrom_disc_path(int32_t slot);  // null outside 1..count
int32_t cdrom_current_disc();
// Opens the lid, mounts slot `slot` and lets the lid close two seconds of
// guest time later. The slot's image is opened first: false, with nothing
// changed (the mounted disc stays in, the lid stays shut), for a slot outside
// the roster or an image that cannot be opened; cdrom_disc_switch_error()
// then says why (empty after a switch that worked).
bool cdrom_switch_disc(int32_t slot);
const char *cdrom_disc_switch_error();
// Opens and closes the lid over the mounted disc.
void cdrom_reinsert();
uint32_t cdrom_disc_end_lba();     // lead-out counting a mod's extra track; 0 without a disc
int32_t cdrom_disc_track_total();  // track count counting a mod's extra track; 0 without a disc

// The host's disc-change entry, so that every requester (menus, hotkeys,
// the debug server) goes through its checks. Index 0 re-inserts the mounted
// disc. Answers the host's result code; without a handler, "no roster".
enum CdromDiscResult { kCdromDiscOk = 0, kCdromDiscNoRoster = 1, kCdromDiscOutOfRange = 2, kCdromDiscNetplay = 3,
                       kCdromDiscOpenFailed = 4 };
void cdrom_set_disc_request_handler(int (*handler)(int index, int origin));
int cdrom_disc_request(int index, int origin);

// The last 32 disc actions (the host appends one per request).
struct CdromTrayEvent {
    uint64_t seq, cycle;
    uint32_t origin;
    int32_t requested, from, to;
    uint32_t result, rewind_dropped;
};
constexpr uint32_t kCdromTrayLogSize = 32;
void cdrom_tray_log_append(const CdromTrayEvent &event);  // fills seq
// The ring (slot = seq % 32) and the number of events ever appended.
const CdromTrayEvent *cdrom_tray_log_view(uint64_t *total);

// ---- speed ----
int32_t cdrom_scale_delay(int32_t cycles);
int32_t cdrom_read_period(int32_t cycles);
void cdrom_set_pending_divisor(int32_t divisor);  // 0 instant, 1 true speed, 2, 4
void cdrom_set_instant_rate(int32_t sectors_per_frame);
int32_t cdrom_get_instant_rate();
void cdrom_add_warm_route(int32_t arm_lba, const int32_t *lbas, int32_t count, int32_t rate);
void cdrom_route_enable(bool enabled);

// ---- status queries ----
bool cdrom_xa_active();
bool cdrom_data_reading();
bool cdrom_streaming_active();
int32_t cdrom_setloc_lba();
int32_t cdrom_last_lba();
int64_t cdrom_seek_generation();
// The sector whose data the game last read from the data FIFO (-1 before
// the first, after a reset or a state load).
int32_t cdrom_delivered_lba();
void cdrom_delivered_note_read();
void cdrom_delivered_forget();
// Of the movie frames the game has read whole (video sectors with the
// movie header, read in order), the start sector of the newest one that
// starts after `after_start` and was whole once sector `whole_by` had been
// read; with none, of the oldest such one that was whole by sector
// `whole_at_latest` (the frame the game waited for); -1 with neither.
// The last 16 whole frames are kept; a reset or state load forgets them.
int32_t cdrom_movie_frame_start(int32_t after_start, int32_t whole_by, int32_t whole_at_latest);
int64_t cdrom_data_sector_count();
int32_t cdrom_pending_remaining();

// Drive cycle constants.
constexpr uint32_t kCdromResponseDelay = 5000;
constexpr uint32_t kCdromSectorSingle = 451584;
constexpr uint32_t kCdromSectorDouble = 225792;
constexpr uint32_t kCdromNtscFrame = 564480;
constexpr uint32_t kCdromLidCloseDelay = 67737600;
