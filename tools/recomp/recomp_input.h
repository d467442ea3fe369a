// Inputs of the generator: guest images, seed lists and game.toml settings.
#pragma once
#include <string>

#include "tools/recomp/recomp.h"

// Loadable segments of a guest ELF, its entry and function symbols as seeds.
bool recomp_load_elf(const std::string &path, RecompImage &img, std::string &error);
// A PS-X EXE: its text as the image, its entry; symbols come from an ELF
// (when the caller has one) or from seeds and discovery.
bool recomp_load_exe(const std::string &path, RecompImage &img, std::string &error);
// Adds the function symbols of an ELF built for the same image as seeds.
bool recomp_add_elf_symbols(const std::string &path, RecompImage &img, std::string &error);
// A hand-written word list: "org ADDR", "entry ADDR", "func ADDR" and words.
bool recomp_load_words(const std::string &path, RecompImage &img, std::string &error);
// One hexadecimal entry pc per line; a missing file is an empty list.
bool recomp_load_seeds(const std::string &path, RecompImage &img, std::string &error);
// The [recompiler] settings of a game.toml: seeds, strictness, discovery,
// output stem and the verified instruction patches.
bool recomp_apply_config(const std::string &game_toml, RecompImage &img, RecompOptions &opt, std::string &error);

struct GameConfig;
// The widescreen sites and sprite-tag entries of a game's configuration
// (physical addresses) that translated code asks the runtime about.
void recomp_ws_sites_from_config(const GameConfig &g, std::set<uint32_t> &sites, std::set<uint32_t> &tag_funcs);

// The whole BIOS: ROM code, kernel and shell regions as the layout file
// places them, analysed and emitted as one translation unit. With the three
// ELF paths empty the regions come from the image alone (a player's dump).
bool recomp_generate_bios(const std::string &layout_toml, const std::string &rom, const std::string &rom_elf,
                          const std::string &kernel_elf, const std::string &shell_elf, const RecompOptions &opt,
                          std::string &text, std::string &error);
// The same, the source in its pieces (for a cut into several units).
bool recomp_generate_bios(const std::string &layout_toml, const std::string &rom, const std::string &rom_elf,
                          const std::string &kernel_elf, const std::string &shell_elf, const RecompOptions &opt,
                          RecompSource &source, std::string &error);

// The three regions cut from the image at the layout's offsets, with the
// function entries the layout and the image's data name.
bool bios_regions_from_image(const RecompBiosInfo &info, uint32_t kernel_code_end, uint32_t kernel_image_end,
                             uint32_t shell_entry, const std::vector<uint32_t> &kernel_seeds,
                             const std::vector<uint32_t> &table_addrs, RecompImage &rom, RecompImage &kernel,
                             RecompImage &shell, std::string &error);
