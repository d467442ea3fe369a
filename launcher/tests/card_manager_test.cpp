// The memory-card manager's rules against an in-memory card service: when
// it opens, what a refusal changes, the revision checks of stale dialogs,
// the question about unsaved drafts before closing, and the copy that
// waits for its target card.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/card_manager.h"
#include "launcher/model.h"
#include "launcher/tests/fake_card_service.h"

namespace {

// Drives the shared manager behind ui_card_manager through its free functions, then checks its
// state, its status line and the requests the fake service recorded. Copy, import and delete
// change a card's draft, and writing the draft takes a separate question and confirmation. File
// choices wait in m.dialog until choose answers them, and steps that could lose a draft are queued
// for ui_card_manager_pump. The manager outlives each test, so SetUp and TearDown both shut it
// down and clear its status.
struct CardManagerTest : ::testing::Test {
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    std::unique_ptr<FakeCardService> fake = std::make_unique<FakeCardService>();
    CardManager &m = ui_card_manager();
    void SetUp() override {
        ui_card_manager_shutdown();
        m.status.clear();
        host.platform_key = "psx";
        host.skip_path_files = 1;
        host.card_service = &fake->table;
        // The two numbers that end a save are its block count and its icon count: Demo save 2 has
        // 2 blocks and 3 icons.
        fake->add_file("/cards/one.mcd", {{"BASLUS-99001A", "Demo save 1", "NTSC-U", "SLUS-99001", "raw1", 1, 2},
                                          {"BASLUS-99001B", "Demo save 2", "NTSC-U", "SLUS-99001", "raw2", 2, 3}});
        fake->add_file("/cards/two.mcd", {});
        launcher_model_init(model.get(), nullptr, &host, nullptr);
        // The paths must be in the settings before a test opens the manager, which reads them at
        // that moment.
        std::strcpy(model->settings.memcard_path[0], "/cards/one.mcd");
        std::strcpy(model->settings.memcard_path[1], "/cards/two.mcd");
    }
    void TearDown() override {
        ui_card_manager_shutdown();
        m.status.clear();
        // The manager's pointer leads to this fixture's model, which is destroyed with the
        // fixture; left set, it would dangle into the next test.
        m.model = nullptr;
    }
    // Answers the queued file dialog as a person choosing `path` would.
    void choose(const char *path) {
        // A failed ASSERT leaves just this helper; the calling test runs on with the dialog
        // unanswered.
        ASSERT_TRUE(m.dialog.queued);
        // The callback is copied out first because clearing the dialog resets on_done. Clearing
        // before the call also leaves the slot free for a dialog the callback may queue.
        auto done = m.dialog.on_done;
        m.dialog = {};
        done(path);
    }
};

TEST_F(CardManagerTest, WithoutAServiceOrWithAnotherVersionNothingOpens) {
    for (LauncherHostConfig *h : {static_cast<LauncherHostConfig *>(nullptr), &host}) {
        if (h) fake->table.version = 2;
        else model->host.card_service = nullptr;
        EXPECT_EQ(ui_card_service_offered(model.get()), nullptr);
        ui_card_service_create(model.get());
        EXPECT_FALSE(m.open);
        EXPECT_EQ(fake->creates, 0);
        EXPECT_FALSE(ui_card_manager_has_unsaved());
    }
}

TEST_F(CardManagerTest, OpensBothCardsOfTheSettingsAsDrafts) {
    ui_card_service_create(model.get());
    ASSERT_TRUE(m.open);
    ASSERT_EQ(fake->count(CARD_OP_OPEN), 2);
    EXPECT_EQ(fake->requests[0].path, "/cards/one.mcd");
    EXPECT_EQ(fake->requests[1].path, "/cards/two.mcd");
    EXPECT_TRUE(m.cards[0].loaded);
    ASSERT_EQ(m.cards[0].saves.size(), 2u);
    EXPECT_EQ(m.cards[0].saves[1].title, "Demo save 2");
    EXPECT_EQ(m.cards[0].saves[1].blocks.size(), 2u);
    EXPECT_EQ(m.cards[0].saves[1].icons.size(), 3u);
    // The saves take 1 + 2 = 3 of the card's 15 blocks, so 12 stay free and the lowest three bits
    // of block_used are set: 1 + 2 + 4 = 0x7.
    EXPECT_EQ(m.cards[0].free_blocks, 12);
    EXPECT_EQ(m.cards[0].block_used, 0x7u);
    EXPECT_TRUE(m.cards[1].saves.empty());
    // Opened once only; a game running keeps it closed.
    ui_card_service_create(model.get());
    EXPECT_EQ(fake->creates, 1);
}

TEST_F(CardManagerTest, AFailedInstanceOrCardSaysSo) {
    model->host.game_running = 1;
    // A running game stops the call before the service is asked for an instance, so creates stays
    // 0.
    ui_card_service_create(model.get());
    EXPECT_EQ(fake->creates, 0);
    model->host.game_running = 0;
    fake->fail_create = true;
    ui_card_service_create(model.get());
    EXPECT_FALSE(m.open);
    EXPECT_EQ(m.status, "Cannot create card service");

    fake->fail_create = false;
    std::strcpy(model->settings.memcard_path[1], "/cards/missing.mcd");
    // The earlier failure does not stick, and one card that cannot be opened does not keep the
    // manager closed: the other loads, and the bad one keeps its path beside the reason.
    ui_card_service_create(model.get());
    ASSERT_TRUE(m.open);
    EXPECT_TRUE(m.cards[0].loaded);
    EXPECT_FALSE(m.cards[1].loaded);
    EXPECT_EQ(m.cards[1].unavailable, "Unavailable: cannot open /cards/missing.mcd");
    EXPECT_EQ(m.cards[1].path, "/cards/missing.mcd");
}

TEST_F(CardManagerTest, ARefusalChangesOnlyTheStatusLine) {
    ui_card_service_create(model.get());
    // Selecting the second save first lets the check below tell a kept selection from a reset one.
    m.cards[0].selected = 1;
    fake->refuse = "The card is busy.";
    ui_card_ask_delete(0, 1);
    ui_card_confirm_delete();
    EXPECT_EQ(m.status, "The card is busy.");
    EXPECT_EQ(m.cards[0].saves.size(), 2u);
    EXPECT_EQ(m.cards[0].selected, 1);
    EXPECT_FALSE(m.cards[0].dirty);
}

TEST_F(CardManagerTest, StaleConfirmationsDoNotAct) {
    ui_card_service_create(model.get());
    ui_card_ask_delete(0, 0);
    EXPECT_TRUE(m.delete_confirm.open);
    EXPECT_EQ(m.delete_confirm.title, "Demo save 1");
    // The draft changes under the open question.
    ui_card_import(0);
    choose("/saves/x.mcs");
    EXPECT_EQ(m.status, "Save imported into the draft. Use Save Card to write changes.");
    // The question belongs to the draft as it was when asked. The import has changed that draft,
    // so the answer is dropped before a delete request reaches the service.
    ui_card_confirm_delete();
    EXPECT_EQ(m.status, "Save selection changed; select it again");
    EXPECT_EQ(fake->count(CARD_OP_DELETE), 0);

    // The order matters: the save question comes first, and the delete that follows, asked about
    // the current draft, goes through and makes that save question stale.
    ui_card_ask_save(0, "");
    ui_card_ask_delete(0, 0);
    ui_card_confirm_delete();
    EXPECT_EQ(m.status, "Save removed from the draft. Use Save Card to write changes.");
    ui_card_confirm_save();
    EXPECT_EQ(m.status, "Draft changed after confirmation was opened; review and save again.");
    EXPECT_EQ(fake->count(CARD_OP_SAVE), 0);
}

TEST_F(CardManagerTest, CopySaveAndTheBackupFolders) {
    ui_card_service_create(model.get());
    ui_card_copy_to_other(0, 1);
    EXPECT_EQ(m.status, "Save copied to the other card draft. Use Save Card to write it.");
    ASSERT_EQ(m.cards[1].saves.size(), 1u);
    EXPECT_TRUE(m.cards[1].dirty);
    EXPECT_TRUE(ui_card_manager_has_unsaved());
    // The service wants its backup folders first; its text is shown.
    ui_card_ask_save(1, "");
    ui_card_confirm_save();
    EXPECT_EQ(m.status, "Choose both backup folders first.");
    ui_card_choose_backup(0);
    choose("/backup/a");
    ui_card_choose_backup(1);
    choose("/backup/b");
    EXPECT_EQ(fake->backup[1], "/backup/b");
    ui_card_ask_save(1, "");
    ui_card_confirm_save();
    // Cards count from 0 in calls and from 1 in texts, so card 1 is Memory Card 2.
    EXPECT_EQ(m.status, "Memory Card 2 saved. Backups verified.");
    EXPECT_FALSE(ui_card_manager_has_unsaved());
    EXPECT_EQ(fake->requests.back().op, CARD_OP_SAVE);
    EXPECT_EQ(fake->requests.back().confirmed, 1);
}

TEST_F(CardManagerTest, ACopyToACardNotOpenOpensItFirst) {
    std::strcpy(model->settings.memcard_path[1], "/cards/missing.mcd");
    ui_card_service_create(model.get());
    ui_card_copy_to_other(0, 0);
    EXPECT_EQ(m.dialog.kind, 0);
    // One file dialog may wait at a time. The second request is refused without disturbing the
    // first, which is still answered below.
    EXPECT_FALSE(ui_card_dialog_request(3, "", nullptr));
    EXPECT_EQ(m.status, "A file selection is already pending");
    choose("/cards/two.mcd");
    ui_card_manager_pump();
    EXPECT_TRUE(m.cards[1].loaded);
    // The card at two.mcd starts empty, so the one save here is the copy that waited for it.
    ASSERT_EQ(m.cards[1].saves.size(), 1u);
    EXPECT_EQ(m.cards[1].saves[0].file_name, "BASLUS-99001A");
}

TEST_F(CardManagerTest, ClosingWithAnUnsavedDraftAsksFirst) {
    ui_card_service_create(model.get());
    ui_card_copy_to_other(0, 0);
    ASSERT_TRUE(ui_card_manager_has_unsaved());
    ui_card_request_pending(CARD_PENDING_CLOSE_LAUNCHER, 0, "");
    ui_card_manager_pump();
    ASSERT_TRUE(m.unsaved_confirm.open);
    // The request names card 0, yet the question is about card 1, because the copy made that draft
    // the dirty one.
    EXPECT_EQ(m.unsaved_confirm.card, 1);
    ui_card_unsaved_keep();
    // Keeping the draft drops the queued close; this further pump shows that it does not come
    // back.
    ui_card_manager_pump();
    EXPECT_FALSE(m.close_launcher);
    EXPECT_TRUE(m.open);

    ui_card_request_pending(CARD_PENDING_CLOSE_LAUNCHER, 0, "");
    ui_card_manager_pump();
    ui_card_unsaved_discard();
    // The discard reaches the service at once, while the close itself waits for the next pump.
    EXPECT_EQ(fake->count(CARD_OP_DISCARD), 1);
    ui_card_manager_pump();
    EXPECT_TRUE(m.close_launcher);
    EXPECT_FALSE(m.open);
}

TEST_F(CardManagerTest, RefreshReloadsACleanCardAtOnceAndAsksForADirtyOne) {
    ui_card_service_create(model.get());
    ui_card_refresh(0);
    ui_card_manager_pump();
    EXPECT_FALSE(m.unsaved_confirm.open);
    // Two opens at the start and one for the reload make 3.
    EXPECT_EQ(fake->count(CARD_OP_OPEN), 3);
    ui_card_copy_to_other(0, 0);
    ui_card_refresh(1);
    ui_card_manager_pump();
    EXPECT_TRUE(m.unsaved_confirm.open);
    // The count stays at 3 while the question is open, since reopening the card would lose the
    // copied save.
    EXPECT_EQ(fake->count(CARD_OP_OPEN), 3);
    ui_card_unsaved_discard();
    ui_card_manager_pump();
    EXPECT_EQ(fake->count(CARD_OP_OPEN), 4);
    // The copy lived in the draft alone and was never written, so the reloaded card is empty
    // again.
    EXPECT_TRUE(m.cards[1].saves.empty());
}

}  // namespace
