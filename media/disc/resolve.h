// Decides which file to mount for a disc image the player picked, repairs
// the two common mistakes (a track file picked instead of its cue sheet; a
// cue sheet that cannot be used while a payload can), and writes one
// sentence for the player. Never fails: problems end up in `message`.
#pragma once
#include <filesystem>
#include <string>

struct DiscImageInfo {
    std::filesystem::path requested;
    std::filesystem::path mount;
    std::filesystem::path data;
    bool is_cue = false;
    bool cue_found = false;
    bool fell_back = false;
    std::string message;
};

DiscImageInfo disc_resolve_image(const std::filesystem::path &path);
std::filesystem::path disc_find_cue_for_payload(const std::filesystem::path &payload);
std::filesystem::path disc_find_sibling_payload(const std::filesystem::path &path);
bool disc_path_is_payload(const std::filesystem::path &path);
bool disc_path_has_extension(const std::filesystem::path &path, const std::string &extension);
std::filesystem::path disc_path_absolute(const std::filesystem::path &path);
bool disc_same_file(const std::filesystem::path &a, const std::filesystem::path &b);
