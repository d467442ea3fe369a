// Memory-card image files: mount (a missing file becomes a blank card, a
// short one is left out and never touched), frame access, and the
// write-back that replaces the whole file atomically after every frame the
// guest writes, keeping any extension bytes after the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"
#include "input/mcd.h"

namespace fs = std::filesystem;

namespace {

// Keeps two card images in memory and carries them to and from their files. Mounting fills a slot
// from its file or with a new blank card; frame reads and writes then touch only the image, and a
// write marks it dirty. mcd_write_back builds the whole file from image and extension bytes and
// clears the mark only on success, so a failed card stays dirty and mcd_flush tries it again. All
// functions share the two slots and the callbacks without locking.
struct MemoryCardSlot {
    uint8_t image[MCD_SIZE];
    std::string path;
    int present = 0;
    int dirty = 0;
    std::vector<uint8_t> ext;
    int ext_read_error = 0;
    int ext_load_failed = 0;
    int flush_result = 0;
    std::string error;
    std::string reported;  // the failure the log and the screen last told of
};

MemoryCardSlot slots[2];
// Set and cleared as a pair by mcd_set_extension_callbacks; with both null, extension bytes are
// simply carried along from load to write-back.
McdExtLoad ext_load = nullptr;
McdExtSave ext_save = nullptr;
McdNoticeSink notice_sink = nullptr;

// A write-back that failed: said in the log and on screen when it first
// happens (not again for every frame of the same save while it keeps
// failing for the same reason).
void report_failure(int slot) {
    MemoryCardSlot &s = slots[slot];
    // A successful write-back empties `reported`, so the same reason is told again if it returns
    // later.
    if (s.error == s.reported) return;
    s.reported = s.error;
    std::fprintf(stderr, "quorvanix: memory card %d could not be written: %s\n", slot + 1, s.error.c_str());
    if (notice_sink) {
        const std::string text = "Memory card " + std::to_string(slot + 1) + " could not be saved: " + s.error;
        notice_sink(slot, text.c_str());
    }
}

// The card files' own temporaries: "<card file name>.<pid>.tmp".
std::string sweep_name[2];
// The predicate receives nothing but a name, so the names to match wait in sweep_name and must be
// set before each sweep.
bool card_temp_name(const std::string &name) { return name == sweep_name[0] || name == sweep_name[1]; }

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

}  // namespace

void mcd_ext_load(int slot) {
    if (!valid_slot(slot)) return;
    MemoryCardSlot &s = slots[slot];
    if (!ext_load) {
        s.ext_load_failed = 0;
        return;
    }
    // No extension bytes are passed as null with length 0. A negative answer blocks write-backs,
    // since the callback's side does not hold what the file contains.
    int r = ext_load(slot, s.image, s.ext.empty() ? nullptr : s.ext.data(), uint32_t(s.ext.size()));
    s.ext_load_failed = r < 0 ? 1 : 0;
}

// The caller keeps the descriptor and closes it, and marks the slot present itself. Bytes go
// straight into the slot's image, so after -1 the image may be partly overwritten and the slot
// must not be marked present.
int mcd_load_file(int slot, int fd, std::string *why) {
    if (!valid_slot(slot)) return -1;
    std::string local;
    if (!why) why = &local;
    MemoryCardSlot &s = slots[slot];
    s.ext.clear();
    s.ext_read_error = 0;
    s.ext_load_failed = 0;
    size_t got = 0;
    while (got < MCD_SIZE) {
        // read() may deliver less than asked or be interrupted by a signal, so the loop goes on
        // until the image is full or the file ends.
        ssize_t n = read(fd, s.image + got, MCD_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot be read (") + std::strerror(errno) + ")";
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got < MCD_SIZE) {
        *why = "is " + std::to_string(got) + " bytes, shorter than a 131072-byte card image";
        return -1;
    }
    // Extension bytes: up to 131072 kept verbatim; more, or a read error,
    // mount the card but refuse every write-back so the file is kept.
    std::vector<uint8_t> extra(MCD_EXT_MAX + 1);
    size_t have = 0;
    for (;;) {
        // The buffer is one byte larger than the limit to tell "just fits" from "too long": 131072
        // extra bytes end at end of file, while 131073 fill the buffer and fail the check below.
        if (have == extra.size()) break;
        ssize_t n = read(fd, extra.data() + have, extra.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s.ext_read_error = 1;
            return 0;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    if (have > MCD_EXT_MAX) {
        s.ext_read_error = 1;
        return 0;
    }
    extra.resize(have);
    s.ext = std::move(extra);
    mcd_ext_load(slot);
    return 0;
}

// XOR of the first 127 bytes; the last byte of the frame is where mcd_format stores it. The blank
// header holds only 'M' and 'C', which gives 0x4D ^ 0x43 = 0x0E.
uint8_t mcd_dir_checksum(const uint8_t *frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    return x;
}

// Writes the whole 131072-byte image: frame 0 is the header, 1 to 15 the directory, 16 to 35 a
// list of entries marked 0xFF, 36 to 62 zero and 63 a copy of the header. Frames from 64 on stay
// 0xFF.
void mcd_format(uint8_t *image) {
    std::memset(image, 0, 128);
    std::memset(image + 128, 0xFF, MCD_SIZE - 128);
    image[0] = 'M';
    image[1] = 'C';
    image[127] = mcd_dir_checksum(image);
    for (int f = 1; f < 16; ++f) {
        uint8_t *d = image + f * 128;
        std::memset(d, 0, 128);
        // The high half of this byte is not 5, so mcd_file_summary counts the entry as unused.
        d[0] = 0xA0;
        d[8] = d[9] = 0xFF;
        d[127] = mcd_dir_checksum(d);
    }
    for (int f = 16; f < 36; ++f) {
        uint8_t *d = image + f * 128;
        std::memset(d, 0, 128);
        d[0] = d[1] = d[2] = d[3] = 0xFF;
        d[8] = d[9] = 0xFF;
        d[127] = mcd_dir_checksum(d);
    }
    std::memset(image + 36 * 128, 0, 27 * 128);
    // Must follow the header's checksum, so that the copy carries it as well.
    std::memcpy(image + 63 * 128, image, 128);
}

void mcd_make_dirs(const std::string &path) {
    if (path.empty()) return;
    std::error_code ec;
    // The error is dropped here; a directory that could not be made shows up when a card in it
    // fails to open or be created.
    fs::create_directories(fs::path(path.substr(0, 511)), ec);
}

// Image, path and state go without a write-back, so frames still dirty are lost unless mcd_flush
// ran before.
void mcd_unmount_all() {
    for (MemoryCardSlot &s : slots) {
        std::memset(s.image, 0, MCD_SIZE);
        s.path.clear();
        s.present = s.dirty = 0;
        s.ext.clear();
        s.ext_read_error = s.ext_load_failed = s.flush_result = 0;
        s.error.clear();
        s.reported.clear();
    }
}

void mcd_set_notice_sink(McdNoticeSink sink) { notice_sink = sink; }

int mcd_sweep_temporaries() {
    int removed = 0;
    for (int n = 0; n < 2; ++n) {
        if (slots[n].path.empty()) continue;
        const fs::path card(slots[n].path);
        sweep_name[0] = card.filename().string();
        sweep_name[1].clear();
        // A card that is a link is written beside its target.
        fs::path target;
        // Both names are set for a link, so the sweep of the card's own directory also catches the
        // target's temporaries when the two files share it.
        if (host_write_target(card, &target, nullptr) && target != card) sweep_name[1] = target.filename().string();
        removed += host_sweep_stale_temps(card.parent_path(), card_temp_name);
        if (!sweep_name[1].empty() && target.parent_path() != card.parent_path()) {
            // In the target's directory only the target's name may match; a file there that shares
            // the link's name is not this card's.
            sweep_name[0].clear();
            removed += host_sweep_stale_temps(target.parent_path(), card_temp_name);
        }
    }
    sweep_name[0].clear();
    sweep_name[1].clear();
    return removed;
}

std::string mcd_mount_cards(const std::string &directory, const McdOptions *options) {
    // Empties both slots first, so a card that is disabled or left out below never shows the
    // former mount's data.
    mcd_unmount_all();
    mcd_make_dirs(directory);
    std::string problems;
    for (int n = 1; n <= 2; ++n) {
        MemoryCardSlot &s = slots[n - 1];
        std::string path;
        if (options) {
            int enabled = n == 1 ? options->card1_enabled : options->card2_enabled;
            const std::string &given = n == 1 ? options->card1_path : options->card2_path;
            // A disabled card keeps an empty path, which makes mcd_write_back and the sweep pass
            // over it.
            if (!enabled) continue;
            if (!given.empty()) path = given;
        }
        // An explicit path wins over the default: with directory "saves", card 1 without a path of
        // its own is "saves/card1.mcd".
        if (path.empty()) {
            if (directory.empty()) continue;
            path = directory + "/card" + std::to_string(n) + ".mcd";
        }
        if (path.size() > 511) path.resize(511);
        // Stored before opening, so mcd_slot_info can name the file of a card that was left out.
        s.path = path;
        // Never blocking: a FIFO at the card's name would hold start-up in open().
        HostFileProblem problem = HostFileProblem::none;
        std::string open_error;
        int fd = host_open_regular_file(path, &problem, &open_error);
        if (fd >= 0) {
            std::string why;
            int r = mcd_load_file(n - 1, fd, &why);
            close(fd);
            if (r == 0) {
                s.present = 1;
            } else {
                // Never replaced by a blank card: the player's saves may still be in it.
                s.error = why;
                problems += "memory card " + std::to_string(n) + " (" + path + ") " + why +
                            "; the card is left out and the file kept unchanged\n";
            }
            continue;
        }
        // Only a file that does not exist may lead to a blank card; on any other problem something
        // may be there, and creating would replace it.
        if (problem != HostFileProblem::missing) {
            // "<path>: <reason>": the reason alone goes in the text.
            const size_t colon = open_error.rfind(": ");
            s.error = colon == std::string::npos ? open_error : open_error.substr(colon + 2);
            problems += "memory card " + std::to_string(n) + " (" + path + ") cannot be opened (" + s.error +
                        "); the card is left out\n";
            continue;
        }
        mcd_format(s.image);
        std::string why;
        // The blank card goes to disk at once and counts as present only if that worked, so an
        // unwritable location shows at mount and not at the first save.
        if (host_atomic_write_through(path, s.image, MCD_SIZE, &why)) {
            s.present = 1;
            if (ext_load) s.ext_load_failed = ext_load(n - 1, s.image, nullptr, 0) < 0 ? 1 : 0;
        } else {
            s.error = why;
            problems += "memory card " + std::to_string(n) + " (" + path + ") cannot be created (" + why +
                        "); the card is left out\n";
        }
    }
    return problems;
}

int mcd_present(int slot) { return valid_slot(slot) ? slots[slot].present : 0; }

// Copies 128 bytes into `out`. The highest frame, 1023, starts at 130944 and ends exactly at the
// image's end.
int mcd_read_frame(int slot, uint32_t frame, uint8_t *out) {
    if (!valid_slot(slot) || !slots[slot].present || frame >= MCD_FRAMES || !out) return -1;
    std::memcpy(out, slots[slot].image + frame * 128, 128);
    return 0;
}

// Changes memory only; the file follows when mcd_write_back or mcd_flush runs.
int mcd_write_frame(int slot, uint32_t frame, const uint8_t *data) {
    if (!valid_slot(slot) || !slots[slot].present || frame >= MCD_FRAMES || !data) return -1;
    std::memcpy(slots[slot].image + frame * 128, data, 128);
    slots[slot].dirty = 1;
    return 0;
}

void mcd_write_back(int slot) {
    if (!valid_slot(slot)) return;
    MemoryCardSlot &s = slots[slot];
    // With nothing to write, the result of the last attempt stays in flush_result.
    if (!s.dirty || s.path.empty()) return;
    // Writing now would cut off extension bytes that were not fully read or that the load callback
    // refused. The card stays dirty, with status -2.
    if (s.ext_read_error || s.ext_load_failed) {
        s.flush_result = -2;
        s.error = "the card file's extra bytes could not be kept, so it is not overwritten";
        report_failure(slot);
        return;
    }
    std::vector<uint8_t> appended;
    bool from_callback = false;
    if (ext_save) {
        std::vector<uint8_t> buf(MCD_EXT_MAX);
        int n = ext_save(slot, s.image, buf.data(), MCD_EXT_MAX);
        // The callback returns how many bytes it wrote; a negative number or more than the buffer
        // holds counts as a refusal, and the file stays as it was.
        if (n < 0 || uint32_t(n) > MCD_EXT_MAX) {
            s.flush_result = -2;
            s.error = "the extension writer refused";
            report_failure(slot);
            return;
        }
        buf.resize(size_t(n));
        appended = std::move(buf);
        // A flag rather than a test for empty bytes: a callback that returns 0 means "no
        // extension", and the old bytes must not come back in its place.
        from_callback = true;
    }
    const std::vector<uint8_t> &tail = from_callback ? appended : s.ext;
    std::vector<uint8_t> whole(MCD_SIZE + tail.size());
    std::memcpy(whole.data(), s.image, MCD_SIZE);
    if (!tail.empty()) std::memcpy(whole.data() + MCD_SIZE, tail.data(), tail.size());
    std::string why;
    // On failure `dirty` stays set and the status is -1, so a later call tries the whole file
    // again.
    if (!host_atomic_write_through(s.path, whole.data(), whole.size(), &why)) {
        s.flush_result = -1;
        s.error = why;
        report_failure(slot);
        return;
    }
    s.flush_result = 0;
    s.dirty = 0;
    s.error.clear();
    s.reported.clear();
    // Moved only after the write, because `tail` refers to `appended`. The slot then holds what
    // the file holds, also for write-backs after the callbacks are removed.
    if (from_callback) s.ext = std::move(appended);
}

// 0 after a good write, -1 when the file could not be written, -2 when the write was refused to
// keep extension bytes; a slot number out of range also gives -1.
int mcd_write_status(int slot) { return valid_slot(slot) ? slots[slot].flush_result : -1; }

std::string mcd_last_error(int slot) { return valid_slot(slot) ? slots[slot].error : std::string(); }

void mcd_flush() {
    // Every exit path flushes here (the orderly shutdown, a debug-server
    // quit through the exit handlers): a card still failing is said again,
    // since what the game last saved is not on disk.
    for (int slot = 0; slot < 2; ++slot) {
        MemoryCardSlot &s = slots[slot];
        // Emptied so that report_failure takes an already told reason for a new one.
        s.reported.clear();
        mcd_write_back(slot);
        if (s.dirty && s.flush_result != 0 && s.reported.empty()) report_failure(slot);
    }
}

void mcd_set_extension_callbacks(McdExtLoad load, McdExtSave save) {
    if (load && save) {
        ext_load = load;
        ext_save = save;
        // Mounted cards count as not handed over until mcd_ext_load runs for them. Otherwise the
        // save callback could replace extension bytes its side has never seen.
        for (MemoryCardSlot &s : slots) s.ext_load_failed = s.present ? 1 : 0;
    } else {
        ext_load = nullptr;
        ext_save = nullptr;
        for (MemoryCardSlot &s : slots) s.ext_load_failed = 0;
    }
}

bool mcd_extension_active() { return ext_load && ext_save; }

uint32_t mcd_read_bytes(int slot, uint32_t offset, uint32_t length, uint8_t *out) {
    if (!valid_slot(slot) || !slots[slot].present || !out || length == 0 || offset >= MCD_SIZE) return 0;
    // Cuts the length at the image's end: offset 131000 with length 200 copies 72 bytes.
    // Subtracting, rather than adding offset and length, cannot overflow.
    if (length > MCD_SIZE - offset) length = MCD_SIZE - offset;
    std::memcpy(out, slots[slot].image + offset, length);
    return length;
}

int mcd_slot_info(int slot, std::string *path, uint8_t magic[2], int *present, int *dirty) {
    if (!valid_slot(slot)) return -1;
    const MemoryCardSlot &s = slots[slot];
    if (path) *path = s.path;
    if (magic) magic[0] = s.image[0], magic[1] = s.image[1];
    if (present) *present = s.present;
    if (dirty) *dirty = s.dirty;
    return 0;
}

// Looks at a file without touching the mounted slots. A missing or unreadable file is still a 0
// with `exists` or `valid` left at 0; only a null `out` gives -1.
int mcd_file_summary(const std::string &path, McdFileSummary *out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->total = 15;
    if (path.empty()) return 0;
    HostFileProblem problem = HostFileProblem::none;
    int fd = host_open_regular_file(path, &problem);
    if (fd < 0) {
        // Something that is not a card file is there: shown, never used.
        if (problem == HostFileProblem::not_regular) out->exists = 1;
        return 0;
    }
    out->exists = 1;
    std::vector<uint8_t> buf(MCD_SIZE);
    size_t got = 0;
    while (got < MCD_SIZE) {
        ssize_t n = read(fd, buf.data() + got, MCD_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // Provisional: fstat below replaces it with the file's full size, which includes extension
    // bytes.
    out->size = int64_t(got);
    if (got == MCD_SIZE && buf[0] == 'M' && buf[1] == 'C') {
        out->valid = 1;
        for (int k = 1; k <= 15; ++k) {
            // Directory entry k is frame k, and its flag goes to place k - 1. A first byte of 0x51
            // counts as used, the 0xA0 of a blank card does not.
            bool used = (buf[128 * k] & 0xF0) == 0x50;
            out->used_flags[k - 1] = used ? 1 : 0;
            out->used += used ? 1 : 0;
        }
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        out->mtime = int64_t(st.st_mtime);
        out->size = int64_t(st.st_size);
    }
    close(fd);
    return 0;
}
