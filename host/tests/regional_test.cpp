// The regional launch pre-pass: catalog rules, probes and remembered picks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/regional.h"
#include "base/sha256.h"

namespace fs = std::filesystem;

namespace {

struct Package {
    fs::path root;
    fs::path exe;
    Package() {
        static int n = 0;
        root = fs::temp_directory_path() / ("qv_regional_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        exe = root / "bin" / "quorvanix";
        std::ofstream(exe) << "x";
    }
    ~Package() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void catalog(const std::string &text) const { std::ofstream(root / "regional-launch.toml") << text; }
};

std::string profile(const std::string &id, const std::string &sha, int64_t size, const std::string &backend) {
    return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + std::to_string(size) +
           "\nbackend = \"" + backend + "\"\n";
}

const std::string kSha(64, 'a');

struct Outcome {
    int code;
    std::string out, err;
};

Outcome launch(const Package &p, std::vector<std::string> args) {
    args.insert(args.begin(), p.exe.string());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome o;
    o.code = host_regional_launch_as(p.exe, int(argv.size()), argv.data());
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(RegionalCatalog, RulesAndMessages) {
    struct Case {
        std::string text;
        const char *err;  // after "regional launcher: "; empty: accepted
    } cases[] = {
        {"profile = []\n", "Executable not declared in regional catalog"},
        {profile("SLES_1", std::string(63, 'a'), 5, "bin/quorvanix"), "Invalid regional identity"},
        {profile("SLES_1", kSha, 0, "bin/quorvanix"), "Invalid regional identity"},
        {profile("", kSha, 5, "bin/quorvanix"), "Invalid regional identity"},
        {profile("A", kSha, 5, "bin/quorvanix") + profile("B", kSha, 5, "./bin/quorvanix"), "Duplicate regional profile"},
        {profile("A", kSha, 5, "../quorvanix"), "Profile backend escapes package"},
        {profile("A", kSha, 5, "/usr/bin/quorvanix"), "Profile backend must be relative"},
        {profile("A", kSha, 5, "bin/other"), "Executable not declared in regional catalog"},
        {"disc_selection_locked = \"yes\"\n" + profile("A", kSha, 5, "bin/quorvanix"), ""},
        // Nesting deep enough to exhaust the stack of a recursive parser.
        {"x = " + std::string(200000, '[') + "\n", "regional-launch.toml is not valid TOML"},
    };
    for (const Case &c : cases) {
        Package p;
        p.catalog(c.text);
        Outcome o = launch(p, {});
        if (*c.err) {
            EXPECT_EQ(o.code, 1) << c.text;
            EXPECT_EQ(o.err.rfind(std::string("regional launcher: ") + c.err, 0), 0u) << o.err;
            EXPECT_EQ(o.err.back(), '\n');
        } else {
            EXPECT_EQ(o.code, -1) << c.text << o.err;
            EXPECT_FALSE(host_regional.disc_locked);
        }
    }
}

TEST(RegionalCatalog, SearchedOnlyThreeFoldersUp) {
    Package p;
    fs::path deep = p.root / "a" / "b" / "c" / "d";
    fs::create_directories(deep);
    p.catalog("profile = []\n");  // would fail if it were found
    Package q;
    q.exe = deep / "quorvanix";
    q.root = p.root;
    Outcome o = launch(q, {});
    q.root.clear();  // owned by p
    EXPECT_EQ(o.code, -1) << o.err;
}

TEST(RegionalLaunch, ProbesAndRememberedPicks) {
    Package p;
    p.catalog(profile("SLES_000.01", kSha, 5, "bin/quorvanix"));
    // A probe without any disc ends quietly with 1.
    Outcome o = launch(p, {"--regional-probe"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out + o.err, "");
    // No disc, no probe: start-up goes on.
    EXPECT_EQ(launch(p, {}).code, -1);
    // An unreadable record is ignored with a message.
    std::ofstream(p.root / "europe-selection.toml") << "disc = [";
    o = launch(p, {});
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.err, "Ignoring unreadable European selection record\n");
    // A remembered disc that matches nothing: go on; the same on --disc: 1.
    fs::path disc = p.root / "none.iso";
    std::ofstream(p.root / "europe-selection.toml") << "disc = \"" << disc.string() << "\"\n";
    o = launch(p, {});
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.err, "Unsupported European disc or missing backend\n");
    o = launch(p, {"--disc", disc.string()});
    EXPECT_EQ(o.code, 1);
}

TEST(RegionalLaunch, ForwardedArguments) {
    Package p;
    p.catalog(profile("SLES_000.01", kSha, 5, "bin/quorvanix"));
    launch(p, {"--headless", "--regional-ui-route-probe", "--game", "g.toml", "--disc"});
    EXPECT_EQ(host_regional.forward_args, (std::vector<std::string>{"--headless", "--regional-exec-probe", "--disc"}));
}

// A real disc of this build, matched by serial, payload size and digest.
TEST(RegionalLaunch, MatchingDiscIsProbedEnteredAndRemembered) {
    fs::path cue = QV_REGIONAL_DISC;
    fs::path bin = cue;
    bin.replace_extension(".bin");
    if (!fs::exists(cue) || !fs::exists(bin)) GTEST_SKIP() << "no guest content in this build";
    uint8_t digest[32];
    ASSERT_EQ(host_sha256_file(bin, digest), 0);
    char hex[65];
    host_sha256_hex(digest, hex);
    Package p;
    p.catalog(profile("PSX.EXE", std::string(hex, 64), int64_t(fs::file_size(bin)), "bin/quorvanix"));
    Outcome o = launch(p, {"--regional-probe", "--disc", cue.string()});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "regional profile=PSX.EXE backend=" + fs::weakly_canonical(p.exe).string() + "\n");
    EXPECT_FALSE(fs::exists(p.root / "europe-selection.toml"));
    o = launch(p, {"--regional-exec-probe", "--disc", cue.string()});
    EXPECT_EQ(o.out, "regional entered=PSX.EXE\n");
    // A plain start keeps the disc for this process and remembers it.
    o = launch(p, {"--disc", cue.string()});
    EXPECT_EQ(o.code, -1) << o.err;
    EXPECT_EQ(host_regional.disc, fs::absolute(cue).lexically_normal().string());
    std::ifstream rec(p.root / "europe-selection.toml");
    std::string text((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PSX.EXE"), std::string::npos) << text;
    // The remembered pick is used when no disc is given.
    host_regional.disc.clear();
    o = launch(p, {});
    EXPECT_EQ(o.code, -1) << o.err;
    EXPECT_EQ(host_regional.disc, fs::absolute(cue).lexically_normal().string());
}

}  // namespace
