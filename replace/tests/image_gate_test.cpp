// The replacement image gate: its eleven messages in the order of its
// checks, decoding of the three formats, and sizes refused by the header.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <zlib.h>

#include <cstring>

#include "replace/hdtex_image.h"
#include "replace/tests/replace_test_util.h"
#include "tests/support/build_dirs.h"

namespace {

using replace_test::png_bytes;

// Builds small JPEG, WebP and PNG byte strings in memory and feeds them to hdtex_image_peek and
// hdtex_image_decode, checking exact messages, sizes, formats and a few pixels. Some helpers run
// real encoders and give images that decode; others assemble containers by hand that stop at a
// chosen stage, be it header, size limit or payload. Peek answers from the header within a byte
// budget, while decode takes the same input and fills an RgbaImage.
std::string jpeg_bytes(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 3, 200);
    std::string out;
    // stb hands over the file in pieces, so the callback appends. It must be a plain function
    // pointer, which a lambda with captures cannot become, hence the target string travels through
    // ctx.
    stbi_write_jpg_to_func([](void *ctx, void *data, int size) {
        static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), size_t(size));
    }, &out, w, h, 3, px.data(), 90);
    return out;
}

std::string webp_bytes(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 10;
        px[i + 1] = 200;
        px[i + 2] = 30;
        // Full alpha keeps the colour exact: the lossless encoder may by default change the RGB of
        // transparent pixels, and a later test compares the green value 200.
        px[i + 3] = 255;
    }
    uint8_t *out = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
    std::string s(reinterpret_cast<char *>(out), n);
    WebPFree(out);
    return s;
}

// A PNG signature and IHDR claiming w x h, with nothing behind it.
std::string png_header(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // The first four bytes are the big-endian chunk length 13, which counts only the fields after
    // IHDR; a width of 4096 is written as 0, 0, 16, 0. Then come 8 bits per channel, colour type 6
    // (RGBA) and three zero method bytes. The last four zeros fill the CRC's place.
    const uint8_t ihdr[] = {0,
                            0,
                            0,
                            13,
                            'I',
                            'H',
                            'D',
                            'R',
                            uint8_t(w >> 24),
                            uint8_t(w >> 16),
                            uint8_t(w >> 8),
                            uint8_t(w),
                            uint8_t(h >> 24),
                            uint8_t(h >> 16),
                            uint8_t(h >> 8),
                            uint8_t(h),
                            8,
                            6,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};
    s.append(reinterpret_cast<const char *>(ihdr), sizeof ihdr);
    return s;
}

// A WebP with only an extended header whose animation flag is set.
std::string animated_webp() {
    std::string s = "RIFF";
    // Lengths are passed because these literals contain zero bytes, where a plain append would
    // stop. The RIFF size is 0x16 = 22: 4 for WEBP, 8 for the chunk header and 10 for its payload.
    s.append("\x16\x00\x00\x00", 4);
    s += "WEBPVP8X";
    s.append("\x0a\x00\x00\x00", 4);
    s.append("\x02\x00\x00\x00", 4); // animation flag
    // Width and height are stored minus one, low byte first, so this canvas is 16 x 16 and its
    // size gives no reason to refuse.
    s.append("\x0f\x00\x00\x0f\x00\x00", 6);
    return s;
}

// A 4 x 3 PNG whose compressed data inflates to 2 MB.
std::string inflate_bomb() {
    std::string s = png_header(4, 3);
    // A 4 x 3 RGBA image needs 3 rows of 1 filter byte and 16 pixel bytes, 51 in all; these zeros
    // go far past that yet compress well.
    const std::vector<uint8_t> raw(2000000, 0);
    uLongf n = compressBound(raw.size());
    std::vector<uint8_t> z(n);
    // On entry n is the room in z, on return the compressed length. The chunk length and the
    // append below need the second value, so they follow this call.
    compress(z.data(), &n, raw.data(), raw.size());
    const uint32_t len = uint32_t(n);
    const char head[8] = {char(len >> 24), char(len >> 16), char(len >> 8), char(len), 'I', 'D', 'A', 'T'};
    s.append(head, 8);
    s.append(reinterpret_cast<const char *>(z.data()), n);
    s.append("\0\0\0\0", 4);
    // An empty IEND chunk with its CRC. The literal is split because B is a hexadecimal digit and
    // would otherwise be read as part of the escape before it.
    s.append("\0\0\0\0IEND\xae" "B`\x82", 12);
    return s;
}

// Bytes from their hexadecimal text (two digits a byte).
std::string hex_bytes(const char *hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

struct Refusal {
    const char *what;
    std::string bytes;
    uint64_t budget;
    const char *message;
};

TEST(HdTexImageGate, EveryRefusalHasItsMessage) {
    // One byte over 64 x 1024 x 1024. It has no image signature either, so the expected message
    // also proves that the length is checked before the format.
    const std::string big(67108865, 'x');
    // Several sizes sit just past a limit: 8193 against 8192 per side, 4096 x 4097 x 4 = 67125248
    // bytes against 67108864, and 8 x 8 x 4 = 256 against a budget of 255. The payload rows must
    // pass the header checks first, so they need valid dimensions and a large budget.
    const Refusal cases[] = {
        {"empty", "", 1 << 20, "texture image is empty"},
        {"over 64 MiB", big, 1 << 20, "texture image exceeds 64 MiB encoded limit"},
        {"PNG without IHDR", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 1 << 20, "malformed PNG texture image header"},
        {"FF D8 alone", "\xFF\xD8", 1 << 20, "malformed JPEG texture image header"},
        {"RIFF in 11 bytes", "RIFF\0\0\0\0WEB", 1 << 20, "texture image must be PNG, JPEG, or WebP"},
        {"one byte", "\x89", 1 << 20, "texture image must be PNG, JPEG, or WebP"},
        {"RIFF WEBP junk", std::string("RIFF\x04\0\0\0WEBPjunkjunk", 20), 1 << 20,
         "malformed WebP texture image header"},
        {"animated", animated_webp(), 1 << 20, "animated WebP texture images are unsupported"},
        {"8193 wide", png_header(8193, 1), 67108864, "texture image dimensions exceed 8192 pixels per side"},
        {"4096 x 4097", png_header(4096, 4097), 67108864,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"beyond the budget", png_bytes(8, 8), 255, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"PNG payload missing", png_header(4, 4), 67108864, "malformed PNG/JPEG texture image payload"},
        {"PNG chunk longer than the file", replace_test::read_file(test_source_dir() + "/replace/tests/fixtures/png_inflate_bomb.png"), 67108864, "malformed PNG/JPEG texture image payload"},
        {"PNG with a damaged stored block", replace_test::read_file(test_source_dir() + "/replace/tests/fixtures/png_bad_stored_block.png"), 67108864, "malformed PNG/JPEG texture image payload"},
        {"PNG whose data inflates past its size", inflate_bomb(), 67108864, "malformed PNG/JPEG texture image payload"},
        // A whole 4 x 3 image, then an IDAT chunk that claims 0x53000000
        // bytes of a 73-byte file: the decoder would have allocated them.
        {"PNG chunk after the stream longer than the file", hex_bytes(
             "89504e470d0a1a0a0000000d4948445200000004000000030806000000b4f4aec600000012494441"
             "54789c63f8cfc0f01f19331014000061ed17e9916c1304530000004944415444ae"),
         67108864, "malformed PNG/JPEG texture image payload"},
        {"WebP payload cut", webp_bytes(8, 8).substr(0, 30), 67108864, "malformed WebP texture image payload"},
    };
    for (const Refusal &c : cases) {
        RgbaImage img;
        // A non-zero start gives the zero check below its meaning: decode has to reset the output
        // when it refuses.
        img.width = 5;
        std::string error;
        EXPECT_FALSE(hdtex_image_decode(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), c.budget,
                                        &img, &error))
            << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(img.width, 0u) << c.what;
        EXPECT_TRUE(img.rgba.empty()) << c.what;
    }
}

TEST(HdTexImageGate, OversizedHeadersAreRefusedBeforeDecoding) {
    // The header alone passes a 4096 x 4096 image with a 64 MiB budget, and
    // 8192 x 2048 too; the pixel data is never looked at by the probe.
    ReplacementImageInfo info;
    std::string error;
    // Both sizes come to exactly 67108864 bytes, 4096 x 4096 x 4 and 8192 x 2048 x 4, so the
    // budget and the side limit are inclusive.
    const std::string a = png_header(4096, 4096), b = png_header(8192, 2048);
    EXPECT_TRUE(hdtex_image_peek(reinterpret_cast<const uint8_t *>(a.data()), a.size(), 67108864, &info, &error));
    EXPECT_EQ(info.width, 4096u);
    EXPECT_TRUE(hdtex_image_peek(reinterpret_cast<const uint8_t *>(b.data()), b.size(), 67108864, &info, &error));
    EXPECT_EQ(info.format, uint32_t(REPLACEMENT_PNG));
    // A huge claim never reaches an allocation.
    const std::string c = png_header(0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_FALSE(hdtex_image_peek(reinterpret_cast<const uint8_t *>(c.data()), c.size(), 67108864, &info, &error));
    EXPECT_EQ(info.width, 0u);
}

TEST(HdTexImageGate, TheSignatureDecidesTheFormatAndDecodesToRgba) {
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t format;
    } cases[] = {
        {"PNG", png_bytes(3, 2, 0x11223344u), REPLACEMENT_PNG},
        {"JPEG", jpeg_bytes(9, 7), REPLACEMENT_JPEG},
        {"WebP", webp_bytes(5, 4), REPLACEMENT_WEBP},
    };
    for (const Case &c : cases) {
        ReplacementImageInfo info;
        std::string error;
        const auto *p = reinterpret_cast<const uint8_t *>(c.bytes.data());
        ASSERT_TRUE(hdtex_image_peek(p, c.bytes.size(), 1 << 20, &info, &error)) << c.what << ": " << error;
        EXPECT_EQ(info.format, c.format) << c.what;
        RgbaImage img;
        ASSERT_TRUE(hdtex_image_decode(p, c.bytes.size(), 1 << 20, &img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.rgba.size(), size_t(img.width) * img.height * 4) << c.what;
        EXPECT_EQ(img.width, info.width);
    }
    RgbaImage img;
    std::string error;
    const std::string png = png_bytes(3, 2, 0x11223344u);
    // The budget 24 is exactly 3 x 2 x 4, and 80 below is 5 x 4 x 4: an image that just fills its
    // budget must pass. The colour 0x11223344 is laid out from its high byte, red first and alpha
    // fourth.
    ASSERT_TRUE(hdtex_image_decode(reinterpret_cast<const uint8_t *>(png.data()), png.size(), 24, &img, &error));
    EXPECT_EQ(img.rgba[0], 0x11);
    EXPECT_EQ(img.rgba[3], 0x44);
    const std::string webp = webp_bytes(5, 4);
    ASSERT_TRUE(hdtex_image_decode(reinterpret_cast<const uint8_t *>(webp.data()), webp.size(), 80, &img, &error));
    EXPECT_EQ(img.rgba[1], 200);
    // Exactly 64 MiB passes the encoded-size step (then fails as no image).
    const std::string exact(67108864, 'x');
    EXPECT_FALSE(hdtex_image_decode(reinterpret_cast<const uint8_t *>(exact.data()), exact.size(), 1, &img, &error));
    EXPECT_EQ(error, "texture image must be PNG, JPEG, or WebP");
}

} // namespace
