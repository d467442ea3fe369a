// The memory-card service a host may hand the launcher (LauncherHostConfig's
// card_service): it reads, validates, edits and writes memory cards as
// drafts, and the launcher's card manager only shows its snapshots and sends
// it requests. The host of this build supplies none, so the manager stays
// hidden; a service only has to keep the contracts below.
#pragma once
#include <cstdint>

// One save on a card as the service describes it.
struct CardSaveEntry {
    const char *file_name;  // the save's file name on the card
    const char *title;      // display title
    const char *region;
    const char *game_id;
    const char *raw_title;  // the card's Shift-JIS title, unchanged
    uint64_t size;          // bytes
    uint32_t block_count;
    uint8_t blocks[15];     // card blocks it occupies (0..14), first block_count
    uint8_t icon_frame_count;  // 0..3
    uint32_t icons[3][256];    // 16 x 16 pixels, 0xAARRGGBB
};

// A card draft as the service last left it; valid until its next request.
struct CardSnapshot {
    const char *path;   // the card file
    const char *error;  // non-empty: the card is unavailable
    const char *note;   // one extra message line
    int32_t loaded;     // the draft holds a card
    int32_t valid;      // the card's structure is valid
    int32_t editable;   // saves may be moved
    int32_t writable;   // the card file can be written in place
    int32_t dirty;      // the draft differs from the file
    int32_t free_blocks;
    uint16_t block_used;  // bit n: block n (0..14) in use
    uint64_t revision;    // changes with every change of the draft
    uint64_t save_count;
    const CardSaveEntry *saves;
};

enum CardServiceOp : int32_t {
    CARD_OP_OPEN = 0,        // open the card file as this card's draft (path: card file)
    CARD_OP_DISCARD = 1,     // read the card file again
    CARD_OP_COPY = 2,        // copy save_index of card into target_card's draft
    CARD_OP_DELETE = 3,      // delete save_index from the draft
    CARD_OP_IMPORT = 4,      // import a single-save file (path)
    CARD_OP_EXPORT = 5,      // export save_index to a single-save file (path)
    CARD_OP_SAVE = 6,        // write the draft to its card file after validation and backups
    CARD_OP_SAVE_AS = 7,     // write the draft as a new card file (path, never over a file)
    CARD_OP_BACKUP_PRIMARY = 8,    // set the primary backup folder (path)
    CARD_OP_BACKUP_SECONDARY = 9,  // set the secondary backup folder (path)
};

struct CardServiceRequest {
    int32_t op;
    int32_t card;
    int32_t target_card;
    int32_t confirmed;  // 1 for discard, delete, save and save-as
    uint64_t save_index;
    uint64_t revision;  // the draft revision the manager showed
    const char *path;   // UTF-8, "" when the operation takes none
};
static_assert(sizeof(CardServiceRequest) == 40, "the request record is 40 bytes");

struct CardServiceTable {
    int32_t version;  // 1; any other value counts as no service
    void *(*create)();
    void (*destroy)(void *instance);
    const CardSnapshot *(*card_snapshot)(void *instance, int card);
    // Non-zero: done. 0: refused, the reason in `error` (1024 bytes).
    int32_t (*request)(void *instance, const CardServiceRequest *request, char *error, int32_t error_size);
    const char *(*backup_folder)(void *instance, int which);  // 0 primary, 1 secondary
};
