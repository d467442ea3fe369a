// An in-memory memory-card service for the card manager's tests: two card
// drafts with a few saves, every request recorded, refusals on demand. It
// stands at the service boundary where a host's real service would be.
#pragma once
#include <string>
#include <vector>

#include "launcher/card_service.h"

struct FakeCardSave {
    std::string file_name, title, region = "NTSC-U", game_id, raw_title;
    int blocks = 1;
    int frames = 1;
};

struct FakeCardDraft {
    bool loaded = false, writable = true, dirty = false;
    std::string path;
    std::vector<FakeCardSave> saves;
    uint64_t revision = 1;
};

struct FakeCardRequest {
    int op, card, target, confirmed;
    uint64_t save_index, revision;
    std::string path;
};

struct FakeCardService {
    CardServiceTable table{};
    FakeCardDraft cards[2];
    std::vector<FakeCardRequest> requests;
    std::string refuse;  // non-empty: every request is refused with it
    bool fail_create = false;
    int creates = 0, destroys = 0;
    std::string backup[2];

    FakeCardService();
    ~FakeCardService();
    // The card files the service knows, by path, with their saves.
    void add_file(const std::string &path, std::vector<FakeCardSave> saves, bool writable = true);
    int count(int op) const;

    // Internal: the snapshot storage.
    struct Stored {
        std::string path, error, note;
        std::vector<CardSaveEntry> entries;
        CardSnapshot snap{};
    } stored[2];
    struct File {
        std::string path;
        std::vector<FakeCardSave> saves;
        bool writable;
    };
    std::vector<File> files;
};
