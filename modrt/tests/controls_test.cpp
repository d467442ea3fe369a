// The in-game mod controls over a committed plan with a plugin of the
// test's own: live option changes reach its handler and are undone when it
// refuses, the menu's queue entries change and save the selection, the
// vsync rule names a feature once; and the content check's progress hook,
// media step and launch spans.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/span.h"
#include "modpkg/plugins.h"
#include "modrt/context.h"
#include "modrt/controls.h"
#include "modrt/service.h"
#include "modrt/tests/modrt_fixture.h"

namespace fs = std::filesystem;

namespace {

// One plugin per feature (a plugin belongs to one feature of a plan).
const char *const kPlugins[] = {"test.live-fx", "test.live-quiet", "test.live-solo"};

// Feature "fx" owns the plugin; "quiet" declares that it turns vsync off;
// "solo" is host-only.
const char *kPackage =
    "format_version = 11\nid = \"demo.live\"\nversion = \"1.0.0\"\nname = \"Live\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"fx\"\nname = \"Effects\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"quiet\"\nname = \"Quiet\"\ndefault_enabled = true\nvsync = \"off\"\n"
    "[[feature]]\nid = \"solo\"\nname = \"Solo\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"fx\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
    "default = 1\n"
    "[[plugin]]\nfeature = \"fx\"\nid = \"test.live-fx\"\n"
    "[[plugin]]\nfeature = \"quiet\"\nid = \"test.live-quiet\"\n"
    "[[plugin]]\nfeature = \"solo\"\nid = \"test.live-solo\"\nnetplay = \"host_only\"\n";

// Writes the demo.live package and a small disc file, registers one present plugin and one live
// option handler for each feature, then loads the mods and commits a plan, so a test body starts
// with fx, quiet and solo already in the committed plan. The order in SetUp matters: manifest,
// disc and plugins have to be in place before the load and the content check look at them.
class ModControls : public ModTestDir {
protected:
    std::vector<std::string> calls;  // "feature:option=value" per handler call
    // The handlers return this to the runtime: 1 accepts a change, 0 refuses it. The lambda
    // captures the fixture and reads the field when it is called, so a test can change the answer
    // between two calls without registering anything again.
    int answer = 1;
    void SetUp() override {
        ModTestDir::SetUp();
        modrt_write(dir / "mods/bundled/demo.live/1.0.0/manifest.toml", kPackage);
        modrt_write(dir / "disc.bin", "disc");
        for (const char *id : kPlugins) {
            // The registry and the handler map are shared with the runtime and outlive this
            // fixture, while the handlers hold a pointer to it. Whatever is entered here has to be
            // erased in TearDown, or a later call would write into a destroyed calls vector.
            pkg_plugin_registry()[id].present = true;
            mod_live_option_handlers()[id] = [this](const std::string &option, const std::string &value) {
                // The handler is given an option and a value but no feature, so it takes the
                // feature from the plugin context that is current during the call. Without a
                // context the record would begin with "?", which makes a comparison with
                // "fx:level=4" a check of the context too.
                const PlanPlugin *p = mod_current_plugin();
                calls.push_back((p ? p->feature_id : std::string("?")) + ":" + option + "=" + value);
                return answer;
            };
        }
        std::string error;
        // A failed ASSERT in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which is fine because erasing an id that is not in a map does nothing.
        ASSERT_TRUE(mod_startup_load(dir / "mods", "demo", 0x80010000, dir / "game.exe", &error)) << error;
        ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    }
    void TearDown() override {
        for (const char *id : kPlugins) {
            pkg_plugin_registry().erase(id);
            mod_live_option_handlers().erase(id);
        }
        // Tests install hooks whose lambdas capture their local variables by reference. Clearing
        // the hook here also covers a test that stopped early, so nothing calls into variables
        // that are gone.
        mod_set_progress_hook(nullptr);
        ModTestDir::TearDown();
    }
    std::string live(const std::string &feature, const std::string &option) {
        auto it = mod_live_option_values().find(mod_live_option_key("demo.live", feature, option));
        return it == mod_live_option_values().end() ? "<none>" : it->second;
    }
};

// Follows the option level from the plan's 1 to an accepted 4, through a refused 7 and an accepted
// 2, and back to 1 with a new commit. After each step the live map or the session value shows what
// was kept.
TEST_F(ModControls, ALiveChangeReachesThePluginOrLeavesNoTrace) {
    EXPECT_EQ(mod_plugin_active("demo.live", "fx"), 1);
    EXPECT_EQ(mod_live_option_set("demo.live", "fx", "level", "4"), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"fx:level=4"}) << "the handler runs as the feature's plugin";
    EXPECT_EQ(live("fx", "level"), "4");
    EXPECT_EQ(mod_session_option_value("demo.live", "fx", "level"), "4");
    EXPECT_EQ(mod_current_plugin(), nullptr) << "the context is put back";

    // Refused: the value it had before stays, and a new key is not kept.
    answer = 0;
    // The value 7 lies inside the manifest's range of 0 to 9, so the refusal comes from the
    // handler's answer and not from a range check.
    EXPECT_EQ(mod_live_option_set("demo.live", "fx", "level", "7"), 0);
    EXPECT_EQ(live("fx", "level"), "4");
    // There was no live value under this key before, so undoing the change means taking the entry
    // out again, not storing an empty text.
    EXPECT_EQ(mod_live_option_set("demo.live", "fx", "other", "1"), 0);
    EXPECT_EQ(live("fx", "other"), "<none>");

    // Not applicable: a feature without plugins, nulls.
    answer = 1;
    // With the answer back at 1, a result of 0 from these three calls cannot be a handler's
    // refusal.
    EXPECT_EQ(mod_live_option_set("demo.live", "nope", "level", "1"), 0);
    EXPECT_EQ(mod_live_option_set(nullptr, "fx", "level", "1"), 0);
    EXPECT_EQ(mod_live_option_set("demo.live", "fx", "level", nullptr), 0);

    // In a netplay session a host-only feature is refused outright.
    mod_set_netplay_session(true);
    // The result has three values: 1 for a change that was taken, 0 for one refused or not
    // applicable, and -1 for a host-only feature during a netplay session. The plugin of solo is
    // declared host_only and that of fx is not, so fx still changes in the same session.
    EXPECT_EQ(mod_live_option_set("demo.live", "solo", "level", "1"), -1);
    EXPECT_EQ(mod_live_option_set("demo.live", "fx", "level", "2"), 1);
    mod_set_netplay_session(false);
    // The session flag is off again by now: these queries answer from what the plugins declare, so
    // solo counts as host-only outside a session as well.
    EXPECT_EQ(mod_feature_plugins_host_only("demo.live", "solo"), 1);
    EXPECT_EQ(mod_feature_plugins_host_only("demo.live", "fx"), 0);
    // This query takes package and feature as one text joined by a slash and asks the opposite
    // question, so solo gives 0 and fx gives 1.
    EXPECT_EQ(mod_feature_not_host_only("demo.live/solo"), 0);
    EXPECT_EQ(mod_feature_not_host_only("demo.live/fx"), 1);

    // A new commit starts from the plan's values again.
    std::string error;
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    // The last accepted live value was 2. The commit dropped it, and the session value is the
    // manifest's default again.
    EXPECT_EQ(live("fx", "level"), "<none>");
    EXPECT_EQ(mod_session_option_value("demo.live", "fx", "level"), "1");
}

// A menu change names its option by one key, "feature/option", and passes through three places:
// the plugin's handler, the package manager's selection and the saved state.toml. The test looks
// at all three after a single call.
TEST_F(ModControls, MenuEntriesChangeSaveAndReachThePlugin) {
    EXPECT_EQ(mod_option_is_live("demo.live", "fx/level"), 1);
    EXPECT_EQ(mod_option_is_live("demo.live", "nope/level"), 0);
    EXPECT_EQ(mod_menu_apply("demo.live", "fx/level", "6", "6"), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"fx:level=6"});
    EXPECT_EQ(pkg_manager_option_value(mod_state().package_manager, "demo.live", "fx", "level"), "6");
    // No save is asked for between the change and this read, so applying a menu entry must have
    // written the file before it returned.
    const std::string saved = modrt_slurp(dir / "mods/state.toml");
    EXPECT_NE(saved.find("\"level\" = \"6\""), std::string::npos) << saved;

    // An empty value switches the feature named by the key.
    EXPECT_EQ(mod_menu_apply("demo.live", "quiet", "", "false"), 0);
    EXPECT_FALSE(pkg_manager_feature_enabled(mod_state().package_manager, "demo.live", "quiet"));
    // A value the option cannot take is refused with its line.
    testing::internal::CaptureStderr();
    // The option's maximum is 9, so 12 is out of range. The result is 0 just as for the feature
    // switch above, and the line on stderr is what tells a refusal apart.
    EXPECT_EQ(mod_menu_apply("demo.live", "fx/level", "12", "12"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: mod option demo.live/fx/level not changed: "), std::string::npos) << err;
    // The one recorded call is still level=6. The value 12 was stopped before it reached the
    // handler, and switching quiet off did not call a handler either.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(mod_menu_save_quick_mods(), 1);
    EXPECT_EQ(mod_menu_feature_enable(nullptr, "fx", 1), 0);
}

// The rule concerns the plugin whose callback is running. Outside a callback it prints nothing,
// for fx it prints one line however often it is checked, and for quiet, whose manifest declares
// vsync off, it stays silent.
TEST_F(ModControls, TheVsyncRuleNamesAnUndeclaredFeatureOnce) {
    const std::vector<PlanPlugin> &plugins = mod_state().committed_plan.plugins;
    ASSERT_EQ(plugins.size(), 3u);
    // These pointers lead into the committed plan's plugin vector, so they hold only until another
    // commit replaces it. No commit follows in this test.
    const PlanPlugin *fx = nullptr, *quiet = nullptr;
    for (const PlanPlugin &p : plugins) {
        if (p.feature_id == "fx") fx = &p;
        if (p.feature_id == "quiet") quiet = &p;
    }
    ASSERT_TRUE(fx && quiet);
    testing::internal::CaptureStdout();
    mod_vsync_check();  // no plugin runs: nothing
    // Three separate callbacks run the check, and the whole captured output is later compared with
    // a single line, so a repeated report would fail the test.
    for (int i = 0; i < 3; ++i) mod_run_callback(fx, nullptr, true, [] { mod_vsync_check(); });
    mod_run_callback(quiet, nullptr, true, [] {
        EXPECT_EQ(mod_callback_active(), 1);
        mod_vsync_check();
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "quorvanix: mod demo.live/fx forces vsync off but its manifest does not declare "
                             "[[feature]] vsync = \"off\"; the launcher can show that only from now on, not before "
                             "the first session\n";
    EXPECT_EQ(out, line);
    EXPECT_EQ(mod_callback_active(), 0);
    // The launcher's feature record says so from now on.
    ModServiceTable *t = mod_service_table();
    for (int i = 0; i < t->feature_count(t->user); ++i) {
        ModFeatureInfo info;
        ASSERT_EQ(t->feature_info(t->user, i, &info), 1);
        // The flag is 1 for quiet because of its manifest and 1 for fx because of the report made
        // above. Neither reason applies to solo.
        if (std::string(info.id) == "fx" || std::string(info.id) == "quiet") { EXPECT_EQ(info.vsync_off, 1u) << info.id; }
        if (std::string(info.id) == "solo") { EXPECT_EQ(info.vsync_off, 0u); }
    }
}

TEST_F(ModControls, ProgressHookCancelsTheCheckBeforeAnyIdentity) {
    ModRuntime &rt = mod_state();
    // The commit in SetUp has already passed over this disc, so both fields are emptied first.
    // Otherwise an old identity could not be told from one set by the canceled check.
    rt.disc_identity.clear();
    rt.disc_path.clear();
    std::vector<std::string> messages;
    mod_set_progress_hook([&](float, const std::string &m) {
        messages.push_back(m);
        // Returning false asks the check to stop. It stops at the first message, so the vector
        // holds one entry and the disc identity is still empty.
        return false;
    });
    std::string error;
    EXPECT_FALSE(mod_content_check(dir / "disc.bin", &error, true));
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(messages, std::vector<std::string>{"Checking selected content"});
    EXPECT_TRUE(rt.disc_identity.empty());
    // A hook that lets it through sees the end of the check too.
    messages.clear();
    mod_set_progress_hook([&](float, const std::string &m) {
        messages.push_back(m);
        return true;
    });
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    EXPECT_EQ(messages, (std::vector<std::string>{"Checking selected content", "Verifying prepared content",
                                                  "Content ready"}));
    // Without mods loaded the check never asks.
    messages.clear();
    // The hook from the step above is still installed, so an empty message list shows that the
    // check went through without calling it.
    rt.mods_loaded = 0;
    EXPECT_TRUE(mod_content_check(dir / "disc.bin", &error, true));
    EXPECT_TRUE(messages.empty());
}

// A check made through the service table must not be canceled by a progress hook that belongs to
// the calling thread, and that hook must be in place again afterwards. The second half reads the
// launch spans that the two table calls left behind.
TEST_F(ModControls, TheLaunchersContentCheckIsTimedAndIgnoresTheThreadsProgressDisplay) {
    // A display on the calling thread that would cancel any check.
    int asked = 0;
    mod_set_progress_hook([&](float, const std::string &) {
        ++asked;
        return false;
    });
    uint64_t before = 0;
    // With no buffer and a size of 0 the call just reports the running total of spans. Spans of
    // earlier tests are in that total too, so the difference between two readings is what belongs
    // to this test.
    host_span_snapshot(nullptr, 0, &before, nullptr);
    ModServiceTable *t = mod_service_table();
    const std::string disc = (dir / "disc.bin").string(), missing = (dir / "missing.bin").string();
    EXPECT_EQ(t->check_content(t->user, disc.c_str()), 1) << t->last_error(t->user);
    EXPECT_STREQ(t->last_error(t->user), "");
    // The good disc is checked first and the missing one second. This order leads to an empty
    // error text followed by a filled one, and to the span results "+" and "-" further down.
    EXPECT_EQ(t->check_content(t->user, missing.c_str()), 0);
    EXPECT_STRNE(t->last_error(t->user), "");
    EXPECT_EQ(asked, 0) << "the launcher's check reports no progress";
    // The thread's own display is back once the check is over.
    std::string error;
    EXPECT_FALSE(mod_content_check(dir / "disc.bin", &error, true));
    EXPECT_EQ(error, "Preparation canceled.");
    // The hook refuses at its first call, so a check that does use it raises the counter by
    // exactly one.
    EXPECT_EQ(asked, 1);
    mod_set_progress_hook(nullptr);

    uint64_t after = 0;
    host_span_snapshot(nullptr, 0, &after, nullptr);
    static host_span_record spans[kHostSpanRingSize];
    // The ring holds at most kHostSpanRingSize records, so more spans than that could be counted
    // but not read back.
    const size_t count = size_t(std::min<uint64_t>(after - before, kHostSpanRingSize));
    ASSERT_EQ(host_span_snapshot(spans, count, nullptr, nullptr), count);
    // Each launcher check is one outermost span holding the commit spans.
    std::vector<std::string> outer;
    for (size_t i = 0; i < count; ++i)
        if (spans[i].stage == HOST_STAGE_PROVIDER_COMMIT) {
            outer.push_back(std::string(host_span_stage_name(spans[i].stage)) + (spans[i].ok ? "+" : "-"));
            // A parent id of 0 marks a span with no other span around it.
            EXPECT_EQ(spans[i].parent_id, 0u);
        }
    EXPECT_EQ(outer, (std::vector<std::string>{"provider_commit+", "provider_commit-"}));
    size_t nested = 0;
    // Joins the commit spans to their launcher spans by comparing parent_id with scope_id. The
    // expected count is 2, one for the check that passed and one for the check that failed.
    for (size_t i = 0; i < count; ++i)
        if (spans[i].stage == HOST_STAGE_COMMIT)
            for (size_t j = 0; j < count; ++j)
                if (spans[j].stage == HOST_STAGE_PROVIDER_COMMIT && spans[i].parent_id == spans[j].scope_id) ++nested;
    EXPECT_EQ(nested, 2u) << "both checks' commit spans sit inside their launcher span";
}

// Spans are listed in the order in which they end, so the steps of a check come before the commit
// span that encloses them. The first check contributes four spans and the second eight.
TEST_F(ModControls, TheContentCheckTimesItsStepsAsNestedLaunchSpans) {
    uint64_t before = 0;
    host_span_snapshot(nullptr, 0, &before, nullptr);
    std::string error;
    ASSERT_TRUE(mod_content_check(dir / "missing.bin", &error, true) == false);
    ASSERT_TRUE(mod_content_check(dir / "disc.bin", &error, true)) << error;
    uint64_t after = 0;
    host_span_snapshot(nullptr, 0, &after, nullptr);
    static host_span_record spans[kHostSpanRingSize];
    const size_t count = size_t(std::min<uint64_t>(after - before, kHostSpanRingSize));
    ASSERT_EQ(host_span_snapshot(spans, count, nullptr, nullptr), count);
    // The failing check: its commit span is not ok, its disc hash failed.
    std::vector<std::string> names;
    const host_span_record *commit_ok = nullptr;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(std::string(host_span_stage_name(spans[i].stage)) + (spans[i].ok ? "+" : "-"));
        // Remembers the span of the commit that passed, whose scope id the seven steps before it
        // must name as their parent.
        if (spans[i].stage == HOST_STAGE_COMMIT && spans[i].ok) commit_ok = &spans[i];
    }
    const std::vector<std::string> want = {
        // the missing disc: fingerprinted twice, the second failure ends it
        "disc_hash-", "disc_hash-", "prepare_resources-", "commit-",
        // the disc in place
        "disc_hash+", "prepare_resources+", "resolve+", "overlay_verify+", "derived_disc+", "save_state+",
        "build_disc_index+", "commit+"};
    EXPECT_EQ(names, want);
    ASSERT_NE(commit_ok, nullptr);
    // With 12 spans this runs from index 4 to index 10, from disc_hash to build_disc_index. Index
    // 11 is the commit span itself and is left out.
    for (size_t i = count - 8; i < count - 1; ++i)
        EXPECT_EQ(spans[i].parent_id, commit_ok->scope_id) << names[i] << " runs inside the commit";
}

TEST_F(ModControls, ImportsGoBelowTheLocalDataFolder) {
    const char *old = std::getenv("LOCALAPPDATA");
    // A later setenv may invalidate the text that getenv returned, so it is copied at once. After
    // that, the old pointer only tells whether the variable was set.
    const std::string kept = old ? old : "";
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    EXPECT_EQ(mod_imports_dir(), dir / "local" / "quorvanix" / "imports");
    // An empty variable counts like a missing one here: the imports folder moves below the
    // system's temporary folder instead of becoming a relative path.
    setenv("LOCALAPPDATA", "", 1);
    EXPECT_EQ(mod_imports_dir(), fs::temp_directory_path() / "quorvanix" / "imports");
    // A variable that was not set is removed again and not left empty, so later code finds the
    // environment as it was.
    if (old) setenv("LOCALAPPDATA", kept.c_str(), 1);
    else unsetenv("LOCALAPPDATA");
}

}  // namespace

namespace {

// Echoes its argument, so the test can see what a null argument turns into: the output "first "
// shows that the command was handed an empty text.
int64_t first_cmd(const char *arg, char *out, int32_t size) {
    std::snprintf(out, size_t(size), "first %s", arg);
    return 1;
}
int64_t second_cmd(const char *arg, char *out, int32_t size) {
    // Writes to the end without a terminator of its own.
    std::memset(out, 'x', size_t(size));
    // The length plus 100 makes the result recognisable: "abc" gives 103, which also shows that
    // the command's own return value reaches the caller.
    return int64_t(std::strlen(arg)) + 100;
}

// Walks one name through its states: unknown, registered, registered again with another function,
// and forgotten. The buffer is checked along the way for what was written and for its terminator.
TEST(ModCommands, TheLastCommandOfANameRunsIntoATerminatedBuffer) {
    mod_cmd_forget_all();
    char out[16];
    std::memset(out, '?', sizeof out);
    EXPECT_EQ(mod_cmd_run("spawn", "x", out, 0), -1);
    EXPECT_EQ(out[0], '?') << "size 0 writes nothing";
    // Compares the low 32 bits of the 64-bit result, in which -1 reads as 0xFFFFFFFF. Unlike the
    // call with size 0, an unknown command with a real buffer leaves an empty text in it.
    EXPECT_EQ(uint32_t(mod_cmd_run("spawn", "x", out, sizeof out)), 0xFFFFFFFFu);
    EXPECT_STREQ(out, "");
    ASSERT_TRUE(mod_cmd_register("spawn", first_cmd));
    EXPECT_EQ(mod_cmd_run("spawn", nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "first ");
    EXPECT_EQ(mod_cmd_run(nullptr, "x", out, sizeof out), -1);
    ASSERT_TRUE(mod_cmd_register("spawn", second_cmd));
    EXPECT_EQ(mod_cmd_run("spawn", "abc", out, sizeof out), 103);
    // The command fills the whole size it is given with x, yet the text is 15 characters long in a
    // buffer of 16. The terminator therefore comes from the runtime and not from the command.
    EXPECT_EQ(std::strlen(out), sizeof out - 1);
    // Three registrations that must fail: a name of 72 characters, an empty name and a missing
    // function.
    EXPECT_FALSE(mod_cmd_register(std::string(72, 'n').c_str(), first_cmd));
    EXPECT_FALSE(mod_cmd_register("", first_cmd));
    EXPECT_FALSE(mod_cmd_register("x", nullptr));
    mod_cmd_forget_all();
    EXPECT_EQ(mod_cmd_run("spawn", "abc", out, sizeof out), -1);
}

}  // namespace
