// The project root that game.toml's relative paths refer to, and the check
// applied to configured directories that must stay inside the project.
#pragma once
#include <filesystem>
#include <string>

// The root for a game.toml path: its directory when that is a program
// folder (it holds licenses/quorvanix-LICENSE as an installed package does,
// or the program: the folder cfg_set_program_dir named, or an executable
// named "quorvanix"), so a copied folder finds its own files; else the
// nearest of the directory and its seven ancestors holding .gitignore,
// .git or CMakeLists.txt, else the file's own directory. Absolute.
std::filesystem::path cfg_find_project_root(const std::filesystem::path &game_file);
// The running program's folder (start-up sets it; empty: not known).
void cfg_set_program_dir(const std::filesystem::path &dir);

// A configured path: absolute values unchanged, relative ones appended to
// the root; the result is absolute.
std::filesystem::path cfg_resolve_project_path(const std::filesystem::path &root, const std::string &utf8);

// Throws ConfigError (message beginning with `key`) unless `text` is a
// project-relative path that stays inside the project.
void cfg_check_project_path(const std::string &text, const std::string &key);
