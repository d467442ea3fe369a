// The cache's slow steps are timed as host spans: library loads (with the
// choice by address around them), published loads, rescans, the capture
// hooks of CD-ROM DMA and the live compile's request, child, preparation
// and join.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/machine/services.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_span.h"
#include "overlay/tests/loader_fixture.h"

using namespace ovl_test;

namespace {

struct Span {
    uint16_t kind;
    uint64_t start, end;
    uint32_t value;
};

std::mutex spans_lock;
std::vector<Span> spans;
uint64_t clock_ticks;

uint64_t fake_now() {
    std::lock_guard<std::mutex> g(spans_lock);
    return ++clock_ticks;
}
void record(uint16_t kind, uint64_t start, uint32_t value) {
    std::lock_guard<std::mutex> g(spans_lock);
    spans.push_back(Span{kind, start, ++clock_ticks, value});
}
std::vector<Span> take() {
    std::lock_guard<std::mutex> g(spans_lock);
    std::vector<Span> out;
    out.swap(spans);
    return out;
}

class OverlaySpans : public OverlayLoader {
protected:
    void SetUp() override {
        OverlayLoader::SetUp();
        take();
        ovl_span_sink = OvlSpanSink{fake_now, record};
    }
    void TearDown() override {
        ovl_span_sink = OvlSpanSink{nullptr, nullptr};
        ovl_autocompile_reset();
        OverlayLoader::TearDown();
    }
    static void expect_kinds(const std::vector<Span> &got, std::vector<std::pair<uint16_t, uint32_t>> want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].first) << i;
            EXPECT_EQ(got[i].value, want[i].second) << i;
            EXPECT_LT(got[i].start, got[i].end) << i;
        }
    }
};

TEST_F(OverlaySpans, LoadsRescansAndCaptureHooksAreTimed) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    EXPECT_TRUE(take().empty()) << "configuration loads nothing here";

    // The first call loads the library by address: the load (value: the
    // candidates registered) inside the choice (value: the address).
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    std::vector<Span> got = take();
    expect_kinds(got, {{OVL_SPAN_LIBRARY_LOAD, 2}, {OVL_SPAN_LOAD_BY_ADDRESS, 0x000E1000u}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got[1].start, got[0].start) << "the load is inside the choice";
    EXPECT_GT(got[1].end, got[0].end);
    // Later calls find the candidate: no span.
    ctx.gpr[31] = kRa;
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_TRUE(take().empty());

    // A rescan's value is the index size afterwards.
    install(QV_OVL_TESTLIB, "800E2000_00000002", "F 800E1008 00000000\nR 800E1008 4\n");
    ovl_rescan();
    expect_kinds(take(), {{OVL_SPAN_RESCAN, 2}});

    // A published library: the load inside the published load, both valued
    // by the candidates; one that registers nothing is valued 0.
    std::string good = install(QV_OVL_TESTLIB, "800E1000_00000003", manifest());
    OvlPublished *rec = ovl_publish_open(good);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(ovl_publish_load(rec), 2);
    expect_kinds(take(), {{OVL_SPAN_LIBRARY_LOAD, 2}, {OVL_SPAN_PUBLISHED_LOAD, 2}});
    std::string stale = install(QV_OVL_TESTLIB, "800E1000_00000004", "F 800E1008 00000000\nR 800E1008 4\n");
    rec = ovl_publish_open(stale);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(ovl_publish_load(rec), 0);
    expect_kinds(take(), {{OVL_SPAN_LIBRARY_LOAD, 0}, {OVL_SPAN_PUBLISHED_LOAD, 0}});

    // The CD-ROM channel's two capture hooks, valued by the destination.
    core_services.ovl_capture_preserve_range(0x80180000u, 2048);
    core_services.ovl_capture_note_load(0x80180000u, 2048, mem_ram + 0x180000);
    expect_kinds(take(), {{OVL_SPAN_CAPTURE_BEFORE_DMA, 0x80180000u}, {OVL_SPAN_CAPTURE_ON_DMA, 0x80180000u}});
}

TEST_F(OverlaySpans, LiveCompileStepsAreTimed) {
    configure();
    const std::string lib = install(QV_OVL_TESTLIB, "800E1000_00000005", manifest());
    take();
    const std::string lines = "PSX_SHARD_PUBLISHED " + lib + "\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n";
    ovl_autocompile_configure({"/usr/bin/printf", lines}, "");
    ASSERT_TRUE(ovl_autocompile_request());
    // Polled like the frame hook until the run is judged (generously: the
    // machine may be loaded).
    for (int i = 0; i < 60000 && ovl_autocompile_busy(); ++i) {
        ovl_autocompile_drain_published();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(ovl_autocompile_busy());
    EXPECT_EQ(ovl_autocompile_stats().published, 1u) << ovl_autocompile_output_tail();
    const std::vector<Span> got = take();
    auto find = [&](uint16_t kind) -> const Span * {
        for (const Span &s : got)
            if (s.kind == kind) return &s;
        return nullptr;
    };
    const Span *request = find(OVL_SPAN_AC_REQUEST), *child = find(OVL_SPAN_AC_CHILD),
               *prepare = find(OVL_SPAN_AC_PREPARE_IMAGE), *join = find(OVL_SPAN_AC_DONE_JOIN),
               *published = find(OVL_SPAN_PUBLISHED_LOAD);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->value, 1u) << "a run was started";
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->value, 0u) << "the child's exit code";
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->value, 1u) << "the library was opened";
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->value, 2u);
    ASSERT_NE(join, nullptr);
    EXPECT_GT(join->end, child->end) << "the join ends after the child";
    // A command that cannot start: the request span says no run.
    ovl_autocompile_configure({"/nonexistent/compile"}, "");
    EXPECT_FALSE(ovl_autocompile_request());
    const std::vector<Span> refused = take();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, OVL_SPAN_AC_REQUEST);
    EXPECT_EQ(refused[0].value, 0u);
}

}  // namespace
