// The named counters (first-use order, the frame of the last addition, 128
// names and the overflow beyond them) and the two JSON reports of content
// packs and of the disc reads served from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine/services.h"
#include "gte/engine/gte_events.h"
#include "modrt/counters.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"

namespace {

// Clears the counters before and after each test, because the table belongs to the process and a
// name left by one test would shift the positions another test reads. The two helpers return a
// report as a string, or "<too small>" when the writer reports that its buffer did not suffice.
class ModCounters : public ::testing::Test {
protected:
    void SetUp() override { mod_counters_forget(); }
    void TearDown() override { mod_counters_forget(); }
    static std::string packs() {
        std::vector<char> b(1 << 16);
        return mod_pack_status_json(b.data(), uint32_t(b.size())) ? std::string(b.data()) : "<too small>";
    }
    static std::string events(uint64_t lo, uint64_t hi, uint32_t max) {
        // The largest report here has 8192 entries of fewer than 100 characters, under 820 KB, so
        // 4 MiB leaves ample room.
        std::vector<char> b(1 << 22);
        return mod_disc_events_json(b.data(), uint32_t(b.size()), lo, hi, max) ? std::string(b.data()) : "<too small>";
    }
};

TEST_F(ModCounters, EqualNamesShareACounterThatKeepsItsLastFrame) {
    static const char first[] = "vr.projective.draw";
    static char second[] = "vr.projective.draw";  // another pointer, the same text
    mod_counter_add(first, 2);
    mod_frame_tick();
    // The frame number is read after the tick, and the second addition falls into this frame. The
    // recorded frame must therefore be that of the last addition and not that of the first.
    const uint64_t frame = mod_frame_number();
    mod_counter_add(second, 3);
    mod_counter_add("startup.disc_hash", 1);
    // A null name and an empty name are ignored: the count below stays at 2, and their amounts do
    // not turn up in the overflow either.
    mod_counter_add(nullptr, 5);
    mod_counter_add("", 5);
    const char *names[4] = {};
    // The overflow starts at 9 so that the 0 expected below has to be written by the call.
    uint64_t totals[4] = {}, frames[4] = {}, overflow = 9;
    ASSERT_EQ(mod_counters_read(names, totals, frames, 4, &overflow), 2);
    EXPECT_STREQ(names[0], "vr.projective.draw");
    EXPECT_EQ(totals[0], 5u);
    EXPECT_EQ(frames[0], frame);
    EXPECT_STREQ(names[1], "startup.disc_hash");
    EXPECT_EQ(overflow, 0u);
    // Capacity 0 copies nothing and still tells the count.
    names[0] = nullptr;
    EXPECT_EQ(mod_counters_read(names, totals, frames, 0, nullptr), 2);
    EXPECT_EQ(names[0], nullptr);
}

TEST_F(ModCounters, TheHundredAndTwentyNinthNameGoesToTheOverflow) {
    // The table hands names back as plain pointers, so the texts live in static storage. The
    // vector is complete before the first c_str() is taken, because growing it later could move
    // short strings along with their text.
    static std::vector<std::string> names;
    if (names.empty())
        for (int i = 0; i < 130; ++i) names.push_back("c" + std::to_string(i));
    for (int i = 0; i < 130; ++i) mod_counter_add(names[size_t(i)].c_str(), uint32_t(i));
    uint64_t overflow = 0;
    std::vector<const char *> out(200);
    std::vector<uint64_t> totals(200), frames(200);
    EXPECT_EQ(mod_counters_read(out.data(), totals.data(), frames.data(), 200, &overflow), 128);
    // The names c128 and c129 found no place, and they were added with the amounts 128 and 129.
    // The overflow sums amounts, here 257, and does not count names.
    EXPECT_EQ(overflow, 128u + 129u);
    EXPECT_STREQ(out[127], "c127");
    EXPECT_EQ(totals[127], 127u);
    mod_counter_add("c5", 1);
    mod_counters_read(out.data(), totals.data(), frames.data(), 200, &overflow);
    EXPECT_EQ(totals[5], 6u) << "a known name still counts when the table is full";
}

TEST_F(ModCounters, PackStatusWritesEachPackWithItsEscapedTextsAndCounts) {
    EXPECT_EQ(packs(), "[]");
    ModPackContents contents;
    contents.buffer_bytes = 4096;
    contents.files = 3;
    contents.modified = 2;
    contents.derived = 1;
    contents.blobs = 4;
    ModPackRecord a;
    a.title = "Tab\there \"q\" \\";
    a.format = "fmt";
    a.state = "loaded";
    a.path = "/p/\xC3\xA9";
    // The record refers to the contents and does not copy them: the size set further down shows up
    // in the next report. The object therefore has to stay alive while reports are made.
    a.contents = &contents;
    a.load_ms = 12.34;
    mod_pack_add(a);
    ModPackRecord b;
    b.title = "B";
    b.error = "bad\n";
    b.state = "failed";
    mod_pack_add(b);
    EXPECT_EQ(packs(),
              "[{\"title\":\"Tab\\u0009here \\\"q\\\" \\\\\",\"format\":\"fmt\",\"state\":\"loaded\",\"error\":\"\","
              "\"path\":\"/p/\xC3\xA9\",\"files\":3,\"modified\":2,\"derived\":1,\"blobs\":4,\"bytes\":4096,\"ms\":12.3},"
              "{\"title\":\"B\",\"format\":\"\",\"state\":\"failed\",\"error\":\"bad\\u000A\",\"path\":\"\","
              "\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":0.0}]");
    contents.declared_size = 77;
    EXPECT_NE(packs().find("\"bytes\":77,"), std::string::npos) << "a declared size wins over the buffer's";
    // A buffer one byte too small is left untouched.
    const std::string text = packs();
    // The text needs one more byte for its terminator, so a buffer of exactly text.size() is the
    // largest that must fail.
    std::vector<char> small(text.size(), 'x');
    EXPECT_FALSE(mod_pack_status_json(small.data(), uint32_t(small.size())));
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(text.size(), 'x'));
    std::vector<char> exact(text.size() + 1);
    EXPECT_TRUE(mod_pack_status_json(exact.data(), uint32_t(exact.size())));
    EXPECT_EQ(std::string(exact.data()), text);
}

TEST_F(ModCounters, DiscEventsAreTheNewestInTheFrameRangeWrittenOldestFirst) {
    EXPECT_EQ(events(0, UINT64_MAX, 4096), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    // Event i lands in frame i / 2, two to a frame, with file i - 1, sector 16 + i and i * 100
    // bytes served. The range 2 to 3 includes both ends and so selects the events 4 to 7.
    for (uint32_t i = 0; i < 10; ++i) mod_disc_event_add(i / 2, 1000 + i, i % 2 ? "read" : "seek", int32_t(i) - 1, 16 + i, 2048, i * 100);
    EXPECT_EQ(events(2, 3, 4096),
              "{\"total\":10,\"capacity\":8192,\"entries\":["
              "{\"seq\":4,\"frame\":2,\"cycle\":1004,\"op\":\"seek\",\"file\":3,\"lba\":20,\"bytes\":2048,\"served\":400},"
              "{\"seq\":5,\"frame\":2,\"cycle\":1005,\"op\":\"read\",\"file\":4,\"lba\":21,\"bytes\":2048,\"served\":500},"
              "{\"seq\":6,\"frame\":3,\"cycle\":1006,\"op\":\"seek\",\"file\":5,\"lba\":22,\"bytes\":2048,\"served\":600},"
              "{\"seq\":7,\"frame\":3,\"cycle\":1007,\"op\":\"read\",\"file\":6,\"lba\":23,\"bytes\":2048,\"served\":700}]}");
    // At most `max`, the newest of them.
    const std::string two = events(0, UINT64_MAX, 2);
    EXPECT_NE(two.find("\"entries\":[{\"seq\":8,"), std::string::npos) << two;
    EXPECT_NE(two.find("{\"seq\":9,"), std::string::npos) << two;
    EXPECT_EQ(two.find("\"seq\":7,"), std::string::npos) << two;
    // The ring keeps the newest 8192; the total counts every event.
    for (uint32_t i = 0; i < 8200; ++i) mod_disc_event_add(100, i, "read", 0, i, 1, 1);
    const std::string all = events(0, UINT64_MAX, 100000);
    // After 10 + 8200 = 8210 events the ring still holds 8192, so the oldest one left has the
    // sequence number 8210 - 8192 = 18.
    EXPECT_EQ(all.rfind("{\"total\":8210,\"capacity\":8192,\"entries\":[{\"seq\":18,", 0), 0u) << all.substr(0, 80);
    EXPECT_EQ(all.find("\"frame\":4,"), std::string::npos) << "the oldest were overwritten";
    std::vector<char> small(16, 'x');
    EXPECT_FALSE(mod_disc_events_json(small.data(), 16, 0, UINT64_MAX, 1));
    EXPECT_EQ(small[0], 'x');
}

}  // namespace

// The geometry paths count through the mod runtime's table once its
// services are installed, so "mod_counters" shows them.
TEST_F(ModCounters, TheGeometryPathsCountIntoTheTableOnceInstalled) {
    // Without an installed counter the geometry code's events are dropped and not kept for later,
    // which is why the total further down is 2 and not 3.
    gte_set_event_counter(nullptr);
    gte_count_event("vr.projective.draw");
    EXPECT_EQ(mod_counters_read(nullptr, nullptr, nullptr, 0, nullptr), 0) << "no counter installed yet";
    modrt_install_services();
    gte_count_event("vr.projective.draw");
    gte_count_event("vr.nclip.render.total");
    gte_count_event("vr.projective.draw");
    // The counter and the services are settings of the whole process. Both are put back before the
    // assertions, so that a failing one cannot leave them installed for later tests.
    gte_set_event_counter(nullptr);
    core_services_reset_defaults();
    const char *names[4] = {};
    uint64_t totals[4] = {};
    ASSERT_EQ(mod_counters_read(names, totals, nullptr, 4, nullptr), 2);
    EXPECT_STREQ(names[0], "vr.projective.draw");
    EXPECT_EQ(totals[0], 2u);
    EXPECT_STREQ(names[1], "vr.nclip.render.total");
    EXPECT_EQ(totals[1], 1u);
}
