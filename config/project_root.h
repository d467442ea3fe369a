// The project root that game.toml's relative paths refer to, and the check
// applied to configured directories that must stay inside the project.
#pragma once
#include <filesystem>
#include <string>

// The root for a game.toml path: its directory when that holds
// licenses/quorvanix-LICENSE (an installed package), else the nearest of the
// directory and its seven ancestors holding .gitignore, .git or
// CMakeLists.txt, else the file's own directory. Absolute.
std::filesystem::path cfg_find_project_root(const std::filesystem::path &game_file);

// A configured path: absolute values unchanged, relative ones appended to
// the root; the result is absolute.
std::filesystem::path cfg_resolve_project_path(const std::filesystem::path &root, const std::string &utf8);

// Throws ConfigError (message beginning with `key`) unless `text` is a
// project-relative path that stays inside the project.
void cfg_check_project_path(const std::string &text, const std::string &key);
