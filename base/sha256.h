// SHA-256 (FIPS 180-4): streaming and one-shot, and whole files read in
// 1 MiB pieces. Uses the CPU's SHA instructions when present.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct host_sha256_ctx {
    uint32_t h[8];
    uint64_t total; // bytes absorbed
    uint8_t buf[64];
    uint32_t buffered; // 0..63 between calls
};

void host_sha256_init(host_sha256_ctx &ctx);
void host_sha256_update(host_sha256_ctx &ctx, const void *data, uint64_t length);
// Pads and writes the big-endian digest; the context is spent afterwards.
void host_sha256_final(host_sha256_ctx &ctx, uint8_t digest[32]);
void host_sha256(const void *data, uint64_t length, uint8_t digest[32]);
// The compression function on one 64-byte block.
void host_sha256_block(host_sha256_ctx &ctx, const uint8_t block[64]);

// 0 success (digest written), 1 the file could not be opened, 2 a read
// failed (digest untouched).
int host_sha256_file(const std::filesystem::path &path, uint8_t digest[32]);

// 64 lowercase hexadecimal digits.
void host_sha256_hex(const uint8_t digest[32], char out[65]);
std::string host_sha256_digest_text(const uint8_t digest[32]);
// The digest of `length` bytes as 64 lowercase hexadecimal digits.
std::string host_sha256_text(const void *data, uint64_t length);
// The digest of a regular file's bytes as 64 lowercase hexadecimal digits;
// empty when it cannot be read or is no regular file (a FIFO or a link to
// a device would never end).
std::string host_sha256_regular_file_text(const std::filesystem::path &path);
// Whether `text` is a digest as the texts above write it: exactly 64 digits
// 0-9 and a-f (upper case refused, so two texts compare as digests do).
bool host_sha256_text_valid(std::string_view text);

// Which compression code runs. The SHA-instruction form is chosen at start
// when the CPU has it; tests and benchmarks switch between the two.
enum class HostShaImpl { portable, sha_ni };
bool host_sha256_impl_available(HostShaImpl impl);
// False (nothing changed) when the CPU lacks the instructions.
bool host_sha256_select(HostShaImpl impl);
HostShaImpl host_sha256_selected();
