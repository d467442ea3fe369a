// Game options: settings that live only in guest RAM, declared in
// game_options.toml beside game.toml and kept across runs in a small text
// file ("<id>.options" in the writable-state folder). At start-up the file
// is read into a table of at most 32 fields; at exit each option's current
// value is read from guest memory and the file is rewritten.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct GameOptionSpec {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;  // 1 or 2
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

constexpr int kGameOptionsMax = 32;
constexpr size_t kGameOptionNameMax = 31;
constexpr int kGameOptionsFormatVersion = 1;

struct GameOptionField {
    std::string name;  // at most 31 characters
    uint32_t address = 0;
    uint8_t size = 1;
    int32_t min = INT32_MIN;
    int32_t max = INT32_MAX;
    int32_t loaded = 0;
    bool valid = false;
};

struct GameOptionTable {
    GameOptionField fields[kGameOptionsMax];
    int count = 0;
    std::string path;
    bool have_file = false;
    bool fopen = false;
    int matched = 0;
    int rejected = 0;
    bool version_rejected = false;
};

// Reads game_options.toml. An empty path or a missing file gives an empty
// list; any other problem throws (ConfigError or toml11's exceptions).
std::vector<GameOptionSpec> cfg_game_options_load(const std::filesystem::path &path);

// "<state_dir>/<id>.options", "game.options" when the id is empty.
std::filesystem::path cfg_game_options_file_path(const std::filesystem::path &state_dir, const std::string &game_id);

// Fills the table from parallel arrays (mins/maxs may be null: no bound),
// keeping the first 32, then reads the file. A null/empty path or a count
// of 0 or less leaves the table empty.
void cfg_game_options_register(const char *path, const uint32_t *addrs, const int32_t *sizes,
                               const char *const *names, const int32_t *mins, const int32_t *maxs, int count);
// Convenience over the above for a loaded list.
void cfg_game_options_register_specs(const std::filesystem::path &file, const std::vector<GameOptionSpec> &specs);

void cfg_game_options_read_file();

// The exit handler: writes the file from the current guest values. Returns
// 1 when the file was written, 0 otherwise (nothing to save, every value 0
// with no accepted file values, no guest reader, or a failed write).
int cfg_game_options_save();

// JSON report for the debug server; returns the full length formatted
// (the buffer holds at most size-1 characters and a terminator).
int cfg_game_options_report(char *buffer, size_t size);

const GameOptionTable &cfg_game_options_table();

// Reads one guest byte; installed by start-up (the core's byte read).
using CfgGuestByteReader = uint8_t (*)(uint32_t address);
void cfg_game_options_set_reader(CfgGuestByteReader reader);

// Writes one guest byte; installed by start-up (a host store).
using CfgGuestByteWriter = void (*)(uint32_t address, uint8_t value);
void cfg_game_options_set_writer(CfgGuestByteWriter writer);

// Puts every value the file gave back into guest memory (low byte first),
// so a run starts with the options the last one ended with. Called once
// when the game reaches its entry point, before its first instruction;
// an option kept in memory the game clears or initialises itself is
// overwritten by the game. Returns the number of options written.
int cfg_game_options_restore();
