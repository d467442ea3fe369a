// The memory-card manager's state and actions (the window draws them in
// launcher/ui/page_card_manager.cpp).
#include "launcher/card_manager.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher/picker.h"

namespace {

// The one manager. Dialog callbacks capture card numbers and look the card up here when they run,
// so they hold no pointers into it.
CardManager g_manager;

std::string text_of(const char *s) { return s ? std::string(s) : std::string(); }

// Keeps the trailing slash so a file name can be appended directly: "/cards/a.mcd" gives
// "/cards/". A path without a slash gives an empty folder.
std::string folder_of(const std::string &path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Copies the service's snapshots into strings and vectors of the manager's own, so the window can
// draw the views without touching service memory.
void refresh_drafts() {
    CardManager &m = g_manager;
    for (int n = 0; n < 2; n++) {
        CardDraftView &v = m.cards[n];
        const CardSnapshot *s = m.table && m.instance ? m.table->card_snapshot(m.instance, n) : nullptr;
        if (!s) {
            // No draft: the view keeps the path it asked for.
            std::string path = v.path, unavailable = v.unavailable;
            // The reset clears old saves, the revision and the dirty flag, so a card without a
            // draft can't hold up a pending action.
            v = CardDraftView{};
            v.path = path;
            v.unavailable = unavailable;
            continue;
        }
        v.present = true;
        v.path = text_of(s->path);
        v.error = text_of(s->error);
        v.note = text_of(s->note);
        v.loaded = s->loaded != 0;
        v.valid = s->valid != 0;
        v.editable = s->editable != 0;
        v.writable = s->writable != 0;
        v.dirty = s->dirty != 0;
        v.free_blocks = s->free_blocks;
        v.block_used = s->block_used;
        v.revision = s->revision;
        v.saves.clear();
        // A snapshot never lists more saves than a card has blocks.
        uint64_t count = s->saves ? s->save_count : 0;
        if (count > 15) count = 15;
        for (uint64_t i = 0; i < count; i++) {
            const CardSaveEntry &e = s->saves[i];
            CardSaveView c;
            c.file_name = text_of(e.file_name);
            c.title = text_of(e.title);
            c.region = text_of(e.region);
            c.game_id = text_of(e.game_id);
            c.raw_title = text_of(e.raw_title);
            c.size = e.size;
            // Both bounds matter: the counts come from the service, and at most 15 blocks and 3
            // icon frames of 256 pixels are read.
            for (uint32_t b = 0; b < e.block_count && b < 15; b++) c.blocks.push_back(e.blocks[b]);
            for (int f = 0; f < e.icon_frame_count && f < 3; f++)
                c.icons.emplace_back(e.icons[f], e.icons[f] + 256);
            v.saves.push_back(std::move(c));
        }
        // The selection is an index that outlives the rebuilt list. Index 4 with four saves left
        // is past the end and becomes -1.
        if (v.selected >= int(v.saves.size())) v.selected = -1;
    }
}

// Operation 0 for one card; a refused first open shows "Unavailable".
bool open_card(int card, const std::string &path) {
    CardDraftView &v = g_manager.cards[card];
    bool had_draft = v.loaded;
    if (ui_card_service_call(CARD_OP_OPEN, card, 0, 0, path.c_str(), 0, v.revision)) {
        v.selected = -1;
        v.unavailable.clear();
        return true;
    }
    // A refused request refreshes nothing, so an earlier draft stays in view with its own path. A
    // card without one keeps the path that was tried, which refresh_drafts then carries along.
    if (!had_draft) {
        v.unavailable = "Unavailable: " + g_manager.status;
        v.path = path;
    }
    return false;
}

// Lowest dirty card whose bit is not in skip_mask, else -1. With both dirty, mask 0 gives card 0,
// mask 1 gives card 1 and mask 3 gives -1.
int first_dirty(unsigned skip_mask) {
    for (int n = 0; n < 2; n++)
        if (g_manager.cards[n].dirty && !(skip_mask & (1u << n))) return n;
    return -1;
}

unsigned g_answered = 0;  // cards whose unsaved-changes question the pending action has had

}  // namespace

CardManager &ui_card_manager() { return g_manager; }

const CardServiceTable *ui_card_service_offered(const LauncherModel *model) {
    if (!model) return nullptr;
    const CardServiceTable *t = static_cast<const CardServiceTable *>(model->host.card_service);
    // The version is tested before the function pointers. backup_folder is not required here, so
    // its caller must test it.
    if (!t || t->version != 1 || !t->create || !t->destroy || !t->card_snapshot || !t->request) return nullptr;
    return t;
}

void ui_card_service_create(LauncherModel *model) {
    CardManager &m = g_manager;
    const CardServiceTable *t = ui_card_service_offered(model);
    if (m.open || !t || model->host.game_running) return;
    // Closing the window through the pump leaves the service instance alive; this destroys it and
    // clears the old drafts before a new one is made.
    ui_card_manager_shutdown();
    m.model = model;
    m.table = t;
    m.instance = t->create();
    if (!m.instance) {
        m.table = nullptr;
        m.status = "Cannot create card service";
        return;
    }
    // A card that fails to open doesn't stop the manager from opening; its view shows the reason
    // instead.
    for (int n = 0; n < 2; n++) open_card(n, model->settings.memcard_path[n]);
    m.open = true;
}

bool ui_card_service_call(int op, int card, uint64_t save_index, int target_card, const char *path, int confirmed,
                          uint64_t revision) {
    CardManager &m = g_manager;
    if (!m.table || !m.instance) {
        m.status = "No card service";
        return false;
    }
    CardServiceRequest r{};
    r.op = op;
    r.card = card;
    r.target_card = target_card;
    r.confirmed = confirmed;
    r.save_index = save_index;
    r.revision = revision;
    r.path = path ? path : "";
    char error[1024] = {};
    if (!m.table->request(m.instance, &r, error, int32_t(sizeof error))) {
        // Ends the text even if the service filled the whole buffer.
        error[sizeof error - 1] = 0;
        m.status = error[0] ? error : "The card service refused the request.";
        return false;
    }
    // Both views are refreshed because a request such as a copy involves two cards. The status is
    // left alone on success, so callers set their own message afterwards.
    refresh_drafts();
    return true;
}

// There is one pending slot, so a new action replaces the one waiting. Answers given for the old
// action must not count for the new one, hence the cleared mask.
void ui_card_request_pending(CardPendingKind kind, int card, const std::string &path, const CardFollowUp &follow_up) {
    CardManager &m = g_manager;
    m.pending.kind = kind;
    m.pending.card = card & 1;
    m.pending.path = path;
    m.pending.follow_up = follow_up;
    g_answered = 0;
}

// Works in steps over repeated calls: one call may just open a question, and a later one goes on
// once it is answered. Closing with both cards dirty asks about card 0, then with mask 1 about
// card 1, and with mask 3 closes.
void ui_card_manager_pump() {
    CardManager &m = g_manager;
    // The dialog test matters for a "Save As" answer: its bit is set after the file is chosen, so
    // going on while the dialog is queued would ask the same question again.
    if (m.pending.kind == CARD_PENDING_NONE || m.unsaved_confirm.open || m.dialog.queued) return;
    const int card = m.pending.card;
    if (m.pending.kind == CARD_PENDING_OPEN || m.pending.kind == CARD_PENDING_RELOAD) {
        // Opening or reloading replaces one draft, so unsaved changes on the other card don't
        // matter here.
        if (m.cards[card].dirty && !(g_answered & (1u << card))) {
            m.unsaved_confirm.open = true;
            m.unsaved_confirm.card = card;
            return;
        }
        std::string path = m.pending.path;
        CardFollowUp follow = m.pending.follow_up;
        // Cleared before the open, so a refused file is not tried again on the next pump.
        m.pending.kind = CARD_PENDING_NONE;
        // The waiting copy runs after its target has opened, and with the source revision from
        // when the player asked for it.
        if (open_card(card, path) && follow.active)
            ui_card_copy_now(follow.card, int(follow.save_index), follow.target, follow.revision);
        return;
    }
    int dirty = first_dirty(g_answered);
    if (dirty >= 0) {
        m.unsaved_confirm.open = true;
        m.unsaved_confirm.card = dirty;
        return;
    }
    if (m.pending.kind == CARD_PENDING_CLOSE_LAUNCHER) m.close_launcher = true;
    m.pending.kind = CARD_PENDING_NONE;
    // Hides the manager but keeps the instance and drafts until ui_card_manager_shutdown.
    m.open = false;
}

bool ui_card_dialog_request(int kind, const std::string &initial, std::function<void(const char *)> on_done) {
    CardManager &m = g_manager;
    if (m.dialog.queued) {
        m.status = "A file selection is already pending";
        return false;
    }
    m.dialog.queued = true;
    m.dialog.kind = kind;
    m.dialog.initial = initial;
    m.dialog.on_done = std::move(on_done);
    return true;
}

void ui_card_dialog_pump() {
    CardManager &m = g_manager;
    if (!m.dialog.queued || !m.model) return;
    LauncherPickRequest r;
    static const char *const titles[5] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save",
                                          "Memory card backup folder"};
    // An unknown kind is treated as 0, opening a card, which also keeps the title index in range.
    int kind = m.dialog.kind >= 0 && m.dialog.kind < 5 ? m.dialog.kind : 0;
    r.title = titles[kind];
    r.kind = kind == 1 || kind == 2 ? LAUNCHER_PICK_SAVE : kind == 4 ? LAUNCHER_PICK_FOLDER : LAUNCHER_PICK_OPEN;
    if (kind <= 1) {
        r.filters = {"*.mcd", "*.mcr", "*.mc", "*.srm"};
        r.filter_description = "PS1 memory cards";
        if (kind == 1) r.default_extension = ".mcd";
    } else if (kind <= 3) {
        r.filters = {"*.mcs"};
        r.filter_description = "PS1 single saves";
        if (kind == 2) r.default_extension = ".mcs";
    }
    r.start_path = m.dialog.initial;
    auto done = std::move(m.dialog.on_done);
    // The slot is emptied before the picker starts, so the callback already finds it free and can
    // queue another dialog.
    m.dialog = {};
    // The chosen file, or nothing for a cancelled dialog.
    r.on_done = [done](const char *chosen) {
        if (chosen && *chosen && done) done(chosen);
    };
    launcher_pick_dispatch(m.model, std::move(r));
}

void ui_card_manager_shutdown() {
    CardManager &m = g_manager;
    if (m.table && m.instance) m.table->destroy(m.instance);
    LauncherModel *model = m.model;
    std::string status = m.status;
    // The reset also drops a queued dialog, open confirmations and the pending action. The model
    // and the last status survive it, so a message can still be shown.
    m = CardManager{};
    m.model = model;
    m.status = status;
    g_answered = 0;
}

bool ui_card_manager_has_unsaved() {
    const CardManager &m = g_manager;
    return m.instance && (m.cards[0].dirty || m.cards[1].dirty);
}

void ui_card_open_file_dialog(int card) {
    card &= 1;
    // The chosen file goes through the pending action rather than straight to open_card, so the
    // pump can ask about unsaved changes first.
    ui_card_dialog_request(0, g_manager.cards[card].path, [card](const char *chosen) {
        ui_card_request_pending(CARD_PENDING_OPEN, card, chosen);
    });
}

void ui_card_refresh(int card) {
    card &= 1;
    ui_card_request_pending(CARD_PENDING_RELOAD, card, g_manager.cards[card].path);
}

void ui_card_ask_save(int card, const std::string &path) {
    CardManager &m = g_manager;
    card &= 1;
    m.save_confirm.open = true;
    m.save_confirm.card = card;
    m.save_confirm.path = path;
    // Remembers which state of the draft the player was asked about; ui_card_confirm_save compares
    // it. An empty path means the card's own file.
    m.save_confirm.revision = m.cards[card].revision;
}

void ui_card_save_as_dialog(int card) {
    card &= 1;
    ui_card_dialog_request(1, g_manager.cards[card].path, [card](const char *chosen) { ui_card_ask_save(card, chosen); });
}

void ui_card_confirm_save() {
    CardManager &m = g_manager;
    m.save_confirm.open = false;
    const int card = m.save_confirm.card;
    // If the question opened at revision 7 and the card now stands at 8, nothing is sent and the
    // player has to ask again.
    if (m.cards[card].revision != m.save_confirm.revision) {
        m.status = "Draft changed after confirmation was opened; review and save again.";
        return;
    }
    const bool as = !m.save_confirm.path.empty();
    if (ui_card_service_call(as ? CARD_OP_SAVE_AS : CARD_OP_SAVE, card, 0, 0, as ? m.save_confirm.path.c_str() : "", 1,
                             m.save_confirm.revision))
        m.status = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
}

void ui_card_export(int card, int save) {
    CardManager &m = g_manager;
    card &= 1;
    if (save < 0 || save >= int(m.cards[card].saves.size())) return;
    std::string initial = folder_of(m.cards[card].path) + m.cards[card].saves[size_t(save)].file_name + ".mcs";
    // The index means something just for the list it was taken from, so the revision is captured
    // with it instead of being read when the dialog ends.
    uint64_t revision = m.cards[card].revision;
    ui_card_dialog_request(2, initial, [card, save, revision](const char *chosen) {
        if (ui_card_service_call(CARD_OP_EXPORT, card, uint64_t(save), 0, chosen, 0, revision))
            g_manager.status = "MCS exported. No card changed and no backup created.";
    });
}

void ui_card_import(int card) {
    card &= 1;
    ui_card_dialog_request(3, folder_of(g_manager.cards[card].path), [card](const char *chosen) {
        // No save index is carried over here, so the revision is read when the file is chosen, not
        // when the dialog was queued.
        if (ui_card_service_call(CARD_OP_IMPORT, card, 0, 0, chosen, 0, g_manager.cards[card].revision))
            g_manager.status = "Save imported into the draft. Use Save Card to write changes.";
    });
}

void ui_card_copy_now(int card, int save, int target, uint64_t revision) {
    if (ui_card_service_call(CARD_OP_COPY, card & 1, uint64_t(save), target & 1, "", 0, revision))
        g_manager.status = "Save copied to the other card draft. Use Save Card to write it.";
}

// With the other card loaded the copy is sent at once. Otherwise it takes the long way: dialog,
// pending open with a follow-up, then the pump opens the target and copies.
void ui_card_copy_to_other(int card, int save) {
    CardManager &m = g_manager;
    card &= 1;
    const int target = 1 - card;
    if (save < 0 || save >= int(m.cards[card].saves.size())) return;
    const uint64_t revision = m.cards[card].revision;
    if (m.cards[target].loaded) {
        ui_card_copy_now(card, save, target, revision);
        return;
    }
    // The other card first: open it, then copy.
    ui_card_dialog_request(0, m.cards[target].path, [card, save, target, revision](const char *chosen) {
        CardFollowUp f;
        f.active = true;
        f.card = card;
        f.save_index = uint64_t(save);
        f.revision = revision;
        f.target = target;
        ui_card_request_pending(CARD_PENDING_OPEN, target, chosen, f);
    });
}

void ui_card_ask_delete(int card, int save) {
    CardManager &m = g_manager;
    card &= 1;
    if (save < 0 || save >= int(m.cards[card].saves.size())) return;
    m.delete_confirm.open = true;
    m.delete_confirm.card = card;
    m.delete_confirm.save = save;
    m.delete_confirm.revision = m.cards[card].revision;
    // Title and file name are copied, so the question still names the same save if a refresh
    // rebuilds the list meanwhile.
    m.delete_confirm.title = m.cards[card].saves[size_t(save)].title;
    m.delete_confirm.file_name = m.cards[card].saves[size_t(save)].file_name;
}

void ui_card_confirm_delete() {
    CardManager &m = g_manager;
    m.delete_confirm.open = false;
    const int card = m.delete_confirm.card;
    if (m.cards[card].revision != m.delete_confirm.revision) {
        m.status = "Save selection changed; select it again";
        return;
    }
    if (ui_card_service_call(CARD_OP_DELETE, card, uint64_t(m.delete_confirm.save), 0, "", 1, m.delete_confirm.revision)) {
        // The refresh clears just indexes past the end. After deleting save 1 of three, index 1
        // would still be valid but point at the next save.
        m.cards[card].selected = -1;
        m.status = "Save removed from the draft. Use Save Card to write changes.";
    }
}

void ui_card_choose_backup(int which) {
    which &= 1;
    // The folder query is optional in the service table; without it the dialog starts with no
    // folder.
    const char *now = g_manager.table && g_manager.instance && g_manager.table->backup_folder
                          ? g_manager.table->backup_folder(g_manager.instance, which)
                          : nullptr;
    ui_card_dialog_request(4, text_of(now), [which](const char *chosen) {
        ui_card_service_call(which ? CARD_OP_BACKUP_SECONDARY : CARD_OP_BACKUP_PRIMARY, 0, 0, 0, chosen, 0, 0);
    });
}

// Gives up the waiting action and leaves the drafts as they are.
void ui_card_unsaved_keep() {
    CardManager &m = g_manager;
    m.unsaved_confirm.open = false;
    m.pending.kind = CARD_PENDING_NONE;
    g_answered = 0;
}

void ui_card_unsaved_discard() {
    CardManager &m = g_manager;
    const int card = m.unsaved_confirm.card;
    m.unsaved_confirm.open = false;
    // The bit is set just when the service accepts. After a refusal the action is still pending,
    // so the next pump asks again if the card is still dirty.
    if (ui_card_service_call(CARD_OP_DISCARD, card, 0, 0, "", 1, m.cards[card].revision)) g_answered |= 1u << card;
}

void ui_card_unsaved_save() {
    CardManager &m = g_manager;
    const int card = m.unsaved_confirm.card;
    m.unsaved_confirm.open = false;
    if (ui_card_service_call(CARD_OP_SAVE, card, 0, 0, "", 1, m.cards[card].revision)) {
        m.status = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
        g_answered |= 1u << card;
    }
}

void ui_card_unsaved_save_as() {
    CardManager &m = g_manager;
    const int card = m.unsaved_confirm.card;
    m.unsaved_confirm.open = false;
    // Cancelling this dialog runs no callback and sets no bit, so the action keeps waiting and the
    // question comes back.
    ui_card_dialog_request(1, m.cards[card].path, [card](const char *chosen) {
        if (ui_card_service_call(CARD_OP_SAVE_AS, card, 0, 0, chosen, 1, g_manager.cards[card].revision)) {
            g_manager.status = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
            g_answered |= 1u << card;
        }
    });
}
