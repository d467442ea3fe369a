// The active-mod-set blob and the netplay mod entries: blob rules, the
// fingerprint, and save states that carry the blob as chunk 22 and refuse a
// state made under another set of mods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "modrt/msnp.h"
#include "modrt/title_profile.h"
#include "modrt/runtime.h"
#include "state/mod_hooks.h"
#include "state/selfcheck.h"
#include "state/state.h"
#include "state/tests/machine_fixture.h"

namespace {

// A registrant's payload: four bytes of counter the mod keeps.
uint32_t g_counter = 0;
// Kept apart from g_counter, so a test can tell that a payload really came out of a blob and not
// just that the counter kept its value.
uint32_t g_applied = 0;
// Read by every entry made with entry(), so clearing it makes all of them report not ready at
// once.
bool g_ready = true;
uint32_t counter_size() { return 4; }
// The size is checked against counter_size's 4 before copying, so a buffer of another length is
// refused and left unwritten.
bool counter_write(uint8_t *b, size_t n) {
    if (n != 4) return false;
    std::memcpy(b, &g_counter, 4);
    return true;
}
// Looks at the length and changes nothing. This lets a whole blob be checked before the first
// payload is applied.
bool counter_validate(const uint8_t *, size_t n) { return n == 4; }
void counter_apply(const uint8_t *p, size_t n) {
    if (n == 4) std::memcpy(&g_applied, p, 4);
}
bool counter_ready() { return g_ready; }

// Entries made here share one set of callbacks and so one counter; they differ by name, id and the
// optional flag. With the default 0 an entry is required.
NetplayModEntry entry(const std::string &name, uint32_t id, uint32_t optional = 0) {
    NetplayModEntry e;
    e.name = name;
    e.id = id;
    e.payload_size = counter_size;
    e.payload_write = counter_write;
    e.payload_validate = counter_validate;
    e.payload_apply = counter_apply;
    e.ready = counter_ready;
    e.optional = optional;
    return e;
}

PackageManifest g_alpha, g_beta;

// A committed plan holding the named packages (by their manifests).
void commit(std::initializer_list<PackageManifest *> packages) {
    ModRuntime &rt = mod_state();
    rt.mods_loaded = 1;
    rt.plan_committed = 1;
    rt.committed_plan.resolved = true;
    rt.committed_plan.packages.clear();
    for (const PackageManifest *m : packages) rt.committed_plan.packages.push_back({m->id, m->version});
}

// Writes the low byte first on any host: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct BlobEntry {
    uint32_t id;
    std::string name;
    std::vector<uint8_t> payload;
};

// Builds a blob by hand, so the tests can write values the encoder would not. The default count of
// ~0u means the real number of entries; any other value is written as given, even if it is untrue.
std::vector<uint8_t> make_blob(const std::vector<BlobEntry> &entries, uint32_t count = ~0u, uint32_t version = 1,
                               uint32_t reserved = 0) {
    std::vector<uint8_t> b;
    put32(b, kMsnpMagic);
    put32(b, version);
    put32(b, count == ~0u ? uint32_t(entries.size()) : count);
    put32(b, reserved);
    for (const BlobEntry &e : entries) {
        // The three words of an entry come before its bytes, and the name has no terminator. In
        // the first entry the id is at offset 16, the name length at 20 and the payload length at
        // 24.
        put32(b, e.id);
        put32(b, uint32_t(e.name.size()));
        put32(b, uint32_t(e.payload.size()));
        b.insert(b.end(), e.name.begin(), e.name.end());
        b.insert(b.end(), e.payload.begin(), e.payload.end());
    }
    return b;
}

class Msnp : public ::testing::Test {
protected:
    // The entry table is cleared both here and in TearDown, because registration refuses a name it
    // already holds and would fail if entries stayed from another test.
    void SetUp() override {
        mod_state_reset();
        mod_netplay_entries_clear();
        g_alpha.id = "demo.alpha";
        g_beta.id = "demo.beta";
        g_counter = 0x01020304u;
        g_applied = 0;
        g_ready = true;
    }
    void TearDown() override {
        mod_netplay_entries_clear();
        mod_state_reset();
    }
};

TEST_F(Msnp, NothingRegisteredCarriesNothing) {
    // Both outputs start with values that are not empty, so the checks prove that the encoder
    // writes them. Having nothing to carry is a success with a null blob, not an error.
    uint8_t *blob = reinterpret_cast<uint8_t *>(1);
    size_t size = 9;
    EXPECT_EQ(mod_msnp_encode(&blob, &size), 1);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mod_netplay_fingerprint(), 0u);
    EXPECT_EQ(mod_netplay_fingerprint_matches(0), 1);
}

TEST_F(Msnp, RegistrationKeepsNamesAscending) {
    EXPECT_TRUE(mod_netplay_register_entry(entry("demo.alpha", 1)));
    EXPECT_FALSE(mod_netplay_register_entry(entry("demo.alpha", 2))) << "the same name twice";
    // Names must arrive in ascending order: \"demo.aardvark\" sorts before \"demo.alpha\", as 'a'
    // comes before 'l' at the first difference.
    EXPECT_FALSE(mod_netplay_register_entry(entry("demo.aardvark", 3))) << "below the last name";
    EXPECT_FALSE(mod_netplay_register_entry(entry("", 3)));
    EXPECT_FALSE(mod_netplay_register_entry(entry(std::string(97, 'x'), 3)));
    NetplayModEntry no_write = entry("demo.beta", 4);
    no_write.payload_write = nullptr;
    EXPECT_FALSE(mod_netplay_register_entry(no_write));
    // The same name and id as the refused entry. It is accepted now, so a refusal leaves nothing
    // behind in the table.
    EXPECT_TRUE(mod_netplay_register_entry(entry("demo.beta", 4)));
    EXPECT_EQ(mod_netplay_entry_count(), 2u);
}

TEST_F(Msnp, EncodedBlobDecodesAndApplies) {
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.alpha", 7)));
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.beta", 9)));
    commit({&g_alpha, &g_beta});
    uint8_t *blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(mod_msnp_encode(&blob, &size), 1);
    ASSERT_NE(blob, nullptr);
    // The header takes 16 bytes. Each entry takes 12 for its words, then the name and 4 of
    // payload: 26 for the ten-letter name and 25 for the nine-letter one, 67 in total.
    EXPECT_EQ(size, 16u + (12 + 10 + 4) + (12 + 9 + 4));
    std::vector<MsnpItem> items;
    ASSERT_EQ(mod_msnp_decode(blob, size, &items), 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].entry->name, "demo.beta");
    EXPECT_EQ(mod_msnp_validate(blob, size), 1);
    mod_msnp_apply(blob, size);
    EXPECT_EQ(g_applied, 0x01020304u);
    // The encoder hands over a block from the C heap, which the caller has to free.
    std::free(blob);

    // An entry that is not ready stops the encoding.
    g_ready = false;
    EXPECT_EQ(mod_netplay_entries_ready(), 0);
    // blob still holds the address just freed. The failed encode must overwrite it with null, so a
    // caller cannot use or free it again.
    EXPECT_EQ(mod_msnp_encode(&blob, &size), 0);
    EXPECT_EQ(blob, nullptr);
}

TEST_F(Msnp, MalformedBlobsAreRefused) {
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.alpha", 7)));
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.beta", 9)));
    // Beta is registered but not active, which lets one case below offer an entry that is known by
    // name yet does not belong to the session.
    commit({&g_alpha});
    const std::vector<uint8_t> p4 = {1, 2, 3, 4};
    // The accepted blob that the cases vary. Checking it first shows that a refusal below comes
    // from the change and not from the base.
    const std::vector<uint8_t> good = make_blob({{7, "demo.alpha", p4}});
    ASSERT_EQ(mod_msnp_decode(good.data(), good.size(), nullptr), 1);
    std::vector<uint8_t> with_tail = good;
    with_tail.push_back(0);
    // One byte short of the 16-byte header.
    const std::vector<uint8_t> fifteen(good.begin(), good.begin() + 15);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] ^= 1;
    struct Case {
        const char *what;
        std::vector<uint8_t> blob;
    } cases[] = {
        {"15 bytes", fifteen},
        {"count 0", make_blob({{7, "demo.alpha", p4}}, 0)},
        {"count 65", make_blob({{7, "demo.alpha", p4}}, 65)},
        {"version 2", make_blob({{7, "demo.alpha", p4}}, ~0u, 2)},
        {"reserved word set", make_blob({{7, "demo.alpha", p4}}, ~0u, 1, 1)},
        {"magic", bad_magic},
        {"a byte after the last entry", with_tail},
        {"unregistered name", make_blob({{7, "demo.gamma", p4}})},
        {"id differs", make_blob({{8, "demo.alpha", p4}})},
        {"names out of order", make_blob({{9, "demo.beta", p4}, {7, "demo.alpha", p4}})},
        {"the same name twice", make_blob({{7, "demo.alpha", p4}, {7, "demo.alpha", p4}})},
        {"an inactive required entry", make_blob({{7, "demo.alpha", p4}, {9, "demo.beta", p4}})},
        {"payload past the end", [&] {
             std::vector<uint8_t> b = good;
             // Offset 24 is the low byte of the first entry's payload length. It claims 200 bytes
             // where 4 are left.
             b[16 + 8] = 200;
             return b;
         }()},
        {"name length 0", [&] {
             std::vector<uint8_t> b = good;
             // Offset 20 is the low byte of the name length, which was 10.
             b[16 + 4] = 0;
             return b;
         }()},
    };
    for (const Case &c : cases) EXPECT_EQ(mod_msnp_decode(c.blob.data(), c.blob.size(), nullptr), 0) << c.what;
    // The size alone would cover a header, so the null pointer has to be caught separately.
    EXPECT_EQ(mod_msnp_decode(nullptr, 16, nullptr), 0);

    // A blob without the locally active required entry.
    commit({&g_alpha, &g_beta});
    // The same bytes were accepted above. Now beta is active and required too, and the blob does
    // not mention it, so both directions of a mismatch are refused.
    EXPECT_EQ(mod_msnp_decode(good.data(), good.size(), nullptr), 0);
}

TEST_F(Msnp, FingerprintCoversActiveAndMaskedEntries) {
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.alpha", 7)));
    ASSERT_TRUE(mod_netplay_register_entry(entry("demo.opt", 11, 1)));
    // The result is 0 and not the hash's starting value, so 0 can stand for a session with no
    // active entries.
    EXPECT_EQ(mod_netplay_fingerprint(), 0u) << "nothing active";
    commit({&g_alpha});
    // A separate FNV-1a to compare with. The loop runs to i equal to the name's size, so the
    // terminating zero is hashed too and separates the name from the id, whose four bytes follow
    // low byte first.
    auto fnv = [](uint32_t h, const std::string &name, uint32_t id) {
        for (size_t i = 0; i <= name.size(); ++i) {
            h ^= uint8_t(name.c_str()[i]);
            h *= 16777619u;
        }
        for (int i = 0; i < 4; ++i) {
            h ^= uint8_t(id >> (8 * i));
            h *= 16777619u;
        }
        return h;
    };
    const uint32_t alpha = fnv(0x811C9DC5u, "demo.alpha", 7);
    EXPECT_EQ(mod_netplay_fingerprint(), alpha);
    // Mask 1 brings in demo.opt, which is not active here. Its hash continues from alpha's result,
    // so the order of the entries matters.
    EXPECT_EQ(mod_netplay_fingerprint_masked(1), fnv(alpha, "demo.opt", 11));
    // A peer may have the optional entry on or off: the value with it and the value without it
    // both match, while a value that fits neither does not.
    EXPECT_EQ(mod_netplay_fingerprint_matches(fnv(alpha, "demo.opt", 11)), 1);
    EXPECT_EQ(mod_netplay_fingerprint_matches(alpha), 1);
    EXPECT_EQ(mod_netplay_fingerprint_matches(alpha ^ 1), 0);
    mod_state().own_view = 1;
    EXPECT_EQ(mod_netplay_fingerprint(), 0u) << "an own-view session has no active entry";
}

TEST_F(Msnp, TrustedProfileFingerprintFoldsTheSettingsDigest) {
    // Room for 64 hexadecimal digits and the terminator.
    char out[65];
    // One digit short is refused, and so is a string of the right length with a letter outside the
    // hexadecimal range.
    EXPECT_FALSE(mod_trusted_profile_fingerprint(std::string(63, 'a').c_str(), out));
    EXPECT_FALSE(mod_trusted_profile_fingerprint(std::string(64, 'g').c_str(), out));
    // Capitals are accepted and come out in lower case, so the same digest compares equal however
    // it was written.
    ASSERT_TRUE(mod_trusted_profile_fingerprint(std::string(64, 'A').c_str(), out));
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
    // No digest is a valid input: the call succeeds and gives an empty string.
    ASSERT_TRUE(mod_trusted_profile_fingerprint(nullptr, out));
    EXPECT_EQ(std::string(out), "");
}

// Save states with the runtime's table installed.
class MsnpState : public Machine {
protected:
    // The machine is set up first, then the runtime's hooks are installed into the state code.
    // Alpha is registered but stays inactive until a test commits its package.
    void SetUp() override {
        Machine::SetUp();
        mod_state_reset();
        mod_netplay_entries_clear();
        g_alpha.id = "demo.alpha";
        g_beta.id = "demo.beta";
        g_counter = 0xCAFE0001u;
        g_applied = 0;
        g_ready = true;
        mod_msnp_install_state_hooks();
        ASSERT_TRUE(mod_netplay_register_entry(entry("demo.alpha", 7)));
    }
    void TearDown() override {
        // The state code's hooks are removed before the entries they refer to, and before the
        // machine goes away.
        state_set_mod_hooks(nullptr);
        mod_netplay_entries_clear();
        mod_state_reset();
        Machine::TearDown();
    }
    bool load(const std::vector<uint8_t> &img, std::string *why) {
        return savestate_load_image(img.data(), img.size(), kBios, kEntry, &ctx, nullptr, why);
    }
};

TEST_F(MsnpState, StateCarriesTheModSetAsChunk22) {
    commit({&g_alpha});
    fill(3);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "file image" : "in-memory image");
        const std::vector<uint8_t> img = compressed ? file_image() : blob();
        SaveStateHeader h;
        std::vector<ImageChunk> chunks;
        ASSERT_TRUE(split_image(img, &h, &chunks));
        EXPECT_EQ(h.version, 12u);
        ASSERT_EQ(chunks.back().type, 22u);
        // Cleared on each pass, so the second image cannot succeed on the value the first one
        // applied.
        g_applied = 0;
        std::string why;
        testing::internal::CaptureStderr();
        const bool loaded = load(img, &why);
        // The capture ends before the first fatal check. A failing ASSERT returns from the test at
        // once and would otherwise leave stderr captured.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << why;
        EXPECT_EQ(g_applied, 0xCAFE0001u) << "the entry's payload came back";
        // Every successful load says where its time went.
        EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
        EXPECT_NE(err.find(" ms (file=" + std::to_string(img.size()) + ")\n"), std::string::npos) << err;
    }
}

TEST_F(MsnpState, AStateOfAnotherModSetIsRefused) {
    // Saved with the mod's entry active, loaded into a session without it.
    commit({&g_alpha});
    fill(4);
    const std::vector<uint8_t> with_mod = blob();
    // Beta's package has no registered entry in this test, so this is a session without active
    // entries while the image still carries alpha's.
    commit({&g_beta});
    std::string why;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(with_mod, &why));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(why, "enhancement_memory_layout_or_execution_profile_or_host_provider");
    EXPECT_NE(err.find("boot_state: reject — enhancement_memory_layout_or_execution_profile_or_host_provider"),
              std::string::npos)
        << err;
    // Saved without the mod, loaded while it is active: refused the same way.
    const std::vector<uint8_t> without = blob();
    commit({&g_alpha});
    EXPECT_FALSE(load(without, &why));
    EXPECT_EQ(why, "enhancement_memory_layout_or_execution_profile_or_host_provider");
    // One saved without mods loads with none.
    commit({&g_beta});
    EXPECT_TRUE(load(without, &why)) << why;
}

TEST_F(MsnpState, ADamagedChunk22IsRefusedBeforeAnythingIsApplied) {
    commit({&g_alpha});
    fill(5);
    const std::vector<uint8_t> img = blob();
    SaveStateHeader h;
    std::vector<ImageChunk> chunks;
    ASSERT_TRUE(split_image(img, &h, &chunks));
    ASSERT_EQ(chunks.back().type, 22u);
    // The chunk stays in place and its entry is intact; the extra byte makes the blob malformed,
    // so the refusal has to come from checking its content.
    chunks.back().body.push_back(0);  // a byte after the last entry
    // Fills the machine with another pattern, so the current state differs from the one in the
    // image and a partly applied load would show in pc.
    fill(6);
    const uint32_t pc = ctx.pc;
    std::string why;
    EXPECT_FALSE(load(join_image(h, chunks), &why));
    EXPECT_NE(why.find("chunk 22"), std::string::npos) << why;
    EXPECT_EQ(ctx.pc, pc);
    // A version-12 file without its chunk 22.
    ImageChunk mods = chunks.back();
    // Drops the last chunk, which was checked above to be type 22. Its absence has a message of
    // its own.
    chunks.pop_back();
    EXPECT_FALSE(load(join_image(h, chunks), &why));
    EXPECT_EQ(why, "chunk 22 missing");
    // And an entry that is not ready holds every load and save.
    g_ready = false;
    EXPECT_FALSE(load(img, &why));
    std::vector<uint8_t> out;
    EXPECT_FALSE(savestate_save_blob(&ctx, kBios, kEntry, &out));
}

}  // namespace

namespace {

// The active mods' own state digest goes into the self-check's core digest
// (through the mod digest) but is not a mismatch by itself.
TEST_F(MsnpState, TheModsStateDigestChangesTheCoreDigestOnly) {
    NetplayModEntry e = entry("demo.beta", 8);
    // Gives beta a digest that follows g_counter, so the test can change the mod's state without
    // touching the machine.
    e.state_digest = [] { return g_counter; };
    ASSERT_TRUE(mod_netplay_register_entry(e));
    fill(5);
    commit({&g_alpha});
    EXPECT_EQ(mod_state_digest_active(), 0) << "the entry with a digest is not active";
    // The baseline: alpha is active but has no digest function, so the mod part is 0.
    SelfcheckDigestSet off{}, a{}, b{};
    selfcheck_digest_parts(&ctx, &off);
    EXPECT_EQ(off.mod, 0u);
    commit({&g_alpha, &g_beta});
    ASSERT_EQ(mod_state_digest_active(), 1);
    g_counter = 0x1234u;
    selfcheck_digest_parts(&ctx, &a);
    // Beta is the one active entry with a digest, and its value appears unchanged as the mod part.
    EXPECT_EQ(a.mod, 0x1234u);
    EXPECT_NE(a.core, off.core);
    // The machine was not refilled, so RAM gives the same digest and the change in the core digest
    // comes from the mods.
    EXPECT_EQ(a.ram, off.ram);
    g_counter = 0x5678u;
    selfcheck_digest_parts(&ctx, &b);
    EXPECT_EQ(b.mod, 0x5678u);
    EXPECT_NE(b.core, a.core);
    // Starts non-empty to show that the call clears the text. The two sets differ in their mod and
    // core digests, yet no mismatch is reported.
    char text[128] = "x";
    EXPECT_EQ(selfcheck_digest_detail(a, b, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

}  // namespace

namespace {

// An active title netplay profile that forbids save states refuses them,
// with its own text; inactive, or allowing them, it refuses nothing.
TEST_F(MsnpState, AnActiveTitleProfileThatForbidsSaveStatesRefusesThem) {
    ASSERT_EQ(state_set_mods_token(""), 1);
    TitleNetplayProfile profile;
    profile.mod_name = "demo.alpha";
    profile.savestates_allowed = 0;
    // The profile is registered by address, so it must stay alive until it is unregistered.
    mod_title_profile_register(&profile);
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_refusal_check(0, 1), 0) << "registered but not active";
    mod_title_profile_set_active(1);
    EXPECT_EQ(state_refusal_check(0, 1), 1);
    // Edits the registered profile in place. The next check sees the change without another
    // registration.
    profile.savestates_allowed = 1;
    EXPECT_EQ(state_refusal_check(1, 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole captured text is one line, so the single refusal printed it and the two checks
    // that passed printed nothing.
    EXPECT_EQ(err, "savestate: Save states are unavailable in this netplay mode\n");
    // Unregisters the profile before it goes out of scope, so the runtime does not keep a pointer
    // to a dead local.
    mod_title_profile_register(nullptr);
}

}  // namespace
