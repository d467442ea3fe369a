// Files the debug commands write stay inside the diagnostics folder and
// replace an earlier file whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/dispatch.h"
#include "debug/output_file.h"
#include "debug/tests/support.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DebugOutputFiles : public ::testing::Test {
protected:
    fs::path base, diag;
    std::string saved;
    void SetUp() override {
        base = fs::temp_directory_path() / ("qv_dbg_out_" + std::to_string(getpid()));
        fs::remove_all(base);
        diag = base / "diagnostics";
        fs::create_directories(base);
        saved = dbg_output_dir();
        dbg_output_dir_set(diag.string());
    }
    void TearDown() override {
        dbg_output_dir_set(saved);
        fs::remove_all(base);
    }
    std::string csv(const std::string &path) {
        return dispatch_reply("{\"cmd\":\"gcp_ring\",\"id\":4,\"path\":\"" + path + "\"}");
    }
};

TEST_F(DebugOutputFiles, ACsvTraceLandsInsideTheFolder) {
    EXPECT_EQ(csv("trace.csv").rfind("{\"id\":4,\"ok\":true,", 0), 0u);
    EXPECT_EQ(read_text(diag / "trace.csv").rfind("seq,cycle,frame,", 0), 0u);
    const std::string inside = (diag / "again.csv").string();
    EXPECT_EQ(csv(inside).rfind("{\"id\":4,\"ok\":true,", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(inside));
    // A second write replaces the file whole and leaves no staging file.
    std::ofstream(diag / "trace.csv") << "stale contents that are longer than the header line of the trace file\n";
    EXPECT_EQ(csv("trace.csv").rfind("{\"id\":4,\"ok\":true,", 0), 0u);
    EXPECT_EQ(read_text(diag / "trace.csv"), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(diag)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST_F(DebugOutputFiles, PathsOutsideTheFolderAreRefused) {
    fs::create_directories(diag);
    fs::create_directory_symlink(base, diag / "up");
    const std::string refused = "{\"id\":4,\"ok\":false,\"error\":\"path outside the diagnostics folder\"}\n";
    const std::string cases[] = {
        (base / "outside.csv").string(),                 // absolute, beside the folder
        "../outside.csv",                                // relative, climbing out
        "sub/../../outside.csv",                         // climbing out through a name
        (diag / ".." / "outside.csv").string(),          // absolute, climbing out
        "up/outside.csv",                                // through a link that leads out
        diag.string(),                                   // the folder itself
        "/",
    };
    for (const std::string &path : cases) EXPECT_EQ(csv(path), refused) << path;
    EXPECT_FALSE(fs::exists(base / "outside.csv"));
    // Other writers take the same way: a dump file and a folder of dumps.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dirty_block_dump_file\",\"id\":4,\"path\":\"../outside.csv\"}"), refused);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_dump\",\"id\":4,\"dir\":\"" + base.string() + "\"}"), refused);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"event_ring_dump\",\"id\":4,\"path\":\"/tmp/../" + (base / "e.json").string() + "\"}"),
              refused);
    EXPECT_FALSE(fs::exists(base / "e.json"));
}

TEST(DebugOutputFolder, DefaultsToDiagnosticsInTheWorkingFolder) {
    const std::string saved = dbg_output_dir();
    dbg_output_dir_set("");
    EXPECT_EQ(dbg_output_dir(), (fs::current_path() / "diagnostics").string());
    dbg_output_dir_set(saved);
}

}  // namespace
