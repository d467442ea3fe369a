// The regional launch pre-pass: catalog rules, probes and remembered picks.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/disc_select.h"
#include "host/regional.h"
#include "base/sha256.h"

namespace fs = std::filesystem;

namespace {

// A throwaway package folder: the program sits in bin and the catalog one level above it. The
// destructor deletes whatever root names at that moment, so a test that points root elsewhere must
// settle who removes the folder.
struct Package {
    fs::path root;
    fs::path exe;
    Package() {
        static int n = 0;
        // The process id keeps test processes running side by side apart, and the counter keeps
        // packages within one process apart.
        root = fs::temp_directory_path() / ("qv_regional_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        exe = root / "bin" / "quorvanix";
        std::ofstream(exe) << "x";
    }
    ~Package() {
        // The error_code overload does not throw on a file system error; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next launch. A second call replaces the catalog.
    void catalog(const std::string &text) const { std::ofstream(root / "regional-launch.toml") << text; }
};

// Joining two results gives a catalog with two entries. The values go in unescaped, so an id must
// hold no quote or backslash.
std::string profile(const std::string &id, const std::string &sha, int64_t size, const std::string &backend) {
    return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + std::to_string(size) +
           "\nbackend = \"" + backend + "\"\n";
}

const std::string kSha(64, 'a');

// In code, -1 means start-up goes on, 0 a probe that found its profile, and 1 a refused catalog or
// disc, or a probe without a match.
struct Outcome {
    int code;
    std::string out, err;
};

Outcome launch(const Package &p, std::vector<std::string> args) {
    // The program path goes in before the pointers are gathered: a later insert could move the
    // strings and leave argv dangling.
    args.insert(args.begin(), p.exe.string());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome o;
    o.code = host_regional_launch_as(p.exe, int(argv.size()), argv.data());
    // Both captures must end here, since gtest allows one capture per stream at a time and the
    // next launch starts new ones.
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(RegionalCatalog, RulesAndMessages) {
    // Each faulty row breaks one rule. The duplicate row spells one backend in two ways,
    // "bin/quorvanix" and "./bin/quorvanix", so paths have to be compared after normalising.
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
    // A new package for each row, so that no catalog carries over.
    for (const Case &c : cases) {
        Package p;
        p.catalog(c.text);
        Outcome o = launch(p, {});
        if (*c.err) {
            EXPECT_EQ(o.code, 1) << c.text;
            EXPECT_EQ(o.err.rfind(std::string("regional launcher: ") + c.err, 0), 0u) << o.err;
            EXPECT_EQ(o.err.back(), '\n');
        } else {
            // The accepted row gives the lock as the string "yes", not a TOML boolean: the catalog
            // still loads and the lock stays off.
            EXPECT_EQ(o.code, -1) << c.text << o.err;
            EXPECT_FALSE(host_regional.disc_locked);
        }
    }
}

TEST(RegionalCatalog, SearchedOnlyThreeFoldersUp) {
    Package p;
    // Three steps up from d end at a; the catalog lies in the root, a fourth step away.
    fs::path deep = p.root / "a" / "b" / "c" / "d";
    fs::create_directories(deep);
    p.catalog("profile = []\n");  // would fail if it were found
    Package q;
    q.exe = deep / "quorvanix";
    // Deleted now, because once root is overwritten the destructor can no longer find this folder.
    fs::remove_all(q.root);  // q only borrows p's folder
    q.root = p.root;
    Outcome o = launch(q, {});
    // q is destroyed before p; with an empty root its destructor removes nothing.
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
    // This overwrites the broken record. The image it names is never created, so no profile can
    // match.
    std::ofstream(p.root / "europe-selection.toml") << "disc = \"" << disc.string() << "\"\n";
    o = launch(p, {});
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.err, "Unsupported European disc or missing backend\n");
    // The record still names the same path, so the explicit option alone turns -1 into 1.
    o = launch(p, {"--disc", disc.string()});
    EXPECT_EQ(o.code, 1);
}

TEST(RegionalLaunch, ForwardedArguments) {
    Package p;
    p.catalog(profile("SLES_000.01", kSha, 5, "bin/quorvanix"));
    launch(p, {"--headless", "--regional-ui-route-probe", "--game", "g.toml", "--disc"});
    // The route probe is handed on as the exec probe, "--game" is dropped together with its value,
    // and a last "--disc" with no value passes unchanged. The program path is not part of the
    // list.
    EXPECT_EQ(host_regional.forward_args, (std::vector<std::string>{"--headless", "--regional-exec-probe", "--disc"}));
}

// A disc image whose SYSTEM.CNF boots `boot`, made with genisoimage in the
// package's folder; empty when the tool is missing.
fs::path make_disc(const Package &p, const std::string &boot) {
    if (!fs::exists("/usr/bin/genisoimage")) return {};
    const fs::path tree = p.root / "disc_tree";
    fs::create_directories(tree);
    // For SLES_000.07 the line reads BOOT = cdrom:\SLES_000.07;1 and ends in CR LF.
    std::ofstream(tree / "SYSTEM.CNF") << "BOOT = cdrom:\\" << boot << ";1\r\n";
    std::ofstream(tree / boot) << "program";
    const fs::path out = p.root / "disc.iso";
    // Named copies, because argv needs writable character pointers that stay valid until the child
    // has been started.
    std::string o = out.string(), t = tree.string();
    char *argv[] = {const_cast<char *>("/usr/bin/genisoimage"), const_cast<char *>("-quiet"),
                    const_cast<char *>("-o"), o.data(), t.data(), nullptr};
    pid_t pid = 0;
    int status = -1;
    // The order matters: pid is valid only after a successful spawn, and the exit status means
    // something only after a normal exit.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return out;
}

// Gives 64 hex digits, or an empty string when the file cannot be hashed; callers check the length
// before they build a catalog from it.
std::string digest_of(const fs::path &file) {
    uint8_t digest[32];
    if (host_sha256_file(file, digest) != 0) return {};
    char hex[65];
    host_sha256_hex(digest, hex);
    return std::string(hex, 64);
}

// A disc matched by serial, payload size and digest.
TEST(RegionalLaunch, MatchingDiscIsProbedEnteredAndRemembered) {
    Package p;
    const fs::path disc = make_disc(p, "SLES_000.07");
    if (disc.empty()) GTEST_SKIP() << "genisoimage not installed";
    const std::string sha = digest_of(disc);
    ASSERT_EQ(sha.size(), 64u);
    // Size and digest come from the image just made. The id is the serial form of the boot name:
    // SLES_000.07 becomes SLES-00007.
    p.catalog(profile("SLES-00007", sha, int64_t(fs::file_size(disc)), "bin/quorvanix"));
    Outcome o = launch(p, {"--regional-probe", "--disc", disc.string()});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "regional profile=SLES-00007 backend=" + fs::weakly_canonical(p.exe).string() + "\n");
    // A probe only answers; it must leave no remembered pick behind.
    EXPECT_FALSE(fs::exists(p.root / "europe-selection.toml"));
    o = launch(p, {"--regional-exec-probe", "--disc", disc.string()});
    EXPECT_EQ(o.out, "regional entered=SLES-00007\n");
    // A plain start keeps the disc for this process and remembers it.
    o = launch(p, {"--disc", disc.string()});
    EXPECT_EQ(o.code, -1) << o.err;
    EXPECT_EQ(host_regional.disc, fs::absolute(disc).lexically_normal().string());
    std::ifstream rec(p.root / "europe-selection.toml");
    std::string text((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SLES-00007"), std::string::npos) << text;
    // The remembered pick is used when no disc is given.
    host_regional.disc.clear();
    o = launch(p, {});
    EXPECT_EQ(o.code, -1) << o.err;
    EXPECT_EQ(host_regional.disc, fs::absolute(disc).lexically_normal().string());
    // This state is global and would otherwise carry a disc path in a deleted folder into later
    // tests.
    host_regional = HostRegionalState{};
}

// The pre-pass and the launcher's disc check compare the catalog's id with
// the same reading of the disc: the serial, not the boot file's name.
TEST(RegionalLaunch, TheIdIsTheSerialTheDiscCheckReadsForEveryCaller) {
    Package p;
    const fs::path disc = make_disc(p, "SLES_000.07");
    if (disc.empty()) GTEST_SKIP() << "genisoimage not installed";
    const std::string sha = digest_of(disc);
    const int64_t size = int64_t(fs::file_size(disc));
    // Size and digest are right in every row, so the id alone decides. It is compared exactly: the
    // boot file's spelling and lower case both fail.
    const struct {
        const char *id;
        bool matches;
    } rows[] = {{"SLES-00007", true}, {"SLES_000.07", false}, {"sles-00007", false}, {"SLES-00008", false}};
    for (const auto &row : rows) {
        p.catalog(profile(row.id, sha, size, "bin/quorvanix"));
        // The launch comes first because it loads the catalog that the three lookups below search.
        Outcome o = launch(p, {"--regional-probe", "--disc", disc.string()});
        EXPECT_EQ(o.code, row.matches ? 0 : 1) << row.id << ": " << o.err;
        // Without this check, an empty catalog would make the rows that expect no match pass for
        // the wrong reason.
        ASSERT_EQ(host_regional.catalog.size(), 1u) << row.id;
        const HostRegionalProfile *m = disc_match_regional_profile(disc, true);
        EXPECT_EQ(m != nullptr, row.matches) << row.id;
        EXPECT_EQ(host_regional_profile_for(disc.string()), row.matches ? 0 : -1) << row.id;
        EXPECT_EQ(host_regional_route_disc(disc.string()), row.matches ? 0 : -1) << row.id;
    }
    host_regional = HostRegionalState{};
}

}  // namespace
