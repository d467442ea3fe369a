// Memory cards: the two 128 KiB card image files and the byte protocol of
// the sector read ('R'), sector write ('W') and get-ID ('S') commands.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t MCD_SIZE = 131072;
constexpr uint32_t MCD_FRAMES = 1024;
constexpr uint32_t MCD_EXT_MAX = 131072;

// ---- image files ----

struct McdOptions {
    std::string card1_path;
    int card1_enabled = 1;
    std::string card2_path;
    int card2_enabled = 1;
};

struct McdFileSummary {
    int32_t exists;
    int32_t valid;
    int32_t used;
    int32_t total;
    uint8_t used_flags[15];
    uint8_t pad;
    int64_t mtime;
    int64_t size;
};
static_assert(sizeof(McdFileSummary) == 48, "card summary layout");

using McdExtLoad = int (*)(int slot, const uint8_t *image, const uint8_t *data, uint32_t length);
using McdExtSave = int (*)(int slot, const uint8_t *image, uint8_t *out, uint32_t capacity);

// Mounts both cards; `directory` may be empty (then only explicit paths
// count). Returns the problem texts of cards left out (empty when none).
std::string mcd_mount_cards(const std::string &directory, const McdOptions *options);
void mcd_unmount_all();
// Reads an open card file (a descriptor at its start) into a slot: the
// image, then any extension bytes, handed to the load callback. 0, or -1
// (with the reason in `why` when given) for a file shorter than the image,
// one that cannot be read, or a slot other than 0 and 1. Unreadable or
// oversized extension bytes still load the card but refuse its write-backs.
int mcd_load_file(int slot, int fd, std::string *why = nullptr);
// Hands a slot's extension bytes to the installed load callback; a refusal
// marks the card so that its write-backs are refused.
void mcd_ext_load(int slot);
void mcd_format(uint8_t *image);
uint8_t mcd_dir_checksum(const uint8_t *frame);
int mcd_present(int slot);
int mcd_read_frame(int slot, uint32_t frame, uint8_t *out);
int mcd_write_frame(int slot, uint32_t frame, const uint8_t *data);
void mcd_write_back(int slot);
int mcd_write_status(int slot);
void mcd_flush();
void mcd_set_extension_callbacks(McdExtLoad load, McdExtSave save);
bool mcd_extension_active();
uint32_t mcd_read_bytes(int slot, uint32_t offset, uint32_t length, uint8_t *out);
int mcd_slot_info(int slot, std::string *path, uint8_t magic[2], int *present, int *dirty);
int mcd_file_summary(const std::string &path, McdFileSummary *out);
void mcd_make_dirs(const std::string &path);
// The text of the last write-back failure of a slot (empty when none).
std::string mcd_last_error(int slot);
// Told of a write-back failure when it happens (the host shows it on
// screen); the log line "quorvanix: memory card N could not be written:
// <why>" is written either way.
using McdNoticeSink = void (*)(int slot, const char *text);
void mcd_set_notice_sink(McdNoticeSink sink);
// Removes the temporaries a run killed while writing a mounted card left
// beside it (or beside its link's target); returns how many.
int mcd_sweep_temporaries();

// ---- protocol ----

struct McdContext {
    uint32_t state = 0;
    uint8_t command = 0;
    uint16_t sector = 0;
    uint8_t msb = 0, lsb = 0;
    uint8_t data[128] = {};
    uint32_t index = 0;
    uint8_t result = 0;  // checksum of a read, end byte of a write
    uint8_t flag = 0x08;
};

struct McdProtocol {
    McdContext live;
    McdContext saved[2];
    uint32_t slot = 0;
};

struct McdCounters {
    uint32_t mc_acks, mc_cmds, mc_reads, mc_read_done, mc_max_state;
};

extern McdProtocol mcd_proto;
extern McdCounters mcd_counters;

void mcd_protocol_step(uint8_t byte);
void mcd_context_restore(int slot);
// Saves the live context for its slot when mid-command (a pad byte cut in).
void mcd_context_save_live();
// Select falling: the live FLAG kept for its slot when the card was the
// device; every transaction dropped (the slots' FLAG bytes stay).
void mcd_deselect(bool card_was_device);
// CTRL reset: every state 0.
void mcd_reset_states();
// Power-on / serial-port reset: both saved contexts cleared, FLAG 0x08.
void mcd_protocol_power_on();
bool mcd_transaction_pending();
bool mcd_transaction_watch();
