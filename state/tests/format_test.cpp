// The save-state image: round trips, the stored encodings, the header's
// reasons, and images the loader must refuse without touching the machine.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/exec/code_pages.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp_blocks.h"
#include "core/machine/timers.h"
#include "input/pad.h"
#include "input/sio.h"
#include "input/tests/sio_harness.h"
#include "media/cdrom/cdrom_state.h"
#include "state/tests/machine_fixture.h"

namespace {

// Equal digest sets; the names of the differing parts otherwise.
::testing::AssertionResult same(const SelfcheckDigestSet &a, const SelfcheckDigestSet &b) {
    // The buffer receives the names of the differing parts and is printed only on failure. The
    // core digest is compared on its own as well, so a set that agrees in the named parts still
    // fails when core differs.
    char parts[128];
    if (selfcheck_digest_detail(a, b, parts, sizeof parts) == 0 && a.core == b.core) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs in " << parts;
}

// Gives the first chunk of the type, or null when the type is absent. The pointer points into v,
// so a push_back, insert or erase can leave it dangling. Subtracting v.data() from it gives the
// index that the erase calls below need.
ImageChunk *find(std::vector<ImageChunk> &v, uint32_t type) {
    for (ImageChunk &c : v)
        if (c.type == type) return &c;
    return nullptr;
}

using FormatTest = Machine;

// The machine is filled from seed 7, imaged, filled again from seed 8 and loaded; the digests must
// return to those of seed 7. Both image forms go through the same loader call, which reads from
// each chunk how it is stored.
TEST_F(FormatTest, BlobAndFileImagesRestoreEveryPart) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "file image" : "in-memory image");
        fill(7);
        const uint32_t pc = ctx.pc;
        // Taking the image brings every device up to the current time first.
        std::vector<uint8_t> img = compressed ? file_image() : blob();
        const SelfcheckDigestSet before = digests();
        fill(8);
        // Guards the test itself: if the second fill left the digests equal, the comparison after
        // the load would pass even when the load restored nothing.
        ASSERT_FALSE(same(before, digests()));
        std::string why;
        ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
        EXPECT_TRUE(same(before, digests()));
        EXPECT_EQ(ctx.pc, pc);
    }
}

// A state load puts other code under a decoded block that was checked and
// trusted: the next run from the block runs the loaded code, not the decode.
TEST_F(FormatTest, AStateLoadIsSeenByTheDecodedBlocks) {
    // Blocks decoded by earlier tests must not be met here, because the check count below has to
    // belong to this block alone.
    exec_engine_reset();
    cpu_context_publish(&ctx);
    constexpr uint32_t at = 0x80040000u, back = 0x80040100u;
    // Builds a MIPS addiu word: opcode 9 in the top six bits, then source, target and immediate.
    // addiu(2, 0, 1) gives 0x24020001. The immediate is not masked, so a value above 0xFFFF would
    // spill into the register fields.
    auto addiu = [](uint32_t t, uint32_t s, uint32_t imm) { return (9u << 26) | (s << 21) | (t << 16) | imm; };
    // Writes a four-word routine: r2 = 1, the given second instruction, jr ra and a nop in its
    // delay slot. The second word alone decides the result: adding 0x40 leaves 0x41 in r2, adding
    // 2 leaves 3.
    auto put = [&](uint32_t second) {
        const uint32_t code[] = {addiu(2, 0, 1), second, 0x03E00008u /* jr ra */, 0};
        for (uint32_t i = 0; i < 4; i++) mem_raw_write32(at + 4 * i, code[i]);
    };
    put(addiu(2, 2, 0x40));
    icache_mode = 0;
    // The image holds the 0x40 variant, and RAM is changed to the 2 variant before the first run.
    // The block is therefore decoded from code that differs from what the load will bring back.
    std::vector<uint8_t> img = blob();
    put(addiu(2, 2, 2));
    uint32_t last, next, word, ran;
    // Repeated runs take the block past its decoding and first checks. Each must end with 1 + 2 =
    // 3 in r2, which proves that the variant outside the image is the one decoded.
    for (int round = 0; round < 3; round++) {
        ctx.gpr[31] = back;
        ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
        EXPECT_EQ(ctx.gpr[2], 3u);
    }
    // The fourth run must leave this count unchanged. That shows the block now runs on its earlier
    // check, which is the state a load has to break; without it the test could pass through an
    // ordinary recheck.
    const uint64_t checks = interp_block_stats().checks;
    ctx.gpr[31] = back;
    ASSERT_EQ(interp_block_run(&ctx, at, 0, &last, &next, &word, &ran), 1);
    EXPECT_EQ(interp_block_stats().checks, checks) << "the block's check was kept";
    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    icache_mode = 0;
    // The load has replaced the registers, so the return address must be set again before jr ra
    // uses it.
    ctx.gpr[31] = back;
    int r = interp_block_run(&ctx, at, 0, &last, &next, &word, &ran);
    if (r == 0) r = interp_block_run(&ctx, next, 0, &last, &next, &word, &ran);  // the run ended before the new word
    ASSERT_EQ(r, 1);
    // 1 + 0x40 = 0x41 comes from the loaded words; a result of 3 would mean that the old decode
    // was still in use.
    EXPECT_EQ(ctx.gpr[2], 0x41u) << "the loaded code ran";
    EXPECT_EQ(ctx.pc, back);
}

TEST_F(FormatTest, ChunksComeInTheWritersOrderWithTheirSizes) {
    std::vector<uint8_t> img = blob();
    SaveStateHeader h;
    std::vector<ImageChunk> chunks;
    ASSERT_TRUE(split_image(img, &h, &chunks));
    EXPECT_EQ(h.magic, SAVESTATE_MAGIC);
    // The image written here carries version 11, although the loader accepts 11 to 12, as the
    // header test below shows.
    EXPECT_EQ(h.version, 11u);
    EXPECT_EQ(h.bios_id, kBios);
    EXPECT_EQ(h.entry_id, kEntry);
    EXPECT_EQ(h.abi_tag, 35u);
    EXPECT_EQ(h.codegen_version, 18u);
    EXPECT_EQ(h.profile, SAVESTATE_PROFILE_RAM_2M);
    // The order is not numeric: 14 follows 16, and 21 comes before 20. It matters beyond this
    // test, because the loader refuses known chunks that arrive in another order.
    std::vector<uint32_t> order;
    for (const ImageChunk &c : chunks) order.push_back(c.type);
    // 18 chunks plus the timing tail; no extra memory, cycle scale or mods here.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
    EXPECT_EQ(h.chunk_count, order.size());
    // 524 bytes is also the length of the context prefix that the refusal test compares with
    // memcmp.
    EXPECT_EQ(find(chunks, 1)->body.size(), 524u);
    EXPECT_EQ(find(chunks, 2)->body.size(), mem_ram_size());
    EXPECT_EQ(find(chunks, 8)->body.size(), 1024u * 1024u);
    EXPECT_EQ(find(chunks, 12)->body.size(), 253u);
    EXPECT_EQ(find(chunks, 14)->body.size(), 4 * mem_dirty_page_words());
    // The 48 bytes are 8 of distances, 33 of scoreboard, three single-byte register fields and a
    // 4-byte access stall: 8 + 33 + 3 + 4.
    EXPECT_EQ(find(chunks, 20)->body.size(), 48u);
    // With no compression the size can be worked out before writing, and the prediction must match
    // to the byte.
    EXPECT_EQ(img.size(), savestate_presize());
    // In-memory images are never compressed.
    for (const ImageChunk &c : chunks) EXPECT_EQ(c.encoding, 0u) << c.type;
}

// Two views of the same file are matched by type: split_image gives the stored encoding, while the
// parser gives the size after inflation. The 256-byte threshold applies to the inflated size, so
// the short length of a compressed body does not count.
TEST_F(FormatTest, FilesCompressBodiesOf256BytesOrMore) {
    std::vector<uint8_t> img = file_image();
    SaveStateHeader h;
    std::vector<ImageChunk> chunks;
    ASSERT_TRUE(split_image(img, &h, &chunks));
    for (const ImageChunk &c : chunks) {
        SaveStateParse p;
        ASSERT_TRUE(savestate_parse(img.data(), img.size(), &p));
        for (const SaveStateChunk &pc : p.chunks) {
            if (pc.type == c.type) {
                EXPECT_EQ(c.encoding, pc.size >= 256 ? 1u : 0u) << "type " << c.type << " size " << pc.size;
            }
        }
    }
    // 253-byte DMA body raw, 524-byte CPU body compressed.
    EXPECT_EQ(find(chunks, 12)->encoding, 0u);
    // These two chunks lie on either side of the threshold, so the test still fails if the loop
    // above finds no matching types.
    EXPECT_EQ(find(chunks, 1)->encoding, 1u);
    EXPECT_LT(img.size(), blob().size());
}

TEST_F(FormatTest, CpuChunkCarriesLzcrComputedFromLzcs) {
    // The result counts the leading bits equal to the sign bit. 0x00F00000 starts with eight zeros
    // and 0xFF0F0000 with eight ones, so both give 8; 0x80000000 gives 1, and all zeros or all
    // ones give 32.
    struct Case {
        uint32_t lzcs, lzcr;
    } cases[] = {{0, 32}, {0xFFFFFFFFu, 32}, {1, 31}, {0x80000000u, 1}, {0x00F00000u, 8}, {0xFF0F0000u, 8}};
    for (const Case &c : cases) {
        ctx.gte.data[30] = c.lzcs;
        ctx.gte.data[31] = 12345;  // stale bits the image must not carry
        std::vector<uint8_t> img = blob();
        SaveStateHeader h;
        std::vector<ImageChunk> chunks;
        ASSERT_TRUE(split_image(img, &h, &chunks));
        uint32_t lzcr;
        // The GTE data registers start at byte 268 of the CPU body, so register 31 lies at 268 +
        // 124 = 392. The body can be read directly because in-memory images are stored raw.
        std::memcpy(&lzcr, find(chunks, 1)->body.data() + 268 + 31 * 4, 4);
        EXPECT_EQ(lzcr, c.lzcr) << std::hex << c.lzcs;
    }
}

// Each case changes header fields in a copy of one good image and compares the whole reason text,
// so the wording, the order and the separators are part of what is tested.
TEST_F(FormatTest, HeaderReasonsListEveryMismatch) {
    std::vector<uint8_t> good = blob();
    struct Case {
        const char *name;
        std::function<void(SaveStateHeader &)> edit;
        // Null stands for a text that depends on the build's own hash; for that case just the
        // "codegen_hash=" prefix is checked.
        const char *reasons;
    } cases[] = {
        {"magic only", [](SaveStateHeader &h) { h.magic = 0x12345678; }, "magic=12345678(want 50535842)"},
        {"magic and BIOS",
         [](SaveStateHeader &h) {
             // Two wrong fields must give two reasons joined by a comma, magic first: the check
             // goes on after its first mismatch.
             h.magic = 0x12345678;
             h.bios_id = 0xAAAA0000;
         },
         "magic=12345678(want 50535842),bios=AAAA0000(want B105B105)"},
        {"version", [](SaveStateHeader &h) { h.version = 13; }, "version=13(want 11..12)"},
        {"entry", [](SaveStateHeader &h) { h.entry_id = 0x80020000; }, "entry=80020000(want 80010000)"},
        {"codegen", [](SaveStateHeader &h) { h.codegen_hash ^= 1; }, nullptr},
        {"abi", [](SaveStateHeader &h) { h.abi_tag = 34; }, "abi_tag=34(want 35)"},
        {"codegen version", [](SaveStateHeader &h) { h.codegen_version = 17; }, "codegen_ver=17(want 18)"},
        {"8 MiB state on a 2 MiB machine",
         [](SaveStateHeader &h) {
             // The good header's profile equals the 2M constant, so the XOR cancels it and leaves
             // exactly the 8M constant.
             h.profile ^= SAVESTATE_PROFILE_RAM_8M ^ SAVESTATE_PROFILE_RAM_2M;
             h.version = 40;  // not reported: the profile check ends the list
         },
         "main_ram=8MiB(want 2MiB)"},
        {"another profile", [](SaveStateHeader &h) { h.profile ^= 0x00010000; },
         "enhancement_memory_layout_or_execution_profile_or_host_provider"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img = good;
        SaveStateHeader h;
        // The header is copied out, edited and copied back, because the image is a plain byte
        // vector with no promise of alignment for the struct.
        std::memcpy(&h, img.data(), sizeof h);
        c.edit(h);
        std::memcpy(img.data(), &h, sizeof h);
        std::string reasons;
        EXPECT_FALSE(savestate_header_check(img.data(), img.size(), kBios, kEntry, &reasons)) << c.name;
        if (c.reasons) EXPECT_EQ(reasons, c.reasons) << c.name;
        else EXPECT_EQ(reasons.rfind("codegen_hash=", 0), 0u) << c.name << ": " << reasons;
    }
    std::string reasons;
    EXPECT_TRUE(savestate_header_check(good.data(), good.size(), kBios, kEntry, &reasons));
    EXPECT_EQ(reasons, "");
    // The header takes 36 bytes, so 35 is the longest input that is still too short. No field is
    // reported then, just the one general reason.
    EXPECT_FALSE(savestate_header_check(good.data(), 35, kBios, kEntry, &reasons));
    EXPECT_EQ(reasons, "missing_or_truncated");
}

// Every refused image leaves the machine exactly as it was, with a reason.
TEST_F(FormatTest, DamagedAndForeignImagesAreRefusedWithoutChangingTheMachine) {
    fill(3);
    const std::vector<uint8_t> good = file_image();
    SaveStateHeader h0;
    std::vector<ImageChunk> c0;
    ASSERT_TRUE(split_image(good, &h0, &c0));
    struct Case {
        const char *name;
        // The image is built when the case runs. The lambdas hold references to good, h0 and c0,
        // which must outlive the table, and each works on its own copy of the chunks.
        std::function<std::vector<uint8_t>()> make;
        // A fragment is enough to tell which check refused the image, and it leaves the rest of
        // the message free to change.
        const char *reason;  // a part of the error text
    } cases[] = {
        {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)); },
         "truncated"},
        {"header only", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 36); }, "truncated"},
        {"bit flipped in a compressed body",
         [&] {
             auto c = c0;
             // Byte 40 lies beyond the 4-byte inflated size that opens a compressed body, so the
             // damage falls in the zlib stream and the claimed size stays right.
             find(c, 2)->body[40] ^= 0x10;
             return join_image(h0, c);
         },
         "inflate"},
        {"wrong version",
         [&] {
             SaveStateHeader h = h0;
             h.version = 10;
             return join_image(h, c0);
         },
         "version=10(want 11..12)"},
        {"257 chunks",
         [&] {
             // Chunks of unknown type 99 are skipped when loaded, so the count is the one thing
             // wrong here. 256 chunks are still accepted, as UnknownChunksAreNeverInflated shows.
             auto c = c0;
             while (c.size() < 257) c.push_back({99, 0, {}});
             return join_image(h0, c);
         },
         "chunk count"},
        {"chunk longer than 64 MiB",
         [&] {
             std::vector<uint8_t> img = join_image(h0, c0);
             uint64_t huge = (64ull << 20) + 1;
             // The first chunk follows the 36-byte image header, and its 64-bit length lies 8
             // bytes in. The value is 67108865, one byte over the limit, and no such body needs to
             // exist for the refusal.
             std::memcpy(img.data() + 36 + 8, &huge, 8);
             return img;
         },
         "too long"},
        {"second chunk 18",
         [&] {
             auto c = c0;
             // Copying an element of the vector into the same vector is allowed for push_back,
             // even when it reallocates.
             c.push_back(*find(c, 18));
             return join_image(h0, c);
         },
         "chunk 18: repeated"},
        {"chunk 22 in a version-11 file",
         [&] {
             auto c = c0;
             // Type 22 is refused in a version-11 image, unlike types 0 and 23, which
             // OptionalChunksMayBeMissingAndUnknownTypesAreSkipped shows being passed over.
             c.push_back({22, 0, std::vector<uint8_t>(8, 1)});
             return join_image(h0, c);
         },
         "chunk 22"},
        {"encoding 2",
         [&] {
             auto c = c0;
             // 0 means stored raw and 1 compressed, so 2 is the first value without a meaning.
             find(c, 3)->encoding = 2;
             return join_image(h0, c);
         },
         "encoding"},
        {"no dirty-page chunk",
         [&] {
             auto c = c0;
             // Chunk 14 is required, and so is 15 in the next case, whereas a load without 16, 20
             // and 21 succeeds.
             c.erase(c.begin() + (find(c, 14) - c.data()));
             return join_image(h0, c);
         },
         "chunk 14 missing"},
        {"no MDEC chunk",
         [&] {
             auto c = c0;
             c.erase(c.begin() + (find(c, 15) - c.data()));
             return join_image(h0, c);
         },
         "chunk 15 missing"},
        {"GPU body of the wrong size",
         [&] {
             auto c = c0;
             ImageChunk *g = find(c, 7);
             // The file image had this body compressed. Marking it raw makes the loader see 100
             // plain bytes; otherwise it would try to inflate them and fail for another reason.
             g->encoding = 0;
             g->body.assign(100, 0);
             return join_image(h0, c);
         },
         "chunk 7"},
        {"CD-ROM body the drive refuses",
         [&] {
             auto c = c0;
             ImageChunk *cd = find(c, 11);
             cd->encoding = 0;
             // The size is the one the drive expects, so the refusal has to come from the
             // contents.
             cd->body.assign(cdrom_state_size(), 0xFF);
             return join_image(h0, c);
         },
         "chunk 11"},
        {"game-started byte of 2",
         [&] {
             auto c = c0;
             find(c, 18)->body = {2, 0, 0, 0};
             return join_image(h0, c);
         },
         "chunk 18"},
        {"dirty bitmap too long",
         [&] {
             auto c = c0;
             // 65 words make 260 bytes. The body is marked raw below for the same reason as the
             // GPU body above.
             find(c, 14)->body.assign(4 * 65, 0);
             find(c, 14)->encoding = 0;
             return join_image(h0, c);
         },
         "chunk 14"},
    };
    // The running machine must differ from the image, or a refused load that had already applied
    // some chunks could go unnoticed.
    fill(4);
    const SelfcheckDigestSet before = digests();
    const CpuContext ctx_before = ctx;
    for (const Case &c : cases) {
        std::vector<uint8_t> img = c.make();
        std::string why;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.name;
        EXPECT_TRUE(same(before, digests())) << c.name << " changed the machine";
        // Compares the first 524 bytes, the length of the CPU body in the image; the later test of
        // field ranges compares the whole context.
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, 524), 0) << c.name;
    }
}

// Here the refusal comes after the chunks were applied, unlike the damaged images above. The old
// state has to be restored from the undo image instead of simply being left alone.
TEST_F(FormatTest, ARefusalWhileApplyingPutsTheMachineBack) {
    fill(5);
    const std::vector<uint8_t> img = file_image();
    fill(6);
    // The undo image brings the devices up to the current time, as any
    // safe point does; compare against that.
    cpu_run_events();
    spu_sync();
    const SelfcheckDigestSet before = digests();
    const uint32_t pc = ctx.pc;
    std::string why;
    testing::internal::CaptureStderr();
    // Every chunk passes its checks; the resume pc is then refused.
    EXPECT_FALSE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, [](uint32_t) { return false; },
                                      &why));
    const std::string err = testing::internal::GetCapturedStderr();
    // The message ends with the pc in hex, so the test matches just the text before it.
    EXPECT_NE(err.find("boot_state: reject restored resume pc=0x"), std::string::npos) << err;
    EXPECT_TRUE(same(before, digests()));
    EXPECT_EQ(ctx.pc, pc);
}

namespace {
// The hooks installed below are lambdas without captures, so their counters have to live outside
// the test function. They keep their values between runs and must be zeroed before use.
uint32_t ovl_epochs, ovl_frame_resets, ovl_invalidations;
}  // namespace

// A load replaces RAM: the native overlay epoch, its validations and the
// code-page sums move once for the load (and once more for a load that is
// refused and put back), never once per step that touched RAM.
TEST_F(FormatTest, AStateLoadMovesTheNativeOverlayVerdictsOnce) {
    fill(3);
    const std::vector<uint8_t> img = blob();
    fill(4);
    ovl_epochs = ovl_frame_resets = ovl_invalidations = 0;
    // Installed after both fills, so RAM written during the setup is not counted.
    core_services.ovl_code_epoch_bump = [] { ++ovl_epochs; };
    core_services.ovl_frame_reset = [] { ++ovl_frame_resets; };
    core_services.ovl_invalidate_validations = [] { ++ovl_invalidations; };
    // Marking the page as code lets writes to it show in the sum, which is read before the load
    // and must have moved afterwards. The size of the change is left open.
    mem_code_pages_mark(0x70000, 0x1000);
    const uint32_t sum = mem_code_page_writes(0x70000, 0x1000);
    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    EXPECT_EQ(ovl_epochs, 1u);
    EXPECT_EQ(ovl_frame_resets, 1u);
    EXPECT_EQ(ovl_invalidations, 0u) << "the frame reset is the one validation reset";
    EXPECT_NE(mem_code_page_writes(0x70000, 0x1000), sum);

    // The second load applies the image, is refused its pc and is put back. The total over both
    // directions must be one epoch bump and one frame reset, not one for each direction.
    ovl_epochs = ovl_frame_resets = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, [](uint32_t) { return false; },
                                      &why));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ovl_epochs, 1u) << "the machine put back is resynchronised once";
    EXPECT_EQ(ovl_frame_resets, 1u);
    // The marked pages and the hooks are global, and without these two calls they would carry over
    // into later tests.
    mem_code_pages_reset();
    core_services_reset_defaults();
}

TEST_F(FormatTest, OptionalChunksMayBeMissingAndUnknownTypesAreSkipped) {
    fill(9);
    const std::vector<uint8_t> good = blob();
    const SelfcheckDigestSet want = digests();
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(good, &h, &c));
    // The index is looked up afresh for each type, because every erase shifts the chunks behind
    // it.
    for (uint32_t t : {16u, 20u, 21u}) c.erase(c.begin() + (find(c, t) - c.data()));
    // Types 23 and 0 are both unknown, one above the known numbers and one below; the second has
    // an empty body, which must also pass.
    c.push_back({23, 0, {1, 2, 3}});
    c.push_back({0, 0, {}});
    std::vector<uint8_t> img = join_image(h, c);
    fill(10);
    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    SelfcheckDigestSet got = digests();
    // Just these three digests are compared: the image holds nothing for the chunks removed above,
    // so the whole set need not match.
    EXPECT_EQ(got.ram, want.ram);
    EXPECT_EQ(got.av, want.av);
    EXPECT_EQ(got.cpu, want.cpu);
}

TEST_F(FormatTest, AnEightByteInterruptChunkZeroesTheFrameCycles) {
    // A nonzero value, so that a load which left the accumulator alone would be noticed.
    tmr_set_frame_cycles(4321);
    std::vector<uint8_t> good = blob();
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(good, &h, &c));
    uint32_t stat, mask;
    std::memcpy(&stat, find(c, 4)->body.data(), 4);
    std::memcpy(&mask, find(c, 4)->body.data() + 4, 4);
    // The body holds the status, the mask and then the frame cycles, 4 bytes each at the front.
    // Cutting it to 8 keeps the two registers and drops the accumulator.
    find(c, 4)->body.resize(8);
    std::vector<uint8_t> img = join_image(h, c);
    // Clears the live registers, so that nonzero values in the image can come back only through
    // the load.
    irq_stat = irq_mask = 0;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr));
    EXPECT_EQ(tmr_frame_cycles(), 0u);
    EXPECT_EQ(irq_stat, stat);
    EXPECT_EQ(irq_mask, mask);
}

TEST_F(FormatTest, TheTimingTailSurvivesTheRebaseAfterALoad) {
    // The context holds absolute times while the image holds distances from the clock, here 30 and
    // 17. The load has to turn them back into clock values.
    ctx.muldiv_ready = cpu_cycle_counter + 30;
    ctx.gte_ready = cpu_cycle_counter + 17;
    ctx.load_delay[5] = 1;
    ctx.pending_load_reg = 5;
    ctx.last_access_cycles = 99;
    std::vector<uint8_t> img = blob();
    // Read after the image is taken, because taking it may run events; the distances are measured
    // from this clock.
    const uint64_t at = cpu_cycle_counter;
    cpu_timing_rebase(&ctx);  // clears everything
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr));
    // This call cleared everything a moment ago. Directly after a load that brought a timing tail
    // it must keep the restored values instead.
    cpu_timing_rebase(&ctx);
    EXPECT_EQ(ctx.muldiv_ready, at + 30);
    EXPECT_EQ(ctx.gte_ready, at + 17);
    EXPECT_EQ(ctx.load_delay[5], 1);
    EXPECT_EQ(ctx.pending_load_reg, 5);
    EXPECT_EQ(ctx.last_access_cycles, 99u);
    // Without the tail, the rebase starts the interlocks afresh.
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(img, &h, &c));
    c.erase(c.begin() + (find(c, 20) - c.data()));
    img = join_image(h, c);
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr));
    cpu_timing_rebase(&ctx);
    // With no tail there is nothing to keep: the result counts as ready at the current cycle and
    // no load is pending.
    EXPECT_EQ(ctx.muldiv_ready, cpu_cycle_counter);
    EXPECT_EQ(ctx.pending_load_reg, CPU_NO_REG);
}

}  // namespace

namespace {

std::vector<uint8_t> random_body(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The sequence depends on the seed alone, so a failure can be repeated. The +1 keeps seed 0
    // from giving a zero state, which the shifts and XORs below could never leave. Unsigned
    // overflow simply wraps.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

// A compressed chunk that claims `raw` bytes behind a stream that could
// never inflate to them: refused or skipped before any inflation, never
// inflated.
ImageChunk claiming(uint32_t type, uint32_t raw) {
    // Encoding 1 marks the body as compressed. Two such chunks claiming 48 MiB each stay under the
    // 64 MiB limit singly but reach 96 MiB together, which is how the last case below tests the
    // limit on the sum.
    ImageChunk c{type, 1, std::vector<uint8_t>(16, 0x55)};
    // A compressed body opens with its inflated size in 4 bytes, so 12 of the 16 bytes remain as
    // the supposed stream.
    std::memcpy(c.body.data(), &raw, 4);
    return c;
}

}  // namespace

// Bodies outside what the machine can hold, chunk orders and repeats the
// writer never makes, and inflation bombs: each refused with its reason
// before anything is applied.
TEST_F(FormatTest, FieldsOrderAndInflatedSizeAreCheckedBeforeAnythingIsApplied) {
    fill(3);
    const std::vector<uint8_t> good = blob();
    SaveStateHeader h0;
    std::vector<ImageChunk> c0;
    ASSERT_TRUE(split_image(good, &h0, &c0));
    // Each case starts from a fresh copy of the good chunks. They come from an in-memory image, so
    // the bodies are raw and can be edited at fixed offsets.
    auto edited = [&](const std::function<void(std::vector<ImageChunk> &)> &f) {
        auto c = c0;
        f(c);
        return join_image(h0, c);
    };
    auto byte_at = [&](uint32_t type, size_t at, uint8_t v) {
        // Captures by value, so the lambda holds its own type, offset and byte.
        return edited([=](std::vector<ImageChunk> &c) { find(c, type)->body[at] = v; });
    };
    // In the timing tail the single-byte fields lie at 41, 42 and 43, and the access stall starts
    // at 44. Setting byte 45, the second byte of that little-endian word, to 1 gives the stall of
    // 256. The random tail names just its chunk, since the field that fails first depends on the
    // bytes.
    struct Case {
        const char *name;
        std::vector<uint8_t> img;
        const char *reason;
    } cases[] = {
        // The timing tail: 8 bytes of distances, 33 scoreboard bytes, then
        // the load-use slot, the previous and the pending load's target.
        {"load-use slot 32", byte_at(20, 8 + 33, 32), "chunk 20: load-use slot out of range"},
        {"load-use slot 255", byte_at(20, 8 + 33, 255), "chunk 20: load-use slot out of range"},
        {"pending load 0xFF", byte_at(20, 8 + 35, 0xFF), "chunk 20: load target out of range"},
        {"previous load 33", byte_at(20, 8 + 34, 33), "chunk 20: load target out of range"},
        {"access stall 256", byte_at(20, 8 + 37, 1), "chunk 20: access stall out of range"},
        {"timing tail of 0xFF",
         edited([](std::vector<ImageChunk> &c) { find(c, 20)->body.assign(48, 0xFF); }),
         "chunk 20: result-ready distance out of range"},
        {"timing tail of random bytes",
         edited([](std::vector<ImageChunk> &c) { find(c, 20)->body = random_body(48, 20); }), "chunk 20: "},
        {"cycle counter of 0xFF",
         edited([](std::vector<ImageChunk> &c) { find(c, 6)->body.assign(8, 0xFF); }),
         "chunk 6: cycle counter out of range"},
        {"cycle counter of random bytes",
         edited([](std::vector<ImageChunk> &c) { find(c, 6)->body = random_body(8, 6); }),
         "chunk 6: cycle counter out of range"},
        {"r0 not zero", byte_at(1, 0, 1), "chunk 1: r0 is not zero"},
        {"frame cycles past 16 frames",
         edited([](std::vector<ImageChunk> &c) {
             // One cycle more than 16 PAL frames, written at offset 8, after the interrupt status
             // and mask.
             const uint32_t v = 16 * TMR_PAL_FRAME_CYCLES + 1;
             std::memcpy(find(c, 4)->body.data() + 8, &v, 4);
         }),
         "chunk 4: frame cycle accumulator out of range"},
        {"counter mode of 0xFF", edited([](std::vector<ImageChunk> &c) { std::memset(find(c, 5)->body.data() + 6, 0xFF, 12); }),
         "chunk 5: counter mode word out of range"},
        {"counter toggle 2", byte_at(5, 24, 2), "chunk 5: counter toggle out of range"},
        {"prescaler remainder 5", byte_at(5, 36, 5), "chunk 5: counter prescaler remainder out of range"},
        {"DMA walk phase 9", byte_at(12, 147, 9), "chunk 12: list-walk phase out of range"},
        {"DMA pending flag 2", byte_at(12, 190, 2), "chunk 12: pending-transfer flag out of range"},
        {"chunks reversed",
         edited([](std::vector<ImageChunk> &c) { std::reverse(c.begin(), c.end()); }), "out of order"},
        {"cycle counter after the timing tail",
         edited([](std::vector<ImageChunk> &c) {
             // Copied before the erase, which would leave a pointer to chunk 6 pointing at its
             // successor.
             ImageChunk six = *find(c, 6);
             c.erase(c.begin() + (find(c, 6) - c.data()));
             c.push_back(six);
         }),
         "chunk 6: out of order (after chunk 20)"},
        {"second RAM chunk",
         edited([](std::vector<ImageChunk> &c) { c.insert(c.begin() + 2, *find(c, 2)); }), "chunk 2: repeated"},
        {"second timing tail", edited([](std::vector<ImageChunk> &c) { c.push_back(*find(c, 20)); }),
         "chunk 20: repeated"},
        {"known bodies inflating past 64 MiB",
         edited([](std::vector<ImageChunk> &c) {
             *find(c, 2) = claiming(2, 48u << 20);
             *find(c, 8) = claiming(8, 48u << 20);
         }),
         "more than 64 MiB"},
    };
    fill(4);
    const SelfcheckDigestSet before = digests();
    const CpuContext ctx_before = ctx;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(savestate_load_image(c.img.data(), c.img.size(), kBios, kEntry, &ctx, nullptr, &why));
        testing::internal::GetCapturedStderr();
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(same(before, digests())) << "the machine changed";
        // Compares the whole context, including the fields outside the 524-byte CPU body, so a
        // refused load may not touch the timing state either.
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, sizeof ctx), 0);
    }
    // The good image still loads, with the timing tail in bounds.
    std::string why;
    EXPECT_TRUE(savestate_load_image(good.data(), good.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
}

// 237 unknown chunks each claiming 64 MiB behind 12 bytes: framed and
// skipped without inflating any of them, so the image loads with what it
// holds besides.
TEST_F(FormatTest, UnknownChunksAreNeverInflated) {
    fill(11);
    const std::vector<uint8_t> good = blob();
    const SelfcheckDigestSet want = digests();
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(good, &h, &c));
    while (c.size() < 256) c.push_back(claiming(99, 64u << 20));
    // The writer's 19 chunks and 237 claiming ones make 256, the highest count accepted, so
    // neither the count nor the claimed sizes may cause a refusal.
    const std::vector<uint8_t> img = join_image(h, c);
    SaveStateParse p;
    ASSERT_TRUE(savestate_parse(img.data(), img.size(), &p)) << p.error;
    // The known chunks are raw and the unknown ones are skipped, so nothing is left to inflate. A
    // skipped chunk reports size 0, not the 64 MiB it claims.
    EXPECT_TRUE(p.inflated.empty());
    for (const SaveStateChunk &k : p.chunks)
        if (k.type == 99) { EXPECT_EQ(k.size, 0u); }
    fill(12);
    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    EXPECT_EQ(digests().ram, want.ram);
}

// A state whose clock stands far from the running machine's: the devices
// take the restored time with it, so the next image (the undo of a later
// load, the self-check's snapshot) does not step the years between event
// by event. Found by the save-state fuzz target.
TEST_F(FormatTest, TheDevicesTakeTheRestoredClock) {
    fill(15);
    const std::vector<uint8_t> good = blob();
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(good, &h, &c));
    // 2 to the power of 50 is far ahead of the running clock yet inside the range the loader
    // accepts for chunk 6, unlike the counter of 0xFF bytes refused above.
    const uint64_t far = uint64_t(1) << 50;
    std::memcpy(find(c, 6)->body.data(), &far, 8);
    const std::vector<uint8_t> img = join_image(h, c);
    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    EXPECT_EQ(cpu_cycle_counter, far);
    // Both clocks must move together: a device time left at the old value would lie the whole
    // distance behind the restored counter.
    EXPECT_EQ(cpu_device_cycle, far);
    std::vector<uint8_t> again;
    EXPECT_TRUE(savestate_save_blob(&ctx, kBios, kEntry, &again));
}

// The serial port inside a save state: a pad byte in flight when the state
// was taken completes after the load with the rest of its time and the
// pad's answer, and the port's byte trace goes on from the saved sequence.
TEST_F(FormatTest, TheSerialPortFinishesTheByteInFlightAfterALoad) {
    using namespace sio_test;
    fill(16);
    blob();  // brings every device up to the machine's time
    power_on();
    select(0);
    sio_pad_configure(0, PAD_ANALOG, 0x10, 0x20, 0x30, 0x40);
    exchange(0x01);
    exchange(0x42);
    sio_write(DATA, 0x00);  // the third byte, half shifted
    sio_advance(500);
    // The byte in flight is not yet in the trace, so its arrival after the load must raise this
    // count by exactly one.
    const uint32_t trace_at_save = sio_trace_count();
    const std::vector<uint8_t> img = file_image();
    const SelfcheckDigestSet before = digests();

    // Another run of the port in between: reset, other bytes, other mode.
    power_on();
    transaction(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    // Confirms that the transaction in between really changed the machine, so the equality after
    // the load has to be the load's work.
    ASSERT_FALSE(same(before, digests()));

    std::string why;
    ASSERT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    EXPECT_TRUE(same(before, digests()));
    EXPECT_EQ(sio_trace_count(), trace_at_save);
    EXPECT_EQ(sio_pad.mode, PAD_ANALOG);
    // 500 cycles had passed at the save. These bring the total to one short of a full byte, and
    // the single cycle below completes it, so a load that lost or restarted the elapsed time fails
    // on one side or the other.
    sio_advance(SIO_BYTE_CYCLES - 501);
    EXPECT_EQ(sio_port.stat & 2, 0) << "the byte is still shifting";
    sio_advance(1);
    EXPECT_NE(sio_port.stat & 2, 0) << "the byte has arrived";
    EXPECT_EQ(sio_read(DATA), 0x5Au) << "the analog pad's third byte";
    EXPECT_EQ(sio_trace_count(), trace_at_save + 1);
}

// A state written by an older version, whose serial-port section ends
// before the rumble map, loads with the standard map and an unlocked mode;
// a section of a length no version wrote refuses the whole state.
TEST_F(FormatTest, OlderSerialPortSectionsLoadAndOddOnesAreRefused) {
    fill(17);
    blob();
    sio_test::power_on();
    // Both values differ from what an older section must load as, so the checks below fail if the
    // load leaves them in place.
    sio_pad.mode_locked = 1;
    sio_pad.rumble_map[2] = 0x00;
    const std::vector<uint8_t> good = blob();
    SaveStateHeader h;
    std::vector<ImageChunk> c;
    ASSERT_TRUE(split_image(good, &h, &c));
    ImageChunk *sio = find(c, SS_SIO);
    ASSERT_NE(sio, nullptr);
    // The body must be raw for the resizing below to cut the saved fields themselves and not a
    // compressed stream.
    ASSERT_EQ(sio->encoding, 0u);
    ASSERT_EQ(sio->body.size(), 549u);

    std::vector<ImageChunk> older = c;
    // Drops the last 12 of the 549 bytes, which leaves the older length that the loader still
    // accepts.
    find(older, SS_SIO)->body.resize(537);
    const std::vector<uint8_t> old_img = join_image(h, older);
    std::string why;
    ASSERT_TRUE(savestate_load_image(old_img.data(), old_img.size(), kBios, kEntry, &ctx, nullptr, &why)) << why;
    EXPECT_EQ(std::vector<uint8_t>(sio_pad.rumble_map, sio_pad.rumble_map + 6),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sio_pad.mode_locked, 0);

    // A marker set after the successful load; it would be overwritten if the refused section were
    // applied even in part.
    sio_pad.small_motor = 42;
    std::vector<ImageChunk> odd = c;
    // 548 lies between the two accepted lengths, 537 and 549, so the section's length has to match
    // one exactly; being long enough for the older form does not suffice.
    find(odd, SS_SIO)->body.resize(548);
    const std::vector<uint8_t> odd_img = join_image(h, odd);
    EXPECT_FALSE(savestate_load_image(odd_img.data(), odd_img.size(), kBios, kEntry, &ctx, nullptr, &why));
    EXPECT_NE(why.find("serial-port state refused"), std::string::npos) << why;
    EXPECT_EQ(sio_pad.small_motor, 42) << "a refused state leaves the port alone";
}
