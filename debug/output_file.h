// Files written by debug commands (traces, dumps, pictures): always inside
// the program's diagnostics folder, whatever path a request names, and
// always replaced atomically, so a request can neither write elsewhere nor
// leave a half-written file behind.
#pragma once
#include <cstddef>
#include <string>

// The folder: "diagnostics" in the working folder unless a folder was set
// (tests set their own). Created when the first file is written.
void dbg_output_dir_set(const std::string &dir);
std::string dbg_output_dir();

// One file being written. The command's writer fills `staging` (a private
// file beside the destination); dbg_output_publish then puts its bytes in
// place through the atomic replace and removes the staging file.
struct DbgOutput {
    std::string path;     // the destination, inside the folder
    std::string staging;  // what the writer writes
};

// Resolves `requested` (or `fallback` when it is null or empty): a relative
// name lands inside the folder, an absolute path must already lie inside
// it, and no ".." or symbolic link may lead out of it. False with a short
// error text otherwise ("path outside the diagnostics folder", ...).
bool dbg_output_begin(const char *requested, const char *fallback, DbgOutput *out, const char **error);
// Writes the staged bytes to the destination; false when that failed (the
// previous file, if any, is then untouched). The staging file is removed
// either way.
bool dbg_output_publish(DbgOutput *out);
// Drops the staging file (the command failed before publishing).
void dbg_output_discard(DbgOutput *out);
// Resolves a folder for commands that write several files into one
// (`overlay_dump`): the same rules; the folder itself is created (its
// parent must exist).
bool dbg_output_folder(const char *requested, const char *fallback, std::string *out, const char **error);
