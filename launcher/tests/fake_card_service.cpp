/*
 * Serves the card service calls from plain values in memory, so that a test can set up files,
 * drive the launcher's card code and then look at what was asked. The constructor fills a table of
 * functions that reach the live object through one global pointer. Requests work on a card's
 * draft: opening copies saves from `files` into it, and saving copies them back. A snapshot is
 * rebuilt from the draft on every call, and changes move the draft's revision on.
 */
#include "launcher/tests/fake_card_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The table's functions ignore their user pointer and go through this one, so one fake serves at a
// time and the last one constructed wins.
FakeCardService *g_fake_cards = nullptr;

// The result points into a vector, so it holds only until `files` next grows.
FakeCardService::File *find_file(FakeCardService &f, const std::string &path) {
    for (auto &file : f.files)
        if (file.path == path) return &file;
    return nullptr;
}

// Returns nothing itself; callers write `return refuse(...), 0`, where the comma runs the refusal
// and then yields 0 as the failure result. Text too long for the buffer is cut.
void refuse(char *error, int32_t size, const std::string &why) { std::snprintf(error, size_t(size), "%s", why.c_str()); }

// Each card has its own storage, so a snapshot of one leaves the other's intact. The save strings
// are borrowed from the draft and the entries from `stored`: the result holds until the next
// snapshot of this card or the next change to its saves.
const CardSnapshot *snapshot(void *, int card) {
    FakeCardService &f = *g_fake_cards;
    if (card < 0 || card > 1 || !f.cards[card].loaded) return nullptr;
    const FakeCardDraft &d = f.cards[card];
    auto &st = f.stored[card];
    st.path = d.path;
    st.error.clear();
    st.note = d.writable ? "" : "Opened from a read-only file.";
    st.entries.assign(d.saves.size(), CardSaveEntry{});
    int used = 0;
    uint16_t mask = 0;
    for (size_t i = 0; i < d.saves.size(); i++) {
        const FakeCardSave &s = d.saves[i];
        CardSaveEntry &e = st.entries[i];
        e.file_name = s.file_name.c_str();
        e.title = s.title.c_str();
        e.region = s.region.c_str();
        e.game_id = s.game_id.c_str();
        e.raw_title = s.raw_title.c_str();
        e.size = uint64_t(s.blocks) * 8192;
        e.block_count = uint32_t(s.blocks);
        // Blocks are handed out in save order from 0. A two-block save and then a one-block save
        // take 0, 1 and 2, so the mask is 7 and 12 stay free. The stop at 15 keeps `free_blocks`
        // from going negative.
        for (int b = 0; b < s.blocks && used < 15; b++) {
            e.blocks[b] = uint8_t(used);
            mask |= uint16_t(1u << used);
            used++;
        }
        e.icon_frame_count = uint8_t(s.frames);
        for (int fr = 0; fr < s.frames; fr++)
            for (int p = 0; p < 256; p++) {
                int x = p % 16, y = p / 16;
                // A ring whose colour moves with the frame; the corners are transparent.
                bool corner = (x < 2 || x > 13) && (y < 2 || y > 13);
                // Frames 0 to 3 give 40, 110, 180 and 250 in bits 16 to 23, and x and y reach at
                // most 225, so no channel spills into the next.
                e.icons[fr][p] = corner ? 0u : 0xFF000000u | (uint32_t(40 + 70 * fr) << 16) | (uint32_t(x * 15) << 8) | uint32_t(y * 15);
            }
    }
    st.snap = CardSnapshot{};
    st.snap.path = st.path.c_str();
    st.snap.error = st.error.c_str();
    st.snap.note = st.note.c_str();
    st.snap.loaded = 1;
    st.snap.valid = 1;
    st.snap.editable = 1;
    st.snap.writable = d.writable ? 1 : 0;
    st.snap.dirty = d.dirty ? 1 : 0;
    st.snap.free_blocks = 15 - used;
    st.snap.block_used = mask;
    st.snap.revision = d.revision;
    st.snap.save_count = st.entries.size();
    st.snap.saves = st.entries.data();
    return &st.snap;
}

int32_t request(void *, const CardServiceRequest *r, char *error, int32_t size) {
    FakeCardService &f = *g_fake_cards;
    // Recorded before any check, so refused requests are counted too.
    f.requests.push_back({r->op, r->card, r->target_card, r->confirmed, r->save_index, r->revision, r->path ? r->path : ""});
    if (!f.refuse.empty()) return refuse(error, size, f.refuse), 0;
    if (r->card < 0 || r->card > 1) return refuse(error, size, "no such card"), 0;
    FakeCardDraft &d = f.cards[r->card];
    // Takes the draft as an argument because a copy changes the target card, not the one the
    // request names first.
    auto changed = [&](FakeCardDraft &x) {
        x.dirty = true;
        x.revision++;
    };
    switch (r->op) {
    case CARD_OP_OPEN: {
        FakeCardService::File *file = find_file(f, r->path);
        if (!file) return refuse(error, size, std::string("cannot open ") + r->path), 0;
        d.loaded = true;
        d.path = file->path;
        d.saves = file->saves;
        d.writable = file->writable;
        d.dirty = false;
        d.revision++;
        return 1;
    }
    case CARD_OP_DISCARD: {
        FakeCardService::File *file = find_file(f, d.path);
        if (file) d.saves = file->saves;
        d.dirty = false;
        d.revision++;
        return 1;
    }
    case CARD_OP_COPY: {
        if (r->save_index >= d.saves.size()) return refuse(error, size, "no such save"), 0;
        // A save index means something only for the revision the caller saw: once an open has
        // moved the draft from 1 to 2, a copy that still says 1 is refused.
        if (r->revision != d.revision) return refuse(error, size, "stale revision"), 0;
        FakeCardDraft &t = f.cards[r->target_card & 1];
        if (!t.loaded) return refuse(error, size, "target card not open"), 0;
        t.saves.push_back(d.saves[r->save_index]);
        changed(t);
        return 1;
    }
    case CARD_OP_DELETE:
        if (r->save_index >= d.saves.size()) return refuse(error, size, "no such save"), 0;
        d.saves.erase(d.saves.begin() + long(r->save_index));
        changed(d);
        return 1;
    case CARD_OP_IMPORT: {
        FakeCardSave s;
        s.file_name = "BAIMPORTED";
        s.title = "Imported save";
        d.saves.push_back(s);
        changed(d);
        return 1;
    }
    case CARD_OP_EXPORT:
        return r->save_index < d.saves.size() ? 1 : (refuse(error, size, "no such save"), 0);
    case CARD_OP_SAVE:
    case CARD_OP_SAVE_AS: {
        // Checked ahead of the read-only and existing-file rules, so without both folders this is
        // the message a save gives.
        if (f.backup[0].empty() || f.backup[1].empty()) return refuse(error, size, "Choose both backup folders first."), 0;
        std::string path = r->op == CARD_OP_SAVE ? d.path : std::string(r->path);
        if (r->op == CARD_OP_SAVE_AS && find_file(f, path)) return refuse(error, size, "that file exists"), 0;
        if (r->op == CARD_OP_SAVE && !d.writable) return refuse(error, size, "read-only"), 0;
        FakeCardService::File *file = find_file(f, path);
        if (!file) {
            // Growing the vector may move the files, so the pointer is taken again from the new
            // last element.
            f.files.push_back({path, {}, true});
            file = &f.files.back();
        }
        file->saves = d.saves;
        d.path = path;
        d.dirty = false;
        d.revision++;
        return 1;
    }
    case CARD_OP_BACKUP_PRIMARY:
    case CARD_OP_BACKUP_SECONDARY:
        // Relies on the secondary operation's value being one above the primary's, which gives
        // index 0 or 1.
        f.backup[r->op - CARD_OP_BACKUP_PRIMARY] = r->path;
        return 1;
    }
    return refuse(error, size, "unknown operation"), 0;
}

}  // namespace

FakeCardService::FakeCardService() {
    g_fake_cards = this;
    table.version = 1;
    table.create = [] () -> void * {
        // Counted before the failure switch is read, so a failed create shows in `creates` as
        // well.
        g_fake_cards->creates++;
        return g_fake_cards->fail_create ? nullptr : static_cast<void *>(g_fake_cards);
    };
    table.destroy = [](void *) { g_fake_cards->destroys++; };
    table.card_snapshot = snapshot;
    table.request = request;
    table.backup_folder = [](void *, int which) { return g_fake_cards->backup[which & 1].c_str(); };
}

FakeCardService::~FakeCardService() {
    // A newer fake may have taken the pointer over; then it must stay.
    if (g_fake_cards == this) g_fake_cards = nullptr;
}

void FakeCardService::add_file(const std::string &path, std::vector<FakeCardSave> saves, bool writable) {
    files.push_back({path, std::move(saves), writable});
}

int FakeCardService::count(int op) const {
    return int(std::count_if(requests.begin(), requests.end(), [op](const FakeCardRequest &r) { return r.op == op; }));
}
