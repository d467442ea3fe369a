// The render ring and render thread without GL: record layout, wrap fillers,
// refusals, frames in flight, named hand-overs and their history. Also built
// under ThreadSanitizer by scripts/test.
#include "gl/render_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Seen {
    uint16_t type;
    uint16_t arg;
    uint32_t payload_bytes;
    uint32_t seq;
    uint32_t first_word;
};

struct Consumer {
    std::mutex m;
    std::vector<Seen> records;
    std::atomic<int> context_on_render{0}; // 1 while the render thread holds the "context"
    std::atomic<int> takes{0}, releases{0};
    std::atomic<int> block{0};             // the replay spins while set
};

Consumer *consumer = nullptr;

void on_record(void *user, const RenderRingRecord *h, const void *payload) {
    auto *c = static_cast<Consumer *>(user);
    while (c->block.load())
        std::this_thread::yield();
    uint32_t w = 0;
    if (h->payload_bytes >= 4)
        std::memcpy(&w, payload, 4);
    std::lock_guard<std::mutex> l(c->m);
    c->records.push_back(Seen{h->type, h->arg, h->payload_bytes, h->seq, w});
}

void on_context(void *user, int take) {
    auto *c = static_cast<Consumer *>(user);
    if (take)
        c->takes++;
    else
        c->releases++;
    if (rb_on_render_thread())
        c->context_on_render.store(take);
}

struct RingTest : ::testing::Test {
    Consumer c;
    void start(uint64_t bytes = 1 << 20, int frames = 2) {
        consumer = &c;
        RenderThreadConfig cfg{};
        cfg.ring_bytes = bytes;
        cfg.max_frames = frames;
        cfg.on_record = on_record;
        cfg.on_context = on_context;
        cfg.user = &c;
        ASSERT_EQ(rb_thread_start(&cfg), 1);
    }
    void TearDown() override { rb_thread_stop(); }
    void put(uint16_t type, uint32_t bytes, uint32_t word) {
        void *p = rb_ring_alloc(type, 0, bytes);
        ASSERT_NE(p, nullptr);
        if (bytes >= 4)
            std::memcpy(p, &word, 4);
        rb_ring_publish();
    }
};

TEST_F(RingTest, RecordSizesAreRoundedToSixteenWithTheHeader) {
    start();
    struct Case {
        uint32_t payload, size;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {100, 128}};
    RenderThreadStats before{}, after{};
    for (const Case &k : cases) {
        rb_thread_stats(&before);
        put(7, k.payload, 0);
        rb_thread_stats(&after);
        EXPECT_EQ(after.bytes - before.bytes, k.size) << k.payload;
    }
}

TEST_F(RingTest, HalfTheRingIsTheLargestRecord) {
    start(1 << 20);
    void *p = rb_ring_alloc(3, 0, 524272);
    ASSERT_NE(p, nullptr);
    rb_ring_publish();
    EXPECT_EQ(rb_ring_alloc(3, 0, 524273), nullptr);
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.oversize, 1u);
    // Type 0 is reserved for control records and refused without counting.
    EXPECT_EQ(rb_ring_alloc(0, 0, 4), nullptr);
    rb_thread_stats(&s);
    EXPECT_EQ(s.oversize, 1u);
}

TEST_F(RingTest, OneReservationAtATimeAndPublishWithoutOneDoesNothing) {
    start();
    rb_ring_publish(); // nothing open
    void *p = rb_ring_alloc(5, 9, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rb_ring_alloc(5, 0, 4), nullptr);
    uint32_t w = 0xABCD;
    std::memcpy(p, &w, 4);
    rb_ring_publish();
    rb_thread_acquire_gl("check");
    std::lock_guard<std::mutex> l(c.m);
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].type, 5);
    EXPECT_EQ(c.records[0].arg, 9);
    EXPECT_EQ(c.records[0].first_word, 0xABCDu);
    rb_thread_release_gl();
}

TEST_F(RingTest, RecordsReachTheReplayInOrderAcrossTheWrap) {
    start(1 << 20);
    // 3000 records of 1000 bytes (1024 each) wrap the 1 MiB ring several
    // times; a record that does not fit before the end follows a filler.
    for (uint32_t i = 0; i < 3000; i++)
        put(uint16_t(1 + i % 100), 1000, i);
    rb_thread_acquire_gl("drain");
    {
        std::lock_guard<std::mutex> l(c.m);
        ASSERT_EQ(c.records.size(), 3000u);
        for (uint32_t i = 0; i < 3000; i++) {
            EXPECT_EQ(c.records[i].first_word, i);
            EXPECT_EQ(c.records[i].seq, i); // fillers do not take sequence numbers
        }
    }
    rb_thread_release_gl();
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.records, 3000u);
    EXPECT_LE(s.ring_high_water, uint64_t(1 << 20));
}

TEST_F(RingTest, FillerPrecedesARecordThatWouldCrossTheEnd) {
    start(1 << 20);
    // 1 MiB - 64 bytes used, then a 100-byte record cannot fit the last 64.
    put(1, 524272, 1);          // 524288
    put(1, 524208, 2);          // 524224: 64 bytes left before the end
    rb_thread_acquire_gl("drain");
    rb_thread_release_gl();
    RenderThreadStats before;
    rb_thread_stats(&before);
    put(2, 100, 3);
    RenderThreadStats after;
    rb_thread_stats(&after);
    EXPECT_EQ(after.bytes - before.bytes, 128u); // the filler is not counted as user bytes
    rb_thread_acquire_gl("drain");
    std::lock_guard<std::mutex> l(c.m);
    ASSERT_EQ(c.records.size(), 3u);
    EXPECT_EQ(c.records[2].first_word, 3u);
    EXPECT_EQ(c.records[2].seq, 2u);
    rb_thread_release_gl();
}

TEST_F(RingTest, TheProducerWaitsWhenTooManyFramesAreInFlight) {
    start(1 << 20, 1);
    c.block.store(1);
    put(1, 4, 0);
    rb_ring_frame_end(); // frame 1 in flight: allowed
    std::atomic<int> returned{0};
    std::thread producer([&] {
        rb_ring_frame_end(); // frame 2 with one unconsumed: waits
        returned.store(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);
    c.block.store(0);
    producer.join();
    EXPECT_EQ(returned.load(), 1);
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.backpressure_waits, 1u);
    EXPECT_GE(rb_thread_stall_count(), 1u);
}

TEST_F(RingTest, AcquireReturnsAfterEverythingPublishedRanAndMovesTheContext) {
    start();
    for (uint32_t i = 0; i < 100; i++)
        put(4, 8, i); // below the wake thresholds: the consumer may sleep on them
    rb_thread_acquire_gl("vram_read");
    EXPECT_EQ(rb_gl_held(), 1);
    {
        std::lock_guard<std::mutex> l(c.m);
        EXPECT_EQ(c.records.size(), 100u);
    }
    EXPECT_EQ(c.context_on_render.load(), 0);
    // While held nothing is recorded and frame ends count both sides.
    EXPECT_EQ(rb_ring_alloc(4, 0, 8), nullptr);
    const int pending = rb_frames_pending();
    rb_ring_frame_end();
    EXPECT_EQ(rb_frames_pending(), pending);
    rb_thread_acquire_gl("second"); // already held: no entry
    RenderSyncRecord h[4];
    ASSERT_EQ(rb_thread_sync_history(h, 4), 1);
    EXPECT_STREQ(h[0].reason, "vram_read");
    rb_thread_release_gl();
    put(4, 8, 1000);
    rb_thread_acquire_gl("again");
    EXPECT_EQ(c.context_on_render.load(), 0);
    {
        std::lock_guard<std::mutex> l(c.m);
        EXPECT_EQ(c.records.back().first_word, 1000u);
    }
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.acquires, 2u);
    EXPECT_EQ(s.releases, 1u);
    EXPECT_EQ(s.held, 1);
    rb_thread_release_gl();
}

TEST_F(RingTest, SyncHistoryKeepsTheNewest64) {
    start();
    static const char *names[70];
    static std::string texts[70];
    for (int i = 0; i < 70; i++) {
        texts[i] = "r" + std::to_string(i);
        names[i] = texts[i].c_str();
        rb_thread_acquire_gl(names[i]);
        rb_thread_release_gl();
    }
    RenderSyncRecord out[100];
    ASSERT_EQ(rb_thread_sync_history(out, 100), 64);
    EXPECT_STREQ(out[0].reason, "r69");
    EXPECT_STREQ(out[63].reason, "r6");
    EXPECT_EQ(rb_thread_sync_history(out, 16), 16);
}

TEST(RingStart, RefusesBadConfigurationsAndLeavesTheContext) {
    Consumer c;
    RenderThreadConfig cfg{};
    cfg.on_record = on_record;
    cfg.on_context = on_context;
    cfg.user = &c;
    for (uint64_t bytes : {uint64_t(3) << 20, uint64_t(512) << 10}) {
        cfg.ring_bytes = bytes;
        EXPECT_EQ(rb_thread_start(&cfg), 0) << bytes;
    }
    cfg.ring_bytes = 1 << 20;
    cfg.on_context = nullptr;
    EXPECT_EQ(rb_thread_start(&cfg), 0);
    EXPECT_EQ(c.takes.load() + c.releases.load(), 0);
    EXPECT_EQ(rb_thread_active(), 0);
    EXPECT_EQ(rb_ring_alloc(1, 0, 4), nullptr); // inactive
}

TEST(RingStart, StopWhileHeldKeepsTheContextOnTheCaller) {
    Consumer c;
    RenderThreadConfig cfg{};
    cfg.ring_bytes = 1 << 20;
    cfg.max_frames = 0; // becomes 1
    cfg.on_record = on_record;
    cfg.on_context = on_context;
    cfg.user = &c;
    ASSERT_EQ(rb_thread_start(&cfg), 1);
    RenderThreadStats s;
    rb_thread_stats(&s);
    EXPECT_EQ(s.max_frames, 1);
    rb_thread_acquire_gl("x");
    const int takes = c.takes.load();
    rb_thread_stop();
    EXPECT_EQ(c.takes.load(), takes); // nothing taken again: the caller has it
    EXPECT_EQ(rb_on_render_thread(), 0);
    EXPECT_EQ(rb_thread_active(), 0);
}

TEST(RingTimer, DeadlinesOnlyFromTheRenderThread) {
    rb_thread_set_deadline(rb_now_ns() + 1000); // main thread: ignored
    struct TimerUser {
        std::atomic<int> calls{0};
    } t;
    RenderThreadConfig cfg{};
    cfg.ring_bytes = 1 << 20;
    cfg.max_frames = 2;
    cfg.on_record = [](void *, const RenderRingRecord *, const void *) {
        rb_thread_set_deadline(rb_now_ns() + 1000000); // 1 ms from the replay
    };
    cfg.on_context = [](void *, int) {};
    cfg.on_timer = [](void *u, uint64_t) -> uint64_t {
        static_cast<TimerUser *>(u)->calls++;
        return 0;
    };
    cfg.user = &t;
    ASSERT_EQ(rb_thread_start(&cfg), 1);
    void *p = rb_ring_alloc(1, 0, 4);
    ASSERT_NE(p, nullptr);
    rb_ring_publish();
    rb_ring_frame_end(); // wakes the consumer
    for (int i = 0; i < 400 && t.calls.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rb_thread_stop();
    EXPECT_EQ(t.calls.load(), 1);
}

} // namespace
