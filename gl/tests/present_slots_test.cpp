// The present-thread slot queue without GL: slot hand-out order, tokens,
// waiting for a free slot, draining at stop. Also built under ThreadSanitizer.
#include "gl/render_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Presenter {
    std::atomic<int> init_calls{0}, end_calls{0};
    std::atomic<int> hold{0}; // presentations wait while set
    std::mutex m;
    std::vector<int> presented_slots;
    std::vector<void *> frames;
    std::vector<uint64_t> released;
    uint64_t next_token = 100;
    int init_answer = 1;
};

int on_init(void *u, int start) {
    auto *p = static_cast<Presenter *>(u);
    if (start) {
        p->init_calls++;
        return p->init_answer;
    }
    p->end_calls++;
    return 1;
}

uint64_t on_present(void *u, int slot, void *frame) {
    auto *p = static_cast<Presenter *>(u);
    while (p->hold.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard<std::mutex> l(p->m);
    p->presented_slots.push_back(slot);
    p->frames.push_back(frame);
    return p->next_token++;
}

void on_release(void *u, uint64_t token) {
    auto *p = static_cast<Presenter *>(u);
    std::lock_guard<std::mutex> l(p->m);
    p->released.push_back(token);
}

PresentThreadConfig config(Presenter &p, int slots) {
    PresentThreadConfig c{};
    c.slots = slots;
    c.on_init = on_init;
    c.on_present = on_present;
    c.on_release = on_release;
    c.user = &p;
    return c;
}

TEST(PresentSlots, RefusesSlotCountsOutside2To4AndMissingCallbacks) {
    Presenter p;
    for (int n : {1, 5, 0}) {
        PresentThreadConfig c = config(p, n);
        EXPECT_EQ(rb_present_thread_start(&c), 0) << n;
    }
    PresentThreadConfig c = config(p, 2);
    c.on_present = nullptr;
    EXPECT_EQ(rb_present_thread_start(&c), 0);
    EXPECT_EQ(p.init_calls.load(), 0);
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
    uint64_t token = 7, wait = 7;
    EXPECT_EQ(rb_present_thread_submit(nullptr, &token, &wait), -1);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(wait, 0u);
}

TEST(PresentSlots, FailedInitEndsTheThreadAndStartReturnsZero) {
    Presenter p;
    p.init_answer = 0;
    PresentThreadConfig c = config(p, 3);
    EXPECT_EQ(rb_present_thread_start(&c), 0);
    EXPECT_EQ(p.init_calls.load(), 1);
    EXPECT_EQ(p.end_calls.load(), 0);
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
}

TEST(PresentSlots, TwoSlotsAlternateAndHandBackThePresentationToken) {
    Presenter p;
    PresentThreadConfig c = config(p, 2);
    ASSERT_EQ(rb_present_thread_start(&c), 1);
    EXPECT_EQ(rb_present_thread_current_slot(), 0);
    int frame_a = 0, frame_b = 0;
    uint64_t token = 1;
    EXPECT_EQ(rb_present_thread_submit(&frame_a, &token, nullptr), 1);
    EXPECT_EQ(token, 0u); // slot 1 was never presented
    // Slot 0 is handed out again only after its presentation: with its token.
    EXPECT_EQ(rb_present_thread_submit(&frame_b, &token, nullptr), 0);
    EXPECT_EQ(token, 100u);
    rb_present_thread_stop();
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
    std::lock_guard<std::mutex> l(p.m);
    ASSERT_EQ(p.presented_slots.size(), 2u);
    EXPECT_EQ(p.presented_slots[0], 0);
    EXPECT_EQ(p.presented_slots[1], 1);
    EXPECT_EQ(p.frames[0], &frame_a);
    EXPECT_EQ(p.frames[1], &frame_b);
    // Slot 1's token was never collected: released at the end.
    ASSERT_EQ(p.released.size(), 1u);
    EXPECT_EQ(p.released[0], 101u);
    EXPECT_EQ(p.end_calls.load(), 1);
}

TEST(PresentSlots, ThirdSubmitBlocksUntilAPresentationFinishesAndCountsOneWait) {
    Presenter p;
    p.hold.store(1);
    PresentThreadConfig c = config(p, 3);
    ASSERT_EQ(rb_present_thread_start(&c), 1);
    EXPECT_EQ(rb_present_thread_submit(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rb_present_thread_submit(nullptr, nullptr, nullptr), 2);
    std::atomic<int> third{-2};
    uint64_t waited = 0;
    std::thread t([&] { third.store(rb_present_thread_submit(nullptr, nullptr, &waited)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(third.load(), -2);
    p.hold.store(0);
    t.join();
    EXPECT_EQ(third.load(), 0);
    EXPECT_GT(waited, 0u);
    PresentThreadStats s;
    rb_present_thread_stats(&s);
    EXPECT_EQ(s.waits, 1u);
    EXPECT_EQ(s.submits, 3u);
    EXPECT_EQ(s.slots, 3);
    EXPECT_GE(s.queued_high, 2);
    rb_present_thread_stop();
    std::lock_guard<std::mutex> l(p.m);
    EXPECT_EQ(p.presented_slots.size(), 3u); // everything queued was presented before the end
}

TEST(PresentSlots, SubmitWithoutATokenOutReleasesThePendingToken) {
    Presenter p;
    PresentThreadConfig c = config(p, 2);
    ASSERT_EQ(rb_present_thread_start(&c), 1);
    rb_present_thread_submit(nullptr, nullptr, nullptr); // slot 0 queued, slot 1 out
    rb_present_thread_submit(nullptr, nullptr, nullptr); // slot 0 back with token 100
    {
        std::lock_guard<std::mutex> l(p.m);
        ASSERT_EQ(p.released.size(), 1u);
        EXPECT_EQ(p.released[0], 100u);
    }
    rb_present_thread_stop();
    PresentThreadStats s;
    rb_present_thread_stats(&s);
    EXPECT_EQ(s.presents, 2u);
}

} // namespace
