// The selected content (the disc image), the host's multi-disc set and the
// one-line path files rom.cfg, disc.cfg and bios.cfg.
#pragma once
#include <cstddef>

#include "launcher/launcher_types.h"

void launcher_set_content(LauncherModel *model, const char *path);

int launcher_disc_count(const LauncherModel *model);
const char *launcher_disc_label(LauncherModel *model, int index);
int launcher_disc_number(const LauncherModel *model, int index);
const char *launcher_disc_path(const LauncherModel *model, int index);
bool launcher_disc_present(const LauncherModel *model, int index);
// The file name (after the last '/' or '\\') of the host's own path for
// disc `index`, whatever the player browsed in its place; "" when none.
const char *launcher_disc_file_name(const LauncherModel *model, int index);
int launcher_discs_located(const LauncherModel *model);
int launcher_selected_disc(const LauncherModel *model);
void launcher_select_disc(LauncherModel *model, int index);
// The set's own file of disc `index` while a browsed disc stands in its
// place (empty otherwise), and going back to it.
const char *launcher_disc_own_path(const LauncherModel *model, int index);
void launcher_restore_own_disc(LauncherModel *model, int index);
void launcher_sync_disc_set(LauncherModel *model);

bool launcher_find_start_path(const LauncherHostConfig *host, const char *disc_path, char *out, size_t size);
bool launcher_read_path_file(const char *name, char *out, size_t size);
// Whether two texts are equal with ASCII letters compared without case.
bool launcher_ascii_equal_nocase(const char *a, const char *b);
void launcher_save_path_files(LauncherModel *model);
size_t launcher_file_stem_lower(const char *path, char *out, size_t size);
// The path given to the mod service and booted: the content path, or empty.
const char *launcher_play_content_path(const LauncherModel *model);
