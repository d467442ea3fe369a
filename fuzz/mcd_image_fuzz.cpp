// The input is a memory card file "card1.mcd" in a card folder: mounted,
// summarised as the card manager does, and read frame by frame and byte by
// byte as the game reads it; then unmounted without a write.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_files.h"
#include "input/mcd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::filesystem::path card = fuzz_write("card1.mcd", data, size);
    McdFileSummary summary{};
    (void)mcd_file_summary(card.string(), &summary);
    McdOptions options;
    options.card2_enabled = 0;
    (void)mcd_mount_cards(fuzz_dir().string(), &options);
    if (mcd_present(0)) {
        uint8_t frame[128];
        for (uint32_t f = 0; f < MCD_FRAMES; f += 7) (void)mcd_read_frame(0, f, frame);
        (void)mcd_read_frame(0, MCD_FRAMES, frame);  // one past the end
        (void)mcd_dir_checksum(frame);
        uint8_t bytes[512];
        (void)mcd_read_bytes(0, MCD_SIZE - 100, sizeof bytes, bytes);
        std::string path;
        uint8_t magic[2];
        int present = 0, dirty = 0;
        (void)mcd_slot_info(0, &path, magic, &present, &dirty);
    }
    mcd_unmount_all();
    return 0;
}
