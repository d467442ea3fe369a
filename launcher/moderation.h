// The players the user ignores or blocks, by the lobby server's account
// id: "moderation.ini" beside the executable, loaded once when the frame
// loop starts and written again (replaced whole) after every change. The
// name kept with an id is only a label and is never matched on. One
// process-wide list without a lock: main thread only.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/launcher_types.h"

constexpr int MODERATION_MAX = 512;

struct ModerationEntry {
    char account_id[40];
    char label[64];
    int kind;  // 1 ignored, 2 blocked
};

// Empties the list, builds "<directory>/moderation.ini" ("." when empty)
// and reads it when it exists. A file that is refused (too large, binary,
// not a regular file, unreadable) leaves the list empty and unsaved, so the
// unread file is never overwritten (the launcher's text file limits:
// 512 entries of the longest id and label fit well within them); the reason goes to `error` and stderr.
bool moderation_load(const char *directory, std::string *error = nullptr);
// The entries of a file's text, by the reading rules.
void moderation_parse(const std::string &text);
int moderation_save();
std::string moderation_text();
void moderation_set(const char *account_id, const char *label, int kind);
int moderation_kind(const char *account_id);
bool moderation_is_blocked(const char *account_id);
bool moderation_is_listed(const char *account_id);
int moderation_count();
bool moderation_entry(int index, char *id, size_t id_size, char *label, size_t label_size, int *kind);
size_t moderation_blocked_text(char *out, size_t size);
bool moderation_loaded();
const char *moderation_path();
// Tests: forget the list and its path.
void moderation_reset();

// Sends the blocked ids to the lobby server while connected, once per
// change, and again after every reconnection.
void moderation_push_blocked(LauncherModel *model);
