// The one gate every replacement image of a hashed pack passes before any
// pixel is decoded: the format is recognised from the first bytes, the
// header is checked against the size limits and the caller's budget, and
// only then is the image decoded to tightly packed RGBA8. Pure functions on
// a byte buffer; safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ReplacementImageFormat : uint32_t { REPLACEMENT_PNG = 0, REPLACEMENT_JPEG = 1, REPLACEMENT_WEBP = 2 };

struct ReplacementImageInfo {
    uint32_t width = 0, height = 0;
    uint32_t format = 0;
};

struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

constexpr uint64_t HDTEX_IMAGE_MAX_ENCODED = 67108864;
constexpr uint64_t HDTEX_IMAGE_MAX_DECODED = 67108864;
constexpr uint32_t HDTEX_IMAGE_MAX_SIDE = 8192;

// Header check only; does not clear the error text on success.
bool hdtex_image_probe(const uint8_t *bytes, size_t size, uint64_t budget, ReplacementImageInfo *info,
                       std::string *error);
// Clears info and error, then probes.
bool hdtex_image_peek(const uint8_t *bytes, size_t size, uint64_t budget, ReplacementImageInfo *info,
                      std::string *error);
// Probes, then decodes into image (empty after any refusal).
bool hdtex_image_decode(const uint8_t *bytes, size_t size, uint64_t budget, RgbaImage *image,
                        std::string *error);
