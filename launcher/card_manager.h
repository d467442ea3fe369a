// The memory-card manager's state and actions, apart from its window: it
// opens both cards of the settings as drafts of the host's card service,
// sends the player's requests, keeps the status line, the confirmations,
// the action waiting behind a question about unsaved changes, and one file
// dialog at a time. UI thread only, no locks. Without a service (this
// build's host) nothing here ever opens.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/card_service.h"
#include "launcher/launcher_types.h"

struct CardSaveView {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size = 0;
    std::vector<uint8_t> blocks;
    std::vector<std::vector<uint32_t>> icons;  // 256 pixels per frame
};

// The manager's copy of one card draft, refreshed after each request done.
struct CardDraftView {
    bool present = false;  // the service gave a snapshot
    std::string path, error, note;
    bool loaded = false, valid = false, editable = false, writable = false, dirty = false;
    int free_blocks = 0;
    uint16_t block_used = 0;
    uint64_t revision = 0;
    std::vector<CardSaveView> saves;
    int selected = -1;  // -1: none
    std::string unavailable;  // "Unavailable: ..." of a failed first open
};

enum CardPendingKind : int32_t {
    CARD_PENDING_NONE = 0,
    CARD_PENDING_OPEN = 1,    // open another file
    CARD_PENDING_RELOAD = 2,  // read the card again
    CARD_PENDING_CLOSE_MANAGER = 3,
    CARD_PENDING_CLOSE_LAUNCHER = 4,
};

// A copy waiting for its target card to open.
struct CardFollowUp {
    bool active = false;
    int card = 0;
    uint64_t save_index = 0;
    uint64_t revision = 0;
    int target = 0;
};

struct CardManager {
    LauncherModel *model = nullptr;
    const CardServiceTable *table = nullptr;
    void *instance = nullptr;
    bool open = false;
    CardDraftView cards[2];
    std::string status;

    // Confirmations (open while their request is set).
    struct {
        bool open = false;
        int card = 0;
        std::string path;  // empty: the card's own file
        uint64_t revision = 0;
    } save_confirm;
    struct {
        bool open = false;
        int card = 0;
        int save = -1;
        uint64_t revision = 0;
        std::string title, file_name;
    } delete_confirm;
    struct {
        bool open = false;
        int card = 0;
    } unsaved_confirm;
    struct {
        bool open = false;
        int card = 0;
        int save = -1;
    } details;

    // The action the manager carries out when nothing stops it.
    struct {
        CardPendingKind kind = CARD_PENDING_NONE;
        int card = 0;
        std::string path;
        CardFollowUp follow_up;
        bool asked = false;  // the unsaved-changes question was answered for it
    } pending;

    // One queued file dialog.
    struct {
        bool queued = false;
        int kind = 0;  // 0 open card, 1 save card as, 2 export save, 3 import save, 4 backup folder
        std::string initial;
        std::function<void(const char *)> on_done;
    } dialog;

    bool close_launcher = false;  // the frame loop closes the launcher
};

CardManager &ui_card_manager();

// The service a host offers: its table when the version is 1, else null.
const CardServiceTable *ui_card_service_offered(const LauncherModel *model);

// Opens the manager: nothing when it is open, without a service or while
// the game runs; "Cannot create card service" when the instance fails.
void ui_card_service_create(LauncherModel *model);
// Sends one request. Done: both drafts are refreshed and true is returned.
// Refused: the service's text (or "No card service") becomes the status
// message and nothing else changes.
bool ui_card_service_call(int op, int card, uint64_t save_index, int target_card, const char *path, int confirmed,
                          uint64_t revision);
// Carries out the pending action when no unsaved draft stops it.
void ui_card_manager_pump();
// Queues one dialog; false with "A file selection is already pending".
bool ui_card_dialog_request(int kind, const std::string &initial, std::function<void(const char *)> on_done);
// Runs the queued dialog through the launcher's picker.
void ui_card_dialog_pump();
void ui_card_manager_shutdown();
bool ui_card_manager_has_unsaved();

// The player's actions, as the window calls them.
void ui_card_request_pending(CardPendingKind kind, int card, const std::string &path,
                             const CardFollowUp &follow_up = {});
void ui_card_open_file_dialog(int card);
void ui_card_refresh(int card);
void ui_card_ask_save(int card, const std::string &path);
void ui_card_save_as_dialog(int card);
void ui_card_confirm_save();  // the "Save" of the Save Card confirmation
void ui_card_export(int card, int save);
void ui_card_import(int card);
void ui_card_copy_to_other(int card, int save);
void ui_card_copy_now(int card, int save, int target, uint64_t revision);
void ui_card_ask_delete(int card, int save);
void ui_card_confirm_delete();
void ui_card_choose_backup(int which);
// Answers of the "Unsaved card changes" question.
void ui_card_unsaved_keep();
void ui_card_unsaved_discard();
void ui_card_unsaved_save();
void ui_card_unsaved_save_as();
