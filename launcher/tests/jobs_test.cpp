// The setup jobs without a window: the starters of a host without build
// support refuse, and with a stand-in host's operations the worker runs
// them, reports progress and the poll turns the answers into the model's
// texts and follow-up steps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "launcher/content.h"
#include "launcher/jobs.h"
#include "launcher/model.h"
#include "launcher/status.h"

namespace fs = std::filesystem;

namespace {

// What the stand-in operations answer and saw. The worker thread writes
// `calls` and `seen_*`; the test reads them after the poll collected the
// job (the job lock orders them).
struct StandIn {
    int answer = 1;
    // The texts are borrowed pointers, so whatever a test assigns has to live until its job has
    // been collected.
    const char *output = "/prepared/game.cue";
    const char *message = "";
    std::atomic<int> calls{0};
    std::string seen_input, seen_zip;
    // -1 means that no toolchain operation has run yet.
    int seen_mode = -1;
    std::string last_op;
};
StandIn *g_standin = nullptr;

// Common body of the operations: records the call, then hands back the prepared output, message
// and result. `out` is null for operations that have no output path. The message is written even
// when empty, so the caller's buffer holds a terminated string in every case.
int answer(const char *op, const char *input, char *out, size_t out_size, char *msg, size_t msg_size) {
    StandIn &s = *g_standin;
    s.last_op = op;
    s.seen_input = input ? input : "";
    if (out) std::snprintf(out, out_size, "%s", s.output);
    std::snprintf(msg, msg_size, "%s", s.message);
    s.calls++;
    return s.answer;
}

int op_prepare(const char *in, char *out, size_t on, char *msg, size_t mn) { return answer("prepare", in, out, on, msg, mn); }
int op_rebuild(const char *in, char *out, size_t on, char *msg, size_t mn, LauncherProgressFn, void *) {
    return answer("rebuild", in, out, on, msg, mn);
}
int op_pgo(const char *in, char *out, size_t on, char *msg, size_t mn, LauncherProgressFn, void *) {
    return answer("pgo", in, out, on, msg, mn);
}
int op_bios(const char *in, char *msg, size_t mn, LauncherProgressFn, void *) {
    return answer("bios", in, nullptr, 0, msg, mn);
}
// A null archive is recorded as "(null)" so that a test can tell it from an empty path. The empty
// input passed on also clears what an earlier job left in seen_input.
int op_toolchain(int mode, const char *zip, char *msg, size_t mn, LauncherProgressFn, void *) {
    g_standin->seen_mode = mode;
    g_standin->seen_zip = zip ? zip : "(null)";
    return answer("toolchain", "", nullptr, 0, msg, mn);
}
// Reuses seen_zip for the package id and the resource joined by "|", while the game image's path
// goes to seen_input.
int op_content(void *, const char *id1, const char *, const char *, const char *resource, const char *content,
               void (*)(void *, float, const char *), void *, char *msg, size_t mn) {
    g_standin->seen_zip = std::string(id1) + "|" + resource;
    return answer("content", content, nullptr, 0, msg, mn);
}

struct Jobs : ::testing::Test {
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    // Stays unconnected until with_build_support() puts its address into the host. As the host
    // holds a pointer, an operation set here after init() still counts.
    LauncherBuildSupport build{};
    ModServiceTable mods{};
    StandIn standin;
    fs::path dir, disc;
    void SetUp() override {
        g_standin = &standin;
        char t[] = "/tmp/qv_launcher_jobs_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        disc = dir / "game.cue";
        // The sheet names a game.bin that is not created; the tests need just the path of an
        // existing image file.
        std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
        host.platform_key = "psx";
        host.skip_path_files = 1;
    }
    // The wait has to come first: a worker still running would use g_standin after it was cleared,
    // or find its directory gone.
    void TearDown() override {
        wait_done();
        g_standin = nullptr;
        fs::remove_all(dir);
    }
    // Called after the test has filled in the host. A test that changes the host's setup later
    // calls it again, as the gate test does when it adds the build group.
    void init() {
        launcher_model_init(model.get(), nullptr, &host, disc.c_str());
        launcher_set_content(model.get(), disc.c_str());
    }
    // Flag and pointer are set together. Tests that leave this out run as a host without a build
    // group, whatever `build` contains.
    void with_build_support() {
        host.build_block_present = 1;
        host.build_support = &build;
    }
    // Polls as the setup page does, until the job is collected.
    void wait_done() {
        // One round starts a job still waiting for the frame loop, then collects a finished one.
        // If collecting starts a follow-up job, job_running is set again and the loop goes on with
        // that one. With 2000 rounds of at least 1 ms, a stuck job fails after some two seconds
        // instead of hanging the run.
        for (int i = 0; i < 2000 && model->job_running; i++) {
            launcher_job_start_pending(model.get());
            launcher_job_finish(model.get());
            if (model->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(model->job_running) << "the job did not finish";
    }
};

TEST_F(Jobs, WithoutBuildSupportNoStarterEverRunsAJob) {
    mods.check_content = [](void *, const char *) { return 1; };
    host.mod_service = &mods;  // a mod service without content preparation
    init();
    // Cleared first, so that the true values expected below can come only from the starter.
    model->toolchain_ok = model->setup_complete = false;
    launcher_start_toolchain(model.get());
    EXPECT_TRUE(model->toolchain_ok) << "the toolchain step counts as done";
    EXPECT_TRUE(model->setup_complete);
    launcher_start_pgo(model.get());
    launcher_start_fmv_timing(model.get());
    launcher_start_prepare_disc(model.get(), disc.c_str());
    launcher_start_import_content(model.get(), "a", "b", "c", "/res");
    launcher_prepare(model.get());
    // Some starters leave their job for the next frame; this call would start such a one, so the
    // check below covers both ways.
    launcher_job_start_pending(model.get());
    EXPECT_FALSE(model->job_running);
    EXPECT_STREQ(model->page_error, "") << "refusals leave no message";
    EXPECT_STREQ(model->job_message, "");
    EXPECT_STREQ(model->mod_status, "");
    EXPECT_EQ(standin.calls, 0);

    // A BIOS switch waiting for a preparation goes back, since nothing can
    // prepare it.
    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "/bios/retail.bin");
    // The empty path stands for the bundled BIOS, and it is what the armed way back has to
    // restore: from "/bios/retail.bin" to "".
    std::snprintf(model->bios_previous_path, sizeof model->bios_previous_path, "%s", "");
    std::snprintf(model->bios_pending_path, sizeof model->bios_pending_path, "/bios/retail.bin");
    model->bios_revert_armed = true;
    model->job_from_setup = true;
    launcher_prepare(model.get());
    EXPECT_STREQ(model->settings.bios_path, "");
    EXPECT_FALSE(model->bios_revert_armed);
    EXPECT_FALSE(model->job_from_setup);
}

TEST_F(Jobs, ProgressReportsReachTheModelOnlyWhereTheyCarrySomething) {
    with_build_support();
    init();
    // A job that waits for the test to report progress in its place.
    static std::atomic<bool> release{false};
    release = false;
    build.prepare_progress = [](const char *, char *out, size_t on, char *, size_t, LauncherProgressFn progress,
                                void *job) {
        // The operation reports once and then blocks until released, which keeps the job running
        // for the checks in between.
        progress(job, -1, "Reading tracks");
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::snprintf(out, on, "/prepared/x.cue");
        return 1;
    };
    launcher_start_prepare_disc(model.get(), disc.c_str());
    ASSERT_TRUE(model->job_running);
    // This text is the starter's own. The worker's report may already have been made, but it
    // reaches the model only when the poll copies it over.
    EXPECT_STREQ(model->job_message, "Preparing disc image\xE2\x80\xA6");
    // Wait for the operation's own report.
    for (int i = 0; i < 2000 && std::strcmp(model->job_message, "Reading tracks") != 0; i++) {
        launcher_job_finish(model.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(model->job_message, "Reading tracks");
    EXPECT_FLOAT_EQ(model->job_progress, -1) << "a fraction of -1 leaves the bar as it was";
    // Called from the test's thread in the operation's place. The worker is held in its wait loop
    // and reports nothing more, so the next poll must find exactly this fraction and the empty
    // text.
    launcher_job_progress(&g_launcher_job, 0.5f, "");
    launcher_job_finish(model.get());
    EXPECT_FLOAT_EQ(model->job_progress, 0.5f);
    EXPECT_STREQ(model->job_message, "Reading tracks") << "an empty text leaves the message";
    EXPECT_GT(model->job_pulse, 0.0f);

    // Another starter while this one runs does nothing.
    build.pgo_optimize = op_pgo;
    launcher_start_pgo(model.get());
    EXPECT_EQ(g_launcher_job.kind, LAUNCHER_JOB_PREPARE_DISC);
    EXPECT_STREQ(model->page_error, "");
    // Has to come before the wait; otherwise the operation would never return and the poll would
    // run into its limit.
    release = true;
    wait_done();
    EXPECT_STREQ(model->content_path, "/prepared/x.cue") << "the prepared image becomes the content";
    EXPECT_STREQ(model->job_message, "Disc ready.");
    EXPECT_TRUE(model->build_done);
    // The blocking lambda does not go through answer(), so any count here would mean that the
    // movie job had run after all.
    EXPECT_EQ(standin.calls, 0);
}

TEST_F(Jobs, EachKindsAnswerBecomesItsTexts) {
    with_build_support();
    build.prepare = op_prepare;
    build.pgo_optimize = op_pgo;
    build.bios_prepare = op_bios;
    init();
    struct Case {
        // More than a label: the loop looks for "BIOS" in it to decide which BIOS the row runs
        // with.
        const char *name;
        void (*start)(LauncherModel *, const char *disc);
        int answer;
        // An empty output turns an answer of 1 into a failure for the movie job, but not for the
        // BIOS job, whose operation has no output path to fill.
        const char *output, *message;
        const char *job_message, *page_error;
    } cases[] = {
        {"disc prepared", [](LauncherModel *m, const char *d) { launcher_start_prepare_disc(m, d); }, 1,
         "/prepared/game.cue", "", "Disc ready.", ""},
        {"disc prepare failed, own text", [](LauncherModel *m, const char *d) { launcher_start_prepare_disc(m, d); },
         0, "", "", "", "Disc prepare failed."},
        {"disc prepare failed, the operation's text",
         [](LauncherModel *m, const char *d) { launcher_start_prepare_disc(m, d); }, 0, "", "Image unreadable", "",
         "Image unreadable"},
        {"success without an output is a failure",
         [](LauncherModel *m, const char *) { launcher_start_pgo(m); }, 1, "", "", "", "FMV optimize failed."},
        {"movie optimisation", [](LauncherModel *m, const char *) { launcher_start_pgo(m); }, 1, "/build/out", "",
         "FMV optimize complete.", ""},
        {"no rebuild operation", [](LauncherModel *m, const char *) { launcher_start_rebuild(m); }, 1, "x", "", "",
         "No rebuild callback."},
        {"BIOS prepared", [](LauncherModel *m, const char *) { launcher_prepare(m); }, 1, "", "", "BIOS ready.", ""},
        {"BIOS prepare failed", [](LauncherModel *m, const char *) { launcher_prepare(m); }, 0, "", "", "",
         "BIOS prepare failed."},
    };
    // The rows share one model and run in order. The checks after the loop rely on that: the last
    // row is a BIOS row, and no row after the movie optimisation delivers another build output.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each row, since a successful preparation makes its output the content.
        launcher_set_content(model.get(), disc.c_str());
        std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s",
                      std::strstr(c.name, "BIOS") ? "/bios/retail.bin" : "");
        standin.answer = c.answer;
        standin.output = c.output;
        standin.message = c.message;
        // Cleared so that a text left by the previous row cannot satisfy this one.
        model->page_error[0] = model->job_message[0] = 0;
        c.start(model.get(), disc.c_str());
        // Holds for the row without a rebuild operation as well: that job does start, and its
        // failure text comes from collecting it.
        ASSERT_TRUE(model->job_running);
        wait_done();
        EXPECT_STREQ(model->job_message, c.job_message);
        EXPECT_STREQ(model->page_error, c.page_error);
    }
    EXPECT_STREQ(model->build_output_path, "/build/out");
    EXPECT_EQ(standin.seen_input, "/bios/retail.bin") << "the BIOS job works on the chosen BIOS";
}

TEST_F(Jobs, APreparationCanStartTheBuildAndTheBuildCanAskForARestart) {
    with_build_support();
    build.prepare = op_prepare;
    build.rebuild = op_rebuild;
    build.build_after_prepare = 1;
    build.relaunch_after_build = 1;
    build.rebuild_running = "Compiling";
    init();
    // Both operations answer with this one path. It becomes the content after the preparation and
    // the build output after the rebuild.
    standin.output = "/prepared/sources";
    launcher_start_prepare_disc(model.get(), disc.c_str());
    // One wait covers both jobs, since the follow-up is started inside the poll that collects the
    // preparation and job_running is set again before the loop looks at it.
    wait_done();
    // The poll collected the preparation and started the rebuild at once.
    EXPECT_EQ(standin.last_op, "rebuild");
    EXPECT_EQ(standin.seen_input, "/prepared/sources") << "the build works on the prepared content";
    EXPECT_STREQ(model->build_output_path, "/prepared/sources");
    EXPECT_STREQ(model->job_message, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    EXPECT_EQ(model->result_code, 3);
    // One preparation and one build; a higher count would mean that the finished build had set off
    // another round.
    EXPECT_EQ(standin.calls, 2);
}

TEST_F(Jobs, TheToolchainStepPicksItsModeAndArchive) {
    with_build_support();
    build.toolchain_step = 1;
    init();
    model->toolchain_ok = false;
    // The step is asked for but has no operation yet, so the starter refuses with a message.
    // Without the step, as in the first test, the same call simply counts as done.
    launcher_start_toolchain(model.get());
    EXPECT_STREQ(model->page_error, "Toolchain install is not available in this build.");
    build.toolchain_ensure = op_toolchain;
    // The page starts with the download chosen; without it and without an
    // archive there is nothing to install from.
    EXPECT_TRUE(model->toolchain_download);
    model->toolchain_download = false;
    launcher_start_toolchain(model.get());
    EXPECT_STREQ(model->page_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_FALSE(model->job_running);
    // With the download switched off, a named archive is enough: the operation gets mode 0 and
    // this path.
    std::snprintf(model->toolchain_zip_path, sizeof model->toolchain_zip_path, "/dl/tools.zip");
    launcher_start_toolchain(model.get());
    EXPECT_STREQ(model->job_title, "Installing build tools\xE2\x80\xA6");
    wait_done();
    EXPECT_EQ(standin.seen_mode, 0);
    EXPECT_EQ(standin.seen_zip, "/dl/tools.zip");
    EXPECT_TRUE(model->toolchain_ok);
    EXPECT_STREQ(model->job_message, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
    // Ready, and found without a wish to keep it: an update is offered.
    model->toolchain_found = true;
    model->toolchain_download = true;
    launcher_start_toolchain(model.get());
    EXPECT_STREQ(model->job_title, "Updating build tools\xE2\x80\xA6");
    wait_done();
    EXPECT_EQ(standin.seen_mode, 2);
    // The download takes precedence: the operation gets no archive, although one was entered
    // earlier in this test.
    EXPECT_EQ(standin.seen_zip, "(null)");
    // Kept: no job.
    model->toolchain_found = true;
    launcher_keep_toolchain(model.get());
    launcher_start_toolchain(model.get());
    EXPECT_FALSE(model->job_running);
    EXPECT_STREQ(model->job_message, "Using existing portable toolchain.");
}

TEST_F(Jobs, AContentImportChecksItsInputsAndStartsOnTheNextFrame) {
    mods.prepare_content = op_content;
    // No build group is connected here, so the import needs nothing but the mod service's
    // operation.
    host.mod_service = &mods;
    init();
    // An empty resource path and a package id of 96 characters are refused with the same text, and
    // before any job is set up.
    launcher_start_import_content(model.get(), "pkg", "feat", "res", "");
    EXPECT_STREQ(model->mod_status, "The selected resource path is too long or invalid.");
    launcher_start_import_content(model.get(), std::string(96, 'x').c_str(), "feat", "res", "/r");
    EXPECT_STREQ(model->mod_status, "The selected resource path is too long or invalid.");
    EXPECT_FALSE(model->job_running);
    launcher_start_import_content(model.get(), "pkg", "feat", "res", "/my/files");
    ASSERT_TRUE(model->job_running);
    // No worker exists yet, so the job can be read without its lock and the count below is certain
    // to be 0. wait_done() then plays the frame loop and starts it.
    EXPECT_EQ(g_launcher_job.start_pending, 1) << "the frame loop starts the worker";
    EXPECT_EQ(standin.calls, 0);
    wait_done();
    EXPECT_EQ(standin.seen_zip, "pkg|/my/files");
    EXPECT_EQ(standin.seen_input, disc.string());
    EXPECT_STREQ(model->mod_status, "Content imported. Changes apply on PLAY.");
    EXPECT_STREQ(model->job_title, "");
    // The same arguments succeeded a moment ago; only the missing game image makes the difference
    // now.
    launcher_set_content(model.get(), "");
    launcher_start_import_content(model.get(), "pkg", "feat", "res", "/my/files");
    EXPECT_STREQ(model->mod_status, "Select your game image before importing content.");
}

// The host's answers for the BIOS choice: "retail" must be prepared once,
// "bad" is refused, anything else is usable.
int bios_answers(const char *path, LauncherBiosCheck *out) {
    const std::string p = path ? path : "";
    if (p.find("retail") != std::string::npos) {
        out->needs_prepare = 1;
        std::snprintf(out->message, sizeof out->message, "Retail (CRC OK). Prepare it once.");
    } else if (p.find("bad") != std::string::npos) {
        std::snprintf(out->message, sizeof out->message, "Not a BIOS.");
    } else {
        out->usable = 1;
        std::snprintf(out->message, sizeof out->message, "%s", p.empty() ? "Using bundled OpenBIOS." : "Ready.");
    }
    return 1;
}

TEST_F(Jobs, ABiosChoiceIsTakenRefusedOrKeptWithItsWayBack) {
    host.bios_check_enabled = 1;
    host.bios_validate_fn = bios_answers;
    init();
    launcher_select_bios(model.get(), "/bios/good.bin");
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    EXPECT_EQ(model->settings.bios_adopted, 1);
    EXPECT_STREQ(model->bios_status, "Ready.");
    EXPECT_TRUE(model->bios_ok);

    launcher_select_bios(model.get(), "/bios/bad.bin");
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin") << "a refused file leaves the BIOS";
    EXPECT_STREQ(model->bios_status, "Not a BIOS.");
    EXPECT_TRUE(model->bios_error_shown);

    // A retail BIOS to prepare, outside the setup: "Switch BIOS?" first;
    // the BIOS in use stays until the answer.
    launcher_select_bios(model.get(), "/bios/retail.bin");
    EXPECT_TRUE(model->bios_switch_pending);
    EXPECT_STREQ(model->bios_pending_path, "/bios/retail.bin");
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    EXPECT_STREQ(model->bios_status, "Retail (CRC OK). Prepare it once.");
    // Cancelling drops the pending path and also brings the status back to the BIOS in use, from
    // "Retail (CRC OK). Prepare it once." to "Ready."
    launcher_cancel_bios_switch(model.get());
    EXPECT_FALSE(model->bios_switch_pending);
    EXPECT_STREQ(model->bios_pending_path, "");
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    EXPECT_STREQ(model->bios_status, "Ready.");
    // Confirmed without a build group: nothing here can prepare it, so the
    // old BIOS stays in place.
    launcher_select_bios(model.get(), "/bios/retail.bin");
    launcher_confirm_bios_switch(model.get());
    EXPECT_FALSE(model->bios_switch_pending);
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    EXPECT_FALSE(model->bios_revert_armed);
    EXPECT_FALSE(model->job_running);

    // During the first-run setup the switch is made at once, with the way
    // back kept; preparing without a build group takes it.
    model->setup_needed = true;
    launcher_select_bios(model.get(), "/bios/retail.bin");
    EXPECT_FALSE(model->bios_switch_pending);
    EXPECT_STREQ(model->settings.bios_path, "/bios/retail.bin");
    EXPECT_TRUE(model->bios_needs_prepare);
    EXPECT_TRUE(model->bios_revert_armed);
    EXPECT_STREQ(model->bios_previous_path, "/bios/good.bin");
    EXPECT_STREQ(model->bios_status, "Retail (CRC OK). Prepare it once.");
    // Nothing can do the preparation, so the armed way back is used: bios_path returns to
    // bios_previous_path, here "/bios/good.bin", and is disarmed.
    launcher_prepare(model.get());
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    EXPECT_FALSE(model->bios_revert_armed);
    // Cleared so that the choices below are again made outside the setup.
    model->setup_needed = false;

    // The same file in other letter case is no change.
    launcher_select_bios(model.get(), "/BIOS/GOOD.BIN");
    EXPECT_STREQ(model->settings.bios_path, "/bios/good.bin");
    launcher_use_openbios(model.get());
    EXPECT_STREQ(model->settings.bios_path, "");
    // Going back to the bundled BIOS is recorded as a choice too, although the path is empty.
    EXPECT_EQ(model->settings.bios_adopted, 1);
    EXPECT_STREQ(model->bios_status, "Using bundled OpenBIOS.");
}

// The gates around the setup and a pending BIOS preparation, each with the
// condition that shuts it.
TEST_F(Jobs, TheSetupAndBuildGatesSayWhatIsMissing) {
    host.bios_check_enabled = 1;
    host.bios_validate_fn = bios_answers;
    init();
    EXPECT_FALSE(launcher_can_commit_setup(nullptr));
    EXPECT_TRUE(launcher_toolchain_gate(model.get())) << "no toolchain step: the step lets the setup go on";
    EXPECT_EQ(launcher_build_gate_text(model.get()), nullptr) << "no build group";
    EXPECT_FALSE(launcher_generate(model.get()));
    // A disc the stand-in check verified and the bundled BIOS: the setup may finish.
    EXPECT_TRUE(launcher_can_commit_setup(model.get()));
    model->setup_needed = true;
    // A leftover error is planted to show that a successful commit clears it.
    launcher_copy_text(model->page_error, sizeof model->page_error, "old");
    EXPECT_TRUE(launcher_commit_setup(model.get()));
    EXPECT_FALSE(model->setup_needed);
    EXPECT_STREQ(model->page_error, "");
    // A BIOS that is not usable shuts it.
    launcher_copy_text(model->settings.bios_path, sizeof model->settings.bios_path, "/bios/bad.bin");
    launcher_bios_validate(model.get());
    EXPECT_FALSE(launcher_can_commit_setup(model.get()));
    EXPECT_FALSE(launcher_commit_setup(model.get()));

    // With a build group: the retail BIOS waits for its preparation.
    with_build_support();
    init();
    launcher_copy_text(model->settings.bios_path, sizeof model->settings.bios_path, "/bios/retail.bin");
    launcher_bios_validate(model.get());
    // Needing a preparation and being able to offer one are separate: the BIOS is pending here,
    // but the build group has no operation for it yet.
    ASSERT_TRUE(launcher_bios_prepare_pending(model.get()));
    EXPECT_FALSE(launcher_bios_prepare_offered(model.get()));
    EXPECT_STREQ(launcher_build_gate_text(model.get()), "Generate is unavailable (project/SDK not found)");
    build.prepare = op_prepare;
    init();
    launcher_copy_text(model->settings.bios_path, sizeof model->settings.bios_path, "/bios/retail.bin");
    launcher_bios_validate(model.get());
    // From here the model's fields are set by hand, one obstacle at a time, and each is removed
    // before the next so that every text has a single cause.
    model->content_path_set = false;
    EXPECT_STREQ(launcher_build_gate_text(model.get()), "Select a disc image first");
    model->content_path_set = true;
    model->disc_verdict = 3;
    EXPECT_STREQ(launcher_build_gate_text(model.get()), "Disc image not accepted");
    model->disc_verdict = 1;
    EXPECT_EQ(launcher_build_gate_text(model.get()), nullptr);
    // No worker stands behind this flag. It has to be put back, or later starters would refuse and
    // wait_done() would wait for a job that does not exist.
    model->job_running = true;
    EXPECT_STREQ(launcher_build_gate_text(model.get()), "Wait for the current job to finish");
    model->job_running = false;
    // A prepare operation for the BIOS opens the gate whatever the disc.
    build.bios_prepare = op_bios;
    // The verdict that shut the gate above is set again on purpose: with a BIOS operation, the
    // disc no longer matters.
    model->disc_verdict = 3;
    EXPECT_EQ(launcher_build_gate_text(model.get()), nullptr);
    EXPECT_TRUE(launcher_bios_prepare_offered(model.get()));
    EXPECT_STREQ(launcher_bios_prepare_button(model.get()), "Prepare BIOS");
    EXPECT_STREQ(launcher_bios_prepare_title(model.get()), "Prepare this BIOS");
    // The host's own wording replaces the built-in "Prepare BIOS"; while the field is unset, the
    // built-in one is used.
    build.bios_prepare_button = "Compile";
    EXPECT_STREQ(launcher_bios_prepare_button(model.get()), "Compile");
    // Generate from the setup page marks the job as the setup's and starts it.
    model->setup_needed = true;
    EXPECT_TRUE(launcher_generate(model.get()));
    EXPECT_TRUE(model->job_from_setup);
    EXPECT_TRUE(model->job_running);
    wait_done();
    EXPECT_EQ(standin.last_op, "bios");
    EXPECT_EQ(standin.seen_input, "/bios/retail.bin");

    // The toolchain step: ready, chosen to download, or an archive named.
    build.toolchain_step = 1;
    // All three ways through are closed first, then each is opened alone, with the others shut
    // again in between.
    model->toolchain_ok = false;
    model->toolchain_download = false;
    model->toolchain_zip_path[0] = 0;
    EXPECT_FALSE(launcher_toolchain_gate(model.get()));
    model->toolchain_download = true;
    EXPECT_TRUE(launcher_toolchain_gate(model.get()));
    model->toolchain_download = false;
    launcher_copy_text(model->toolchain_zip_path, sizeof model->toolchain_zip_path, "/t.zip");
    EXPECT_TRUE(launcher_toolchain_gate(model.get()));
    model->toolchain_zip_path[0] = 0;
    model->toolchain_ok = true;
    EXPECT_TRUE(launcher_toolchain_gate(model.get()));
    // Being ready is no longer enough once a toolchain was found: with neither a download nor an
    // archive picked, the gate shuts again.
    model->toolchain_found = true;  // an update waits and was not declined
    EXPECT_FALSE(launcher_toolchain_gate(model.get()));
    // PLAY needs a finished build first.
    build.prepare_required = 1;
    model->build_done = false;
    // Bundled BIOS and accepted disc leave build_done as the deciding condition. The toolchain
    // flags stay as they were above, so a shut toolchain gate does not hold back this check.
    launcher_copy_text(model->settings.bios_path, sizeof model->settings.bios_path, "");
    launcher_bios_validate(model.get());
    model->disc_verdict = 1;
    EXPECT_FALSE(launcher_can_commit_setup(model.get()));
    model->build_done = true;
    EXPECT_TRUE(launcher_can_commit_setup(model.get()));
}

// One unit of height per started run of ten bytes (a fixed-width font ten
// characters wide).
float ten_per_line(const char *, size_t length, float, void *) { return float((length + 9) / 10); }

TEST(JobStatus, ALongStatusIsCutAtACharacterBoundaryWithAnEllipsis) {
    char out[128];
    launcher_job_status_fit("short", 100, 2, ten_per_line, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "short");
    // 20 bytes fit in two lines: 17 of the text and the 3-byte ellipsis.
    launcher_job_status_fit("abcdefghijklmnopqrstuvwxyz", 100, 2, ten_per_line, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "abcdefghijklmnopq\xE2\x80\xA6");
    // A cut inside a two-byte character goes back to its start.
    launcher_job_status_fit("abcdefghijklmnop\xC3\xA9xyz", 100, 2, ten_per_line, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "abcdefghijklmnop\xE2\x80\xA6");
    EXPECT_TRUE(launcher_job_status_warns("WARNING: low disk"));
    EXPECT_TRUE(launcher_job_status_warns("Building. Do not close the launcher."));
    EXPECT_TRUE(launcher_job_status_warns("DO NOT unplug"));
    // Capitals matter: "WARNING", "Do not" and "DO NOT" are recognised, the second also in the
    // middle of a text, while "Warning" is not.
    EXPECT_FALSE(launcher_job_status_warns("Warning lower case"));
}

}  // namespace
