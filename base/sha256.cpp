#include "base/sha256.h"

#include "base/file_read.h"
#include "base/sha256_impl.h"
#include "platform/cpu_features.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

using BlocksFn = void (*)(uint32_t *, const uint8_t *, size_t);

BlocksFn pick_default() {
    return host_sha256_impl_available(HostShaImpl::sha_ni) ? sha256_blocks_shani
                                                           : sha256_blocks_portable;
}

std::atomic<BlocksFn> g_blocks{pick_default()};

inline void compress(uint32_t *h, const uint8_t *data, size_t blocks) {
    g_blocks.load(std::memory_order_relaxed)(h, data, blocks);
}

} // namespace

const uint32_t sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void sha256_blocks_portable(uint32_t *state, const uint8_t *data, size_t blocks) {
    const uint32_t *k = sha256_round_constants;
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = h + s1 + ch + k[i] + w[i];
            uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

bool host_sha256_impl_available(HostShaImpl impl) {
    if (impl == HostShaImpl::portable)
        return true;
#if defined(__x86_64__)
    const PlatformCpuFeatures &f = platform_cpu_features();
    return f.sha && f.sse41 && f.ssse3;
#else
    return false;
#endif
}

bool host_sha256_select(HostShaImpl impl) {
    if (!host_sha256_impl_available(impl))
        return false;
    g_blocks.store(impl == HostShaImpl::sha_ni ? sha256_blocks_shani : sha256_blocks_portable);
    return true;
}

HostShaImpl host_sha256_selected() {
    return g_blocks.load() == sha256_blocks_portable ? HostShaImpl::portable : HostShaImpl::sha_ni;
}

void host_sha256_init(host_sha256_ctx &ctx) {
    std::memcpy(ctx.h, kInit, sizeof kInit);
    ctx.total = 0;
    ctx.buffered = 0;
}

void host_sha256_block(host_sha256_ctx &ctx, const uint8_t block[64]) { compress(ctx.h, block, 1); }

void host_sha256_update(host_sha256_ctx &ctx, const void *data, uint64_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx.total += length;
    if (ctx.buffered > 0) {
        uint64_t take = 64 - ctx.buffered;
        if (take > length)
            take = length;
        std::memcpy(ctx.buf + ctx.buffered, p, size_t(take));
        ctx.buffered += uint32_t(take);
        p += take;
        length -= take;
        if (ctx.buffered < 64)
            return;
        compress(ctx.h, ctx.buf, 1);
        ctx.buffered = 0;
    }
    if (length >= 64) {
        uint64_t blocks = length / 64;
        compress(ctx.h, p, size_t(blocks));
        p += blocks * 64;
        length -= blocks * 64;
    }
    if (length > 0) {
        std::memcpy(ctx.buf, p, size_t(length));
        ctx.buffered = uint32_t(length);
    }
}

void host_sha256_final(host_sha256_ctx &ctx, uint8_t digest[32]) {
    uint8_t tail[128] = {};
    std::memcpy(tail, ctx.buf, ctx.buffered);
    tail[ctx.buffered] = 0x80;
    size_t len = ctx.buffered <= 55 ? 64 : 128;
    uint64_t bits = ctx.total * 8;
    for (int i = 0; i < 8; ++i)
        tail[len - 1 - i] = uint8_t(bits >> (8 * i));
    compress(ctx.h, tail, len / 64);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = uint8_t(ctx.h[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx.h[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx.h[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx.h[i]);
    }
}

void host_sha256(const void *data, uint64_t length, uint8_t digest[32]) {
    host_sha256_ctx ctx;
    host_sha256_init(ctx);
    host_sha256_update(ctx, data, length);
    host_sha256_final(ctx, digest);
}

void host_sha256_hex(const uint8_t digest[32], char out[65]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[64] = '\0';
}

std::string host_sha256_digest_text(const uint8_t digest[32]) {
    char hex[65];
    host_sha256_hex(digest, hex);
    return std::string(hex, 64);
}

std::string host_sha256_text(const void *data, uint64_t length) {
    uint8_t digest[32];
    host_sha256(data, length, digest);
    return host_sha256_digest_text(digest);
}

bool host_sha256_text_valid(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

// Reads an open descriptor to its end and closes it: 0 with the digest
// written, 2 when a read failed or no buffer could be had (digest untouched).
int sha256_descriptor(int fd, uint8_t digest[32]) {
    constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
    if (!buf) {
        close(fd);
        return 2;
    }
    host_sha256_ctx ctx;
    host_sha256_init(ctx);
    int status = 0;
    for (;;) {
        ssize_t n = read(fd, buf.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            status = 2;
            break;
        }
        if (n == 0)
            break;
        host_sha256_update(ctx, buf.get(), uint64_t(n));
    }
    close(fd);
    if (status == 0)
        host_sha256_final(ctx, digest);
    return status;
}

}  // namespace

int host_sha256_file(const std::filesystem::path &path, uint8_t digest[32]) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    return sha256_descriptor(fd, digest);
}

std::string host_sha256_regular_file_text(const std::filesystem::path &path) {
    const int fd = host_open_regular_file(path);
    if (fd < 0) return std::string();
    uint8_t digest[32];
    if (sha256_descriptor(fd, digest) != 0) return std::string();
    return host_sha256_digest_text(digest);
}
