// The test script interpreter: splitting, waiting, model-free steps, the
// command table and every end of a script.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/boot_timing.h"
#include "launcher/content.h"
#include "launcher/jobs.h"
#include "launcher/model.h"
#include "launcher/text_file.h"
#include "launcher/script.h"

namespace {

// Callbacks append one line of text per call, in order, so comparing the whole vector also catches
// an extra, missing or reordered call.
struct Recorder {
    std::vector<std::string> calls;
};

// The lambdas capture nothing and reach the recorder through the user pointer, so the recorder
// must outlive the returned table.
LauncherScriptOps recording_ops(Recorder *r) {
    LauncherScriptOps ops{};
    ops.user = r;
    ops.key = [](void *u, const char *name) {
        static_cast<Recorder *>(u)->calls.push_back(std::string("key ") + name);
        // The name is recorded before it is refused, so a test can tell a key that was tried and
        // refused from one that was not tried.
        return std::string(name) != "nosuchkey";
    };
    ops.click = [](void *u, float x, float y) {
        // Coordinates are cut to whole numbers for the record, so 10.5 shows as 10.
        static_cast<Recorder *>(u)->calls.push_back("click " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    };
    ops.text = [](void *u, const char *t) { static_cast<Recorder *>(u)->calls.push_back(std::string("text ") + t); };
    ops.pad_button = [](void *u, int b) { static_cast<Recorder *>(u)->calls.push_back("pad " + std::to_string(b)); };
    ops.pad_axis = [](void *u, int a, int v) {
        static_cast<Recorder *>(u)->calls.push_back("axis " + std::to_string(a) + "," + std::to_string(v));
    };
    ops.size = [](void *u, int w, int h) {
        static_cast<Recorder *>(u)->calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    };
    ops.shot = [](void *u, const char *p) {
        static_cast<Recorder *>(u)->calls.push_back(std::string("shot ") + p);
        return true;
    };
    return ops;
}

struct LauncherScriptTest : ::testing::Test {
    LauncherScript s;
    Recorder rec;
    LauncherScriptOps ops = recording_ops(&rec);
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    // With no host and no content the model is bare, which is enough for the steps that touch just
    // the view, the player tab and the captures.
    void SetUp() override { launcher_model_init(model.get(), nullptr, nullptr, nullptr); }
};

TEST_F(LauncherScriptTest, ViewThenShotThenClose) {
    launcher_script_load_text(&s, "view:settings; shot:a.png");
    // The blank after the separator is not part of the second command, or the step below would not
    // recognise it as a shot.
    EXPECT_EQ(s.count, 2);
    EXPECT_FALSE(launcher_script_step(&s, &ops, model.get()));
    EXPECT_EQ(model->view, 1);
    EXPECT_FALSE(launcher_script_step(&s, &ops, model.get()));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"shot a.png"}));
    // Both commands are used up by now. The end of the script is reported by the step after the
    // last command, and that step also sets the result code.
    EXPECT_TRUE(launcher_script_step(&s, &ops, model.get()));
    EXPECT_EQ(model->result_code, 2);
}

TEST_F(LauncherScriptTest, SeparatorsAndLimits) {
    launcher_script_load_text(&s, ";;;");
    // Separators with nothing between them make no commands. Such a script counts as absent, so a
    // step answers false and does not end the launcher as a used-up script would.
    EXPECT_FALSE(s.script_active);
    EXPECT_FALSE(launcher_script_step(&s, &ops, model.get()));
    std::string many;
    // The doubled separators would fill every other slot if empty pieces were stored. Seventy
    // texts against the limit of 64 shows that the surplus is dropped from the end.
    for (int i = 0; i < 70; i++) many += "text:" + std::to_string(i) + ";;";
    launcher_script_load_text(&s, many.c_str());
    EXPECT_EQ(s.count, 64);
    // More steps than commands, so the last few run past the end and must add no calls.
    for (int i = 0; i < 70; i++) launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(rec.calls.size(), 64u);
    EXPECT_EQ(rec.calls.back(), "text 63");
    // One command without a separator, far longer than a slot: it is cut to leave room for the
    // terminator and does not spill into a second command.
    launcher_script_load_text(&s, std::string(5000, 'x').c_str());
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(std::string(s.commands[0]).size(), size_t(LAUNCHER_SCRIPT_TEXT - 1));
}

TEST_F(LauncherScriptTest, WaitMakesStepsIdle) {
    launcher_script_load_text(&s, "wait:3;key:return");
    // This step reads the wait itself. The three in the loop are the idle ones, so the key is
    // pressed on the fifth step.
    launcher_script_step(&s, &ops, model.get());
    for (int i = 0; i < 3; i++) launcher_script_step(&s, &ops, model.get());
    EXPECT_TRUE(rec.calls.empty());
    launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"key return"}));
}

TEST_F(LauncherScriptTest, ParsedArgumentsAndRefusals) {
    // Thirteen commands, one step for each, refused ones included. Leaving no call behind are
    // button 32, axis 6, an axis without a value, a zero width, a click without numbers and the
    // unknown word.
    launcher_script_load_text(&s,
                              "padbutton:32;padbutton:0;padaxis:6,5;padaxis:1,-32768;padaxis:1;size:0x5;size:800x600;"
                              "click:10.5,20;click:x;key:nosuchkey;bogus;player:12;view:nowhere");
    for (int i = 0; i < 13; i++) launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"pad 0", "axis 1,-32768", "size 800x600", "click 10,20",
                                                   "key nosuchkey"}));
    // A player number that is too large is brought down to the last tab, 12 becoming 7, where the
    // out-of-range button and axis above were dropped. The unknown view name leaves the view as it
    // was.
    EXPECT_EQ(model->player_tab, 7);
    EXPECT_EQ(model->view, 0);
}

TEST_F(LauncherScriptTest, ModelFreeStepsLeaveOthersPending) {
    launcher_script_load_text(&s, "key:a;view:mods;quit");
    EXPECT_FALSE(launcher_script_run(&s, &ops, nullptr));
    EXPECT_FALSE(launcher_script_run(&s, &ops, nullptr));  // view: waits for a model
    // The index still points at the view command after a run without a model, so nothing is
    // skipped and the next run with a model carries it out.
    EXPECT_EQ(s.next, 1);
    EXPECT_FALSE(launcher_script_run(&s, &ops, model.get()));
    EXPECT_EQ(model->view, 4);
    // The quit command answers true in its own step, whereas a script that merely runs out needs
    // one step more.
    EXPECT_TRUE(launcher_script_run(&s, &ops, nullptr));  // quit runs model-free
}

TEST_F(LauncherScriptTest, WaitReadyStaysWhileAJobRuns) {
    launcher_script_load_text(&s, "wait-ready;text:x");
    model->job_running = true;
    launcher_script_step(&s, &ops, model.get());
    launcher_script_step(&s, &ops, model.get());
    // Two steps have passed and the index has not moved: the command is tried again on each step
    // while the job flag is set.
    EXPECT_EQ(s.next, 0);
    model->job_running = false;
    // The first step after the job passes the wait and the second types the text.
    launcher_script_step(&s, &ops, model.get());
    launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"text x"}));
}

TEST_F(LauncherScriptTest, CapturesAndRegisteredCommands) {
    launcher_script_load_text(&s, "player:1;capbtn:5;extra:7;caphk:19");
    // The command is registered after the script was loaded, so the prefix has to be looked up
    // when the step runs and not while the text is split.
    launcher_script_register("extra:", false,
                                         [](LauncherScript *, const LauncherScriptOps *, LauncherModel *m,
                                            const char *arg) {
                                             m->player_tab = std::atoi(arg);
                                             return LauncherScriptAnswer::done;
                                         });
    // A second registration under the same prefix, here with a null handler, is refused, and the
    // first handler still answers the third step below.
    EXPECT_FALSE(launcher_script_register("extra:", false, nullptr));
    launcher_script_step(&s, &ops, model.get());
    launcher_script_step(&s, &ops, model.get());
    EXPECT_TRUE(model->bindings.capture_active);
    EXPECT_EQ(model->bindings.capture_target, 5);
    // The button capture belongs to the player chosen by the step before it, so the order of the
    // two commands matters.
    EXPECT_EQ(model->bindings.current_player, 1);
    launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(model->player_tab, 7);
    launcher_script_step(&s, &ops, model.get());
    EXPECT_TRUE(model->bindings.hotkey_capture);
    EXPECT_EQ(model->bindings.hotkey_index, 19);
}

TEST_F(LauncherScriptTest, AFinishedModelStopsTheScript) {
    launcher_script_load_text(&s, "text:a");
    model->result_code = 1;
    // The result was set from elsewhere, so the step neither runs the command nor reports an end
    // of its own.
    EXPECT_FALSE(launcher_script_step(&s, &ops, model.get()));
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(LauncherScriptTest, NetplayViewDropsAPendingConnection) {
    launcher_script_load_text(&s, "view:netplay");
    // Set before the step, so that the false found afterwards can come from nothing but the change
    // of view.
    model->lobby.lobby_connect_requested = true;
    launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(model->view, 3);
    EXPECT_FALSE(model->lobby.lobby_connect_requested);
}

// A mod service with two packages whose content import records what it
// was asked; package 1 answers, any other index does not.
struct ImportSeen {
    std::string ids, resource;
    int calls = 0;
};
// Points at the running fixture's record. The service callback ignores its user pointer and writes
// here, so this has to stay set until the import job has ended.
ImportSeen *g_import_seen = nullptr;

// The service table and the host are members because the model is given pointers to them and a job
// may still use them after the test body returns.
struct ScriptImport : LauncherScriptTest {
    ModServiceTable mods{};
    LauncherHostConfig host{};
    ImportSeen seen;
    std::filesystem::path dir;
    // Replaces the base set-up without calling it, since the model is initialised here with a host
    // and a content path.
    void SetUp() override {
        g_import_seen = &seen;
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char t[] = "/tmp/qv_script_import_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        std::ofstream(dir / "game.cue") << "FILE \"game.bin\" BINARY\n";
        mods.package_info = [](void *, int index, ModPackageInfo *out) {
            *out = ModPackageInfo{};
            // The output was blanked first, so an unknown index leaves empty strings and not those
            // of an earlier call.
            if (index != 1) return 0;
            std::snprintf(out->id, sizeof out->id, "%s", "voices");
            std::snprintf(out->version, sizeof out->version, "%s", "1.2");
            return 1;
        };
        mods.prepare_content = [](void *, const char *id1, const char *id2, const char *id3, const char *resource,
                                  const char *, void (*)(void *, float, const char *), void *, char *, size_t) {
            g_import_seen->ids = std::string(id1) + "|" + id2 + "|" + id3;
            g_import_seen->resource = resource;
            g_import_seen->calls++;
            return 1;
        };
        host.platform_key = "psx";
        host.skip_path_files = 1;
        host.mod_service = &mods;
        launcher_model_init(model.get(), nullptr, &host, (dir / "game.cue").c_str());
        launcher_set_content(model.get(), (dir / "game.cue").c_str());
    }
    void TearDown() override {
        // A job left by the test is pumped until it ends, for at most 2000 turns of about a
        // millisecond. The record and the folder go after that, since the job may use both.
        for (int i = 0; i < 2000 && model->job_running; i++) {
            launcher_job_start_pending(model.get());
            launcher_job_finish(model.get());
            if (model->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(model->job_running);
        g_import_seen = nullptr;
        std::filesystem::remove_all(dir);
    }
};

TEST_F(ScriptImport, ImportsTheSelectedPackagesResource) {
    // A resource name of 96 characters, meant to be longer than the command accepts.
    const std::string long_name(96, 'n');
    launcher_script_load_text(&s, ("mod-select:0;resource-import:dub:/my/voices;mod-select:1;resource-import:nocolon;"
                                   "resource-import:" + long_name + ":/x;resource-import:dub:/my/voices")
                                      .c_str());
    // Five of the six commands: package 0 with an import, then package 1 with the two malformed
    // imports. The sixth is well formed and is left for the step after the checks.
    for (int i = 0; i < 5; i++) launcher_script_step(&s, &ops, model.get());
    EXPECT_EQ(model->mod_package_selected, 1);
    EXPECT_FALSE(model->job_running) << "package 0 does not answer; no colon or a long name does nothing";
    EXPECT_STREQ(model->mod_status, "");
    launcher_script_step(&s, &ops, model.get());
    // Stops the test here if no job began, since the checks below would then describe an import
    // that never ran.
    ASSERT_TRUE(model->job_running);
    for (int i = 0; i < 2000 && model->job_running; i++) {
        launcher_job_start_pending(model.get());
        launcher_job_finish(model.get());
        if (model->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen.calls, 1);
    // The id and version come from the selected package's info and the third part from the
    // command's text before the colon. The path is what follows that colon.
    EXPECT_EQ(seen.ids, "voices|1.2|dub");
    EXPECT_EQ(seen.resource, "/my/voices");
    EXPECT_STREQ(model->mod_status, "Content imported. Changes apply on PLAY.");
}

TEST_F(ScriptImport, NothingWithoutAService) {
    host.mod_service = nullptr;
    // SetUp has already given the model its host, so clearing the fixture's own configuration
    // would not be enough.
    model->host.mod_service = nullptr;
    launcher_script_load_text(&s, "mod-select:1;resource-import:dub:/my/voices");
    launcher_script_step(&s, &ops, model.get());
    launcher_script_step(&s, &ops, model.get());
    EXPECT_FALSE(model->job_running);
    EXPECT_EQ(seen.calls, 0);
}

TEST(LauncherBootTiming, SwitchesAndFirstMark) {
    struct {
        const char *primary, *fallback;
        // Each row gives the first variable, the second and the expected answer. A first variable
        // of 0 wins over a second of 1, an empty one does not switch the marks off, and a word
        // such as yes counts as on.
        bool on;
    } cases[] = {{"", "1", true}, {"0", "1", false}, {nullptr, "yes", true}, {nullptr, "0", false}, {"1", nullptr, true}};
    for (auto c : cases) {
        if (c.primary) setenv("PSX_LAUNCHER_BOOT_TIMING", c.primary, 1); else unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        if (c.fallback) setenv("QOB_BOOT_TIMING", c.fallback, 1); else unsetenv("QOB_BOOT_TIMING");
        // Resetting after the variables change makes the switch be read again and the clock start
        // anew, which is why the first mark shows 0.0 twice.
        boot_timing_reset();
        testing::internal::CaptureStderr();
        boot_timing_mark("vek:first");
        boot_timing_mark(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.on) {
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // test for the prefix. The null label of the second mark is printed as a question
            // mark.
            EXPECT_EQ(err.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  vek:first\n", 0), 0u) << err;
            EXPECT_NE(err.find("ms  ?\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // The environment belongs to the whole process, so the variables are removed before other
    // tests run.
    unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    unsetenv("QOB_BOOT_TIMING");
    boot_timing_reset();
}

}  // namespace
