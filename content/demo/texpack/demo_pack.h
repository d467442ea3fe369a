// The bundled demo's example texture pack, made from the demo's own
// textures: the demo runs in-process on the software renderer, every
// texture it uploads and draws is taken from VRAM with the palette it was
// drawn with, scaled up 4x (nearest texel, with a faint mark in each texel's
// corner that only shows at high internal scales) and recoloured (red,
// green and blue rotated) so that a replaced texture is easy to see. The
// pack is written in both layouts:
//   <out>/numeric/Hashes.ini and <out>/numeric/demo-texture-replacements/
//   <out>/hashed/replacements/, <out>/hashed/texture-pack.toml
#pragma once
#include <string>

struct DemoPackResult {
    int textures = 0;     // distinct textures written per layout
    std::string error;    // empty on success
};

// bios: the BIOS image; disc: the demo's cue sheet; out: the output folder
// (made when missing; files already there are replaced).
DemoPackResult demo_texture_pack_make(const std::string &bios, const std::string &disc, const std::string &out);
