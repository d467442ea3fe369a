// The present thread's slot service with stand-in callbacks: frames reach
// the present callback in submission order with 2 to 4 slots, a slot is
// never rewritten while the present thread reads it, fences come back to
// the producer or are released, and stop/start loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "present/present_thread.h"

namespace {

// A stand-in for the GL side: each slot holds the number of the frame
// drawn into it; fences are heap cells counted so none leaks.
struct Fake {
    std::mutex lock;
    int slot_frame[4] = {-1, -1, -1, -1};
    std::vector<int> shown;
    std::atomic<int> fences_made{0}, fences_freed{0};
    std::atomic<int> overwritten{0};
    bool fail_current = false;
    int current_calls[2] = {0, 0};
    int delay_us = 0;
};
Fake *fake = nullptr;

// The present thread's nice value, read on it at start.
std::atomic<int> present_nice{1000};

bool make_current(void *, int flag) {
    fake->current_calls[flag]++;
    if (flag == 1) {
        errno = 0;
        const int n = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        present_nice = errno == 0 ? n : 1000;
    }
    return !(flag == 1 && fake->fail_current);
}
void *present(void *, int slot, void *fence) {
    int frame = fake->slot_frame[slot];
    if (fence) {
        // The producer's fence names the frame it protects.
        EXPECT_EQ(*static_cast<int *>(fence), frame);
        delete static_cast<int *>(fence);
        fake->fences_freed++;
    }
    if (fake->delay_us) std::this_thread::sleep_for(std::chrono::microseconds(fake->delay_us));
    if (fake->slot_frame[slot] != frame) fake->overwritten++;
    {
        std::lock_guard<std::mutex> l(fake->lock);
        fake->shown.push_back(frame);
    }
    fake->fences_made++;
    return new int(-100 - slot);
}
void release(void *, void *fence) {
    delete static_cast<int *>(fence);
    fake->fences_freed++;
}

PresentThreadConfig config(int slots) { return PresentThreadConfig{slots, make_current, present, release, nullptr}; }

// Draws `count` frames numbered from `first`: the writing slot gets the
// number, then it is submitted with a fence carrying the number.
void produce(int first, int count) {
    for (int i = first; i < first + count; i++) {
        int slot = rb_present_thread_current_slot();
        ASSERT_GE(slot, 0);
        fake->slot_frame[slot] = i;
        fake->fences_made++;
        void *back = nullptr;
        int next = rb_present_thread_submit(new int(i), &back, nullptr);
        ASSERT_GE(next, 0);
        ASSERT_NE(next, slot) << "a queued slot is never handed out again before it was shown";
        if (back) {
            // The fence the present thread left for exactly this slot.
            EXPECT_EQ(*static_cast<int *>(back), -100 - next);
            release(nullptr, back);
        }
    }
}

class PresentThread : public ::testing::TestWithParam<int> {
protected:
    Fake f;
    void SetUp() override { fake = &f; }
    void TearDown() override {
        rb_present_thread_stop();
        fake = nullptr;
    }
};

// The present thread runs one step above the thread that started it, so a
// busy emulation thread does not delay presentations; where the process may
// not raise a priority, the refusal is reported instead.
class PresentThreadPriority : public ::testing::Test {
protected:
    Fake f;
    void SetUp() override { fake = &f; }
    void TearDown() override {
        rb_present_thread_stop();
        fake = nullptr;
    }
};

TEST_F(PresentThreadPriority, RunsOneStepAboveTheStartingThreadsPriority) {
    errno = 0;
    const int mine = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    ASSERT_EQ(errno, 0);
    present_nice = 1000;
    ASSERT_EQ(rb_present_thread_start(config(2)), 1);
    const int err = rb_present_thread_priority_error();
    if (err == 0)
        EXPECT_EQ(present_nice.load(), mine - 1);
    else
        EXPECT_TRUE(err == EACCES || err == EPERM) << err;
    rb_present_thread_stop();
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))), mine) << "the starting thread keeps its own";
}

TEST_P(PresentThread, EveryFrameIsShownOnceInOrder) {
    int slots = GetParam();
    f.delay_us = 200;  // a slow swap: the producer must wait for slots
    ASSERT_EQ(rb_present_thread_start(config(slots)), 1);
    EXPECT_EQ(rb_present_thread_current_slot(), 0);
    produce(0, 120);
    PresentThreadStats st;
    rb_present_thread_stats(&st);
    EXPECT_EQ(st.submits, 120u);
    EXPECT_EQ(st.slots, slots);
    EXPECT_LE(st.queued_high, slots);
    EXPECT_GT(st.waits, 0u);
    rb_present_thread_stop();
    ASSERT_EQ(f.shown.size(), 120u);
    for (int i = 0; i < 120; i++) ASSERT_EQ(f.shown[size_t(i)], i);
    EXPECT_EQ(f.overwritten.load(), 0);
    EXPECT_EQ(f.fences_made.load(), f.fences_freed.load()) << "every fence is freed once";
    EXPECT_EQ(f.current_calls[1], 1);
    EXPECT_EQ(f.current_calls[0], 1);
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
}

TEST_P(PresentThread, StopAndStartLoseNothing) {
    int slots = GetParam();
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(rb_present_thread_start(config(slots)), 1);
        produce(round * 40, 40);
        rb_present_thread_stop();
        ASSERT_EQ(f.shown.size(), size_t(40 * (round + 1)));
    }
    for (int i = 0; i < 120; i++) ASSERT_EQ(f.shown[size_t(i)], i);
    EXPECT_EQ(f.fences_made.load(), f.fences_freed.load());
}

INSTANTIATE_TEST_SUITE_P(Slots, PresentThread, ::testing::Values(2, 3, 4));

TEST(PresentThreadService, RefusalsAndCounts) {
    Fake f;
    fake = &f;
    EXPECT_EQ(present_thread_clamp_slots(1), 2);
    EXPECT_EQ(present_thread_clamp_slots(5), 4);
    EXPECT_EQ(present_thread_clamp_slots(3), 3);
    EXPECT_EQ(rb_present_thread_start(config(1)), 0);
    EXPECT_EQ(rb_present_thread_start(config(5)), 0);
    PresentThreadConfig missing = config(2);
    missing.on_present = nullptr;
    EXPECT_EQ(rb_present_thread_start(missing), 0);
    missing = config(2);
    missing.on_init = nullptr;
    EXPECT_EQ(rb_present_thread_start(missing), 0);
    // Not running: no slot, submit refused.
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
    EXPECT_EQ(rb_present_thread_submit(nullptr, nullptr, nullptr), -1);
    // A context that cannot be made current fails the start.
    f.fail_current = true;
    EXPECT_EQ(rb_present_thread_start(config(3)), 0);
    EXPECT_EQ(rb_present_thread_running(), 0);
    f.fail_current = false;
    ASSERT_EQ(rb_present_thread_start(config(3)), 1);
    EXPECT_EQ(rb_present_thread_start(config(3)), 0) << "already running";
    // Submitting without an out pointer releases a returned fence itself.
    for (int i = 0; i < 10; i++) {
        f.slot_frame[rb_present_thread_current_slot()] = i;
        f.fences_made++;
        ASSERT_GE(rb_present_thread_submit(new int(i), nullptr, nullptr), 0);
    }
    rb_present_thread_stop();
    EXPECT_EQ(f.shown.size(), 10u);
    EXPECT_EQ(f.fences_made.load(), f.fences_freed.load());
    PresentThreadStats st;
    rb_present_thread_stats(&st);
    EXPECT_EQ(st.submits, 0u) << "all zero while stopped";
    fake = nullptr;
}

// Without a release callback the service runs as well: tokens that nobody
// collects (submits without an out pointer, the ones left at stop) are
// dropped, and the ones asked for still come back to the caller.
int static_tokens[4];
void *present_static(void *, int slot, void *) {
    {
        std::lock_guard<std::mutex> l(fake->lock);
        fake->shown.push_back(fake->slot_frame[slot]);
    }
    return &static_tokens[slot];
}

TEST(PresentThreadService, ReleaseCallbackIsOptional) {
    Fake f;
    fake = &f;
    PresentThreadConfig cfg{2, make_current, present_static, nullptr, nullptr};
    ASSERT_EQ(rb_present_thread_start(cfg), 1);
    int collected = 0;
    for (int i = 0; i < 8; i++) {
        const int slot = rb_present_thread_current_slot();
        ASSERT_GE(slot, 0);
        f.slot_frame[slot] = i;
        void *back = nullptr;
        const int next = rb_present_thread_submit(nullptr, (i & 1) ? &back : nullptr, nullptr);
        ASSERT_GE(next, 0);
        ASSERT_NE(next, slot);
        if (back) {
            // A slot handed out again carries the token of its own last presentation.
            EXPECT_EQ(back, static_cast<void *>(&static_tokens[next]));
            collected++;
        }
    }
    EXPECT_GT(collected, 0) << "with two slots every second frame waits for a presented slot";
    rb_present_thread_stop();
    ASSERT_EQ(f.shown.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(f.shown[size_t(i)], i);
    EXPECT_EQ(f.current_calls[1], 1);
    EXPECT_EQ(f.current_calls[0], 1) << "the thread still ends through on_init(0)";
    EXPECT_EQ(rb_present_thread_current_slot(), -1);
    fake = nullptr;
}

}  // namespace

namespace {

// The statistics query with no record to fill does nothing.
TEST(PresentThreadStatsQuery, NullRecordIsIgnored) {
    rb_present_thread_stats(nullptr);
    PresentThreadStats st;
    st.submits = 77;
    rb_present_thread_stats(&st);
    EXPECT_EQ(st.submits, 0u) << "not running: an empty record";
}

}  // namespace
