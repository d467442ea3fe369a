// Renderer option commands over the loopback socket: texture level of
// detail with its anisotropy, the widescreen ablation mode, texture-window
// batching and movie chroma smoothing; each reply in its fixed form, the
// clamps of the renderer applied, absent arguments changing nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gl/gl_options.h"
#include "gl/tests/gl_fixture.h"

namespace {

// Sends option commands through a real socket and compares whole reply strings, then reads some
// options back from the renderer to confirm the state behind the reply. SetUp saves the current
// options and puts them at known values before starting the server; TearDown puts the saved ones
// back. Cases in one table share the option state, so their order matters: a request without
// arguments reports what the earlier cases left.
class GlOptionCommands : public ::testing::Test {
protected:
    int port = 0;
    GlOptions saved{};
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        saved = gl_opts;
        gl_texture_lod(0, 1);
        gl_set_ws_ablate(0);
        gl_set_texture_window_batching(0);
        gl_fmv_chroma(0);
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp; port is then still 0, so no stop is issued for
        // a server that was not started.
        if (port) dbg_server_stop();
        gl_texture_lod(saved.texture_lod, saved.anisotropy);
        gl_set_ws_ablate(unsigned(saved.ws_ablate));
        gl_set_texture_window_batching(saved.texwin_batch);
        gl_fmv_chroma(saved.fmv_chroma);
    }
    std::string ask(const std::string &line) {
        // The request blocks until its reply arrives, and the reply is produced by dbg_poll on the
        // test thread, so the client needs a thread of its own. Capturing by reference holds
        // because get() returns before line goes out of scope.
        auto reply = std::async(std::launch::async, [&] { return loopback_ask(port, line); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (dbg_slot_wait(50)) dbg_poll();
        return reply.get();
    }
    struct Case {
        const char *line;
        const char *reply;
    };
    void run(std::initializer_list<Case> cases) {
        for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    }
};

TEST_F(GlOptionCommands, TextureLodSetsEitherValueAndClampsTheAnisotropy) {
    // Case 6 shows the two rules side by side: mode 5 becomes 1, while anisotropy -1 leaves the 8
    // set by case 5. Case 7 swaps them: mode -1 keeps 1 and 17 is cut to 16.
    run({
        {"{\"cmd\":\"texture_lod\",\"id\":1}", "{\"id\":1,\"ok\":true,\"mode\":0,\"aniso\":1}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":2,\"mode\":1}", "{\"id\":2,\"ok\":true,\"mode\":1,\"aniso\":1}\n"},
        // Anisotropy alone keeps the mode; 32 becomes 16.
        {"{\"cmd\":\"texture_lod\",\"id\":3,\"aniso\":32}", "{\"id\":3,\"ok\":true,\"mode\":1,\"aniso\":16}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":4,\"aniso\":0}", "{\"id\":4,\"ok\":true,\"mode\":1,\"aniso\":1}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":5,\"mode\":0,\"aniso\":8}", "{\"id\":5,\"ok\":true,\"mode\":0,\"aniso\":8}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":6,\"mode\":5,\"aniso\":-1}", "{\"id\":6,\"ok\":true,\"mode\":1,\"aniso\":8}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":7,\"mode\":-1,\"aniso\":17}", "{\"id\":7,\"ok\":true,\"mode\":1,\"aniso\":16}\n"},
    });
    EXPECT_EQ(gl_texture_lod_get(), 1);
    EXPECT_EQ(gl_texture_lod_aniso_get(), 16);
}

TEST_F(GlOptionCommands, AblationBatchingAndChromaSwitches) {
    // A negative ablation mode keeps the current 3, but 4, one past the highest mode accepted
    // here, falls back to 0. For batching, 9 counts as on and is reported as 1.
    run({
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":1}", "{\"id\":1,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":2,\"mode\":3}", "{\"id\":2,\"ok\":true,\"mode\":3}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":3,\"mode\":-1}", "{\"id\":3,\"ok\":true,\"mode\":3}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":4,\"mode\":4}", "{\"id\":4,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":5,\"mode\":1}", "{\"id\":5,\"ok\":true,\"mode\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":6,\"on\":1}", "{\"id\":6,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":7}", "{\"id\":7,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":8,\"on\":9}", "{\"id\":8,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":9,\"on\":0}", "{\"id\":9,\"ok\":true,\"on\":0}\n"},
    });
    EXPECT_EQ(gl_ws_ablate_get(), 1);
    // Movie frames presented with smoothing are counted by the present.
    const unsigned long long before = gl_fmv_chroma_stats();
    // SetUp does not reset the frame total, so the expected replies are built from the value read
    // beforehand.
    char want[128];
    std::snprintf(want, sizeof want, "{\"id\":10,\"ok\":true,\"on\":1,\"frames\":%llu}\n", before);
    EXPECT_EQ(ask("{\"cmd\":\"fmv_chroma\",\"id\":10,\"on\":1}"), want);
    gl_fmv_chroma_count_frame();
    gl_fmv_chroma_count_frame();
    std::snprintf(want, sizeof want, "{\"id\":11,\"ok\":true,\"on\":1,\"frames\":%llu}\n", before + 2);
    EXPECT_EQ(ask("{\"cmd\":\"fmv_chroma\",\"id\":11}"), want);
    // Switching smoothing off keeps the total at before + 2.
    std::snprintf(want, sizeof want, "{\"id\":12,\"ok\":true,\"on\":0,\"frames\":%llu}\n", before + 2);
    EXPECT_EQ(ask("{\"cmd\":\"fmv_chroma\",\"id\":12,\"on\":0}"), want);
    EXPECT_EQ(gl_fmv_chroma_get(), 0);
}

}  // namespace
