// The texture-pack check: a folder the player or a mod package selected is
// searched for the running game's hashed pack, the pack is built as the
// session would build it, and every replacement image is read and decoded.
// The answer is the pack folder to keep and a one-line status text.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

std::string hdtex_normalize_game_id(const std::string &id);
bool hdtex_game_id_in_list(const std::vector<std::string> &list, const std::string &game_id);
// Reads a pack's "texture-pack.toml": 1 with its game_ids, 0 when there is
// no file at the name, -1 with the reason (naming the file) when it cannot
// be used: not a regular file, unreadable, not valid TOML, or game_ids
// missing or not a list of texts.
int hdtex_read_pack_manifest(const std::string &folder, std::vector<std::string> *game_ids, std::string *why);
// Throws the manifest's fault (its reason as above) and the file system's errors.
bool hdtex_pack_matches_game(const std::string &folder, const std::string &game_id);
bool hdtex_pack_status(const char *folder, const char *game_id, char *out_path, size_t path_size, char *out_message,
                       size_t message_size);
