// FNV-1a 64 as the program keys its lookup tables: the usual prime, started
// from 0x14650FB0739D0383 instead of the usual offset basis. Translation
// keys and capture-store content hashes are shown to people and stored in
// files, so the start value must stay exactly this one.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint64_t kFnv64Basis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnv64Prime = 0x100000001B3ull;

// Continues the hash `h` over `size` bytes (pass the previous result to
// chain over split input).
uint64_t fnv1a64(const void *data, size_t size, uint64_t h = kFnv64Basis);
