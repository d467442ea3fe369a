// Commands over the core's execution state: the BIOS identity against the
// loaded ROM, the freeze check line, the modified-RAM page bitmaps and
// abort latch, the kernel-bless window and the VBlank counters, and the
// modified-RAM logs this core does not write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/diag/exec_diag.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/machine/timers.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "input/hooks.h"
#include "tools/debug_client/client.h"

namespace {

// The tests write known values straight into the core's globals, send a command line and compare
// the reply with those values. The fixture gives each of its tests a machine reset without a ROM,
// a zero frame counter and cleared interpreter counters, and does the same again afterwards. It
// does not clear the per-pc table, the diagnostic logs or the interrupt counters, so tests that
// touch these reset them on their own. The two tests outside the fixture cover the input focus
// stack and the same commands sent through a running server.
class ExecCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The active descriptor is a global that a test may overwrite, so it is copied before
        // anything else and written back in TearDown.
        saved = bios_active_descriptor;
        mem_reset_with_rom(nullptr, 0);
        host_frame_counter = 0;
        interp_runner_stats = InterpRunnerStats{};
        interp_abort_latch = InterpAbortLatch{};
    }
    void TearDown() override {
        bios_active_descriptor = saved;
        interp_runner_stats = InterpRunnerStats{};
        interp_abort_latch = InterpAbortLatch{};
        host_frame_counter = 0;
        mem_reset_with_rom(nullptr, 0);
    }
    BiosModuleDescriptor saved{};
};

TEST_F(ExecCommands, BiosInfoComparesTheLoadedRomWithTheImageRecord) {
    std::vector<uint8_t> rom(MEM_BIOS_SIZE, 0);
    const uint32_t words[] = {0x11111111u, 0x22222222u, 0xF0000000u};
    for (size_t i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) rom[i * 4 + size_t(b)] = uint8_t(words[i] >> (8 * b));
    mem_reset_with_rom(rom.data(), rom.size());
    // The sum is kept to 32 bits: the three words add up to 0x123333333, which wraps to
    // 0x23333333. The rest of the image is zero and adds nothing.
    const uint32_t sum = 0x11111111u + 0x22222222u + 0xF0000000u;
    ASSERT_EQ(bios_rom_word_sum(), sum);

    BiosModuleDescriptor d{};
    d.kbless_ram_lo = 0x500;
    d.kbless_ram_hi = 0x8A00;
    d.kbless_rom_off = 0x10000;
    d.shell_entry_phys = 0x30000;
    d.deliver_event_ret = 0;
    d.size = MEM_BIOS_SIZE;
    // The leading zero shows that the reply pads the checksum to eight digits, while the kbless
    // values are printed without padding.
    d.crc32 = 0x0ABCDEF1u;
    // The match member compares this recorded sum with the sum of the loaded ROM, so equal values
    // give 1.
    d.image_wordsum = sum;
    d.sha256 = "ab12";
    // The quotes inside the id must come out escaped, or the reply would not be valid JSON.
    d.image_id = "own \"bios\"";
    d.bundled = 1;
    bios_active_descriptor = d;
    std::string r = dispatch_reply("{\"cmd\":\"bios_info\",\"id\":4}");
    EXPECT_EQ(r,
              "{\"id\":4,\"ok\":true,\"image_id\":\"own \\\"bios\\\"\",\"sha256\":\"ab12\",\"crc32\":\"0ABCDEF1\","
              "\"size\":524288,\"bundled\":1,\"kbless_ram_lo\":\"0x500\",\"kbless_ram_hi\":\"0x8A00\","
              "\"kbless_rom_off\":\"0x10000\",\"shell_entry_phys\":\"0x30000\",\"deliver_event_ret\":\"0x0\","
              "\"image_wordsum\":\"23333333\",\"loaded_wordsum\":\"23333333\",\"match\":1}\n");

    // A changed ROM word no longer matches; no active image reads empty texts.
    rom[0] ^= 1;
    mem_reset_with_rom(rom.data(), rom.size());
    r = dispatch_reply("{\"cmd\":\"bios_info\"}");
    EXPECT_EQ(reply_member(r, "match"), "0");
    EXPECT_EQ(reply_member(r, "loaded_wordsum"), "\"23333332\"");
    bios_active_descriptor = BiosModuleDescriptor{};
    r = dispatch_reply("{\"cmd\":\"bios_info\"}");
    EXPECT_EQ(reply_member(r, "image_id"), "\"\"");
    EXPECT_EQ(reply_member(r, "match"), "0");
}

TEST_F(ExecCommands, FreezeCheckReportsTheCoreWordsInOneLine) {
    irq_stat = 0x5;
    irq_mask = 0x7FF;
    host_frame_counter = 1234;
    // The reply reports this value as current_func.
    cpu_dispatch_pc = 0x80012340u;
    last_store_pc = 0x80045670u;
    interp_runner_stats.aborts = 3;
    interp_runner_stats.pczero_count = 2;
    const struct {
        const char *args;
        const char *window;
    } cases[] = {{"", "256"}, {",\"window\":0", "1"}, {",\"window\":100000", "65536"}, {",\"window\":77", "77"}};
    for (const auto &c : cases) {
        // Each args text starts with its own comma, so an empty one still leaves a well-formed
        // request.
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"freeze_check\",\"id\":9") + c.args + "}");
        ASSERT_EQ(r.rfind("{\"id\":9,\"ok\":true,\"current_func\":\"0x80012340\",\"last_store_pc\":\"0x80045670\",", 0),
                  0u)
            << r;
        EXPECT_EQ(reply_member(r, "window"), c.window) << c.args;
        EXPECT_EQ(reply_member(r, "i_stat"), "\"0x00000005\"");
        EXPECT_EQ(reply_member(r, "i_mask"), "\"0x000007FF\"");
        EXPECT_EQ(reply_member(r, "frame_count"), "1234");
        EXPECT_EQ(reply_member(r, "dirty_ram_aborts"), "3");
        EXPECT_EQ(reply_member(r, "pczero_count"), "2");
        EXPECT_EQ(reply_member(r, "recent_total"), "0");
        // The request came by a direct call and not over a connection; the transport test at the
        // end sees 1 here.
        EXPECT_EQ(reply_member(r, "client_connected"), "0");
        // The last 12 characters are the empty hist list, the closing brace and the newline.
        EXPECT_EQ(r.substr(r.size() - 12), ",\"hist\":[]}\n") << r;
        // Every member of the line, in order, also those this core keeps
        // nothing for.
        size_t at = 0;
        for (const char *m : {"current_func", "total_checks", "sio_card_active", "i_mask", "async_rfe_resume_pc",
                              "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps",
                              "reach_async", "dirty_ram_blocks", "dirty_ram_guard_yields", "slice_fired",
                              "slice_irq_taken", "slice_block", "slice_first_pc", "slice_first_insn", "slice_committed",
                              "slice_istat", "slice_imask", "slice_sr", "slice_entry_deliverable", "fn_entry_total",
                              "sio_irq_total", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count",
                              "run_to", "client_connected", "window", "recent_func_min", "recent_func_max",
                              "recent_total", "pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc",
                              "pczero_async_rfe", "pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend",
                              "nestgate_escreason", "nestgate_iec", "hist"}) {
            // Each search starts where the previous member was found, so a member that moved ahead
            // of its neighbour counts as missing. The quotes and the colon keep a name from
            // matching inside a longer one.
            const size_t p = r.find("\"" + std::string(m) + "\":", at);
            ASSERT_NE(p, std::string::npos) << m << " missing or out of order in " << r;
            at = p;
        }
        EXPECT_LT(r.size(), 8192u);
    }
}

// The per-pc table of runs of uncompiled code, filtered by physical pc and
// with the first `skip` matches left out.
TEST_F(ExecCommands, DirtyRamStatsListTheRunnersPerPcTable) {
    static CpuContext ctx;
    cpu_context_reset(&ctx);
    // Register 29 is the stack pointer.
    ctx.gpr[29] = 0x801FF000u;
    // Two entries lie below physical 0x000B0000 and one exactly on it, which lets the filter case
    // show that its upper bound is exclusive.
    const uint32_t fns[3] = {0x800A0000u, 0x800A0100u, 0x800B0000u};
    for (uint32_t f : fns) {
        mem_write32(f, 0x24020003u);      // ADDIU v0, zero, 3
        mem_write32(f + 4, 0x00000008u);  // JR zero
        // This is the delay slot of the jump. It runs as well, which is why each entry counts 3
        // instructions.
        mem_write32(f + 8, 0);
        // The mask turns the KSEG0 address into a physical one, 0x800A0000 into 0x000A0000; the 12
        // bytes are the three instructions.
        mem_mark_dirty_range(f & 0x1FFFFFFFu, 12);
        ASSERT_EQ(cpu_run_uncompiled(&ctx, f, 0), 1);
    }
    struct Case {
        const char *args;
        const char *matching, *skipped, *emitted;
    } cases[] = {
        {"", "3", "0", "3"},
        {",\"lo\":\"0x000A0000\",\"hi\":\"0x000B0000\"", "2", "0", "2"},
        {",\"skip\":1", "3", "1", "2"},
        {",\"skip\":5", "3", "3", "0"},
    };
    // Emitted is matching less skipped. A skip beyond the matches is reported as the number really
    // left out, so skip 5 over 3 rows gives 3 skipped and 0 emitted.
    for (const Case &c : cases) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"dirty_ram_stats\"") + c.args + "}");
        EXPECT_EQ(reply_member(r, "per_pc_matching"), c.matching) << c.args;
        EXPECT_EQ(reply_member(r, "per_pc_skipped"), c.skipped) << c.args;
        EXPECT_EQ(reply_member(r, "per_pc_emitted"), c.emitted) << c.args;
    }
    const std::string all = dispatch_reply("{\"cmd\":\"dirty_ram_stats\"}");
    // The row shows the full address with its segment bits, although lo and hi are compared with
    // the physical one.
    EXPECT_NE(all.find("{\"pc\":\"0x800A0000\",\"hits\":1,\"insns\":3,\"entries\":1,"), std::string::npos) << all;
    // The fixture zeroes the counters but not the per-pc table, and the next test expects that
    // table to be empty.
    interp_runner_reset();
}

TEST_F(ExecCommands, DirtyRamStatsShowPagesAndTextChecks) {
    mem_mark_dirty_range(0x21000, 8);   // page 0x21: word 1, bit 1
    mem_mark_dirty_range(0x3000, 4);    // page 3: word 0, bit 3
    interp_runner_stats.aborts = 4;
    interp_runner_stats.guard_yields = 6;
    interp_runner_stats.native_handoffs = 8;
    // The skip of 5 meets an empty table, so the skipped count must stay 0 and not echo the
    // argument.
    const std::string r = dispatch_reply("{\"cmd\":\"dirty_ram_stats\",\"id\":2,\"skip\":5}");
    ASSERT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"blocks_run\":", 0), 0u) << r.substr(0, 200);
    // This member holds just the first word of the bitmap, so page 3 shows as 0x8 and page 0x21 is
    // not in it.
    EXPECT_EQ(reply_member(r, "dirty_bitmap"), "\"0x00000008\"");
    EXPECT_EQ(reply_member(r, "aborts"), "4");
    EXPECT_EQ(reply_member(r, "guard_yields"), "6");
    EXPECT_EQ(reply_member(r, "native_handoffs"), "8");
    EXPECT_EQ(reply_member(r, "per_pc_matching"), "0") << "nothing ran uncompiled";
    EXPECT_EQ(reply_member(r, "per_pc_skipped"), "0");
    EXPECT_EQ(reply_member(r, "per_pc_emitted"), "0");
    const std::string words = reply_member(r, "dirty_bitmap_words");
    // Page 0x21 is 33, one past the 32 pages of the first word, so it sets bit 1 of the second
    // word.
    EXPECT_EQ(words.rfind("[\"0x00000008\",\"0x00000002\",\"0x00000000\"", 0), 0u) << words.substr(0, 80);
    // One word per 32 pages of RAM.
    size_t count = 0;
    // Each word is printed with one 0x prefix, so counting the prefixes counts the words.
    for (size_t at = words.find("0x"); at != std::string::npos; at = words.find("0x", at + 1)) ++count;
    EXPECT_EQ(count, size_t(mem_dirty_page_words()));
    EXPECT_NE(r.find("\"text_modified_bitmap_words\":["), std::string::npos);
    EXPECT_NE(r.find(",\"per_pc\":[],\"per_pc_matching\":0,"), std::string::npos) << "nothing ran uncompiled: " << r;
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
}

TEST_F(ExecCommands, AbortLatchAndEmptyLogs) {
    // Earlier tests may have left blocks in the logs, and the replies below expect none.
    cpu_exec_diag_reset();
    interp_runner_stats.aborts = 2;
    // The instruction count comes after the last pc and the last instruction here but before them
    // in the reply. The numbers agree: the sixth instruction from 0x80100000 is at 0x80100014.
    interp_abort_latch = InterpAbortLatch{0x80100000u, 0x80020010u, 0x801FFF00u, 0x80100014u, 0x0000000Du, 6,
                                          "unsupported \"break\""};
    std::string r = dispatch_reply("{\"cmd\":\"dirty_ram_unsupported\",\"id\":3}");
    EXPECT_EQ(r,
              "{\"id\":3,\"ok\":true,\"aborts\":2,\"midblock\":1,\"entry\":\"0x80100000\",\"entry_ra\":\"0x80020010\","
              "\"entry_sp\":\"0x801FFF00\",\"entry_insns\":6,\"last_pc\":\"0x80100014\",\"last_insn\":\"0x0000000D\","
              "\"reason\":\"unsupported \\\"break\\\"\"}\n");

    const struct {
        const char *line, *reply;
    } cases[] = {
        {"{\"cmd\":\"dirty_block_log\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":1,\"target_lo\":\"0x80010000\"}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80010000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dirty_insn_log\",\"id\":1,\"pc_hi\":\"8001\",\"changed_only\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0x00008001\","
         "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n"},
    };
    // The filter bounds are echoed even with no entries. A bound left out becomes 0x00000000 or
    // 0xFFFFFFFF, and bounds are read as hex with or without the prefix, so "8001" gives
    // 0x00008001.
    for (const auto &c : cases) EXPECT_EQ(dispatch_reply(c.line), c.reply) << c.line;
}

// The block log answers the newest dirty-RAM block the interpreter ran,
// inside the target filter; its dump file holds that record.
TEST_F(ExecCommands, TheBlockLogHoldsTheNewestDirtyBlock) {
    cpu_exec_diag_reset();
    CpuContext c{};
    // Each register holds 0x100 plus its own number, so a wrong register in the record is easy to
    // spot: ra is register 31 and reads 0x11F, a0 is register 4 and reads 0x104.
    for (int i = 0; i < 32; i++) c.gpr[i] = 0x100u + uint32_t(i);
    host_frame_counter = 9;
    cpu_dirty_block_note(&c, 0x800A0000u);
    cpu_dirty_block_note(&c, 0x800B0000u);
    // The counter goes back to 0 before the query, so the 9 in the reply proves that the frame was
    // taken when the block was noted.
    host_frame_counter = 0;
    const std::string r = dispatch_reply("{\"cmd\":\"dirty_block_log\",\"id\":2}");
    // Both blocks count in total, but just the newest is kept: available is 1 and its seq is 1,
    // counted from 0.
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"total\":2,\"available\":1,\"target_lo\":\"0x00000000\","
                 "\"target_hi\":\"0xFFFFFFFF\",\"entries\":[{\"seq\":1,\"target\":\"0x800B0000\",\"ra\":\"0x0000011F\","
                 "\"a0\":\"0x00000104\",\"a1\":\"0x00000105\",\"a2\":\"0x00000106\",\"a3\":\"0x00000107\","
                 "\"sp\":\"0x0000011D\",\"t0\":\"0x00000108\",\"t1\":\"0x00000109\",\"t2\":\"0x0000010A\","
                 "\"frame\":9}],\"emitted\":1}\n");
    // The upper bound is exclusive, so a block at 0x800B0000 falls outside it. The filter empties
    // the entries and leaves total and available alone.
    const std::string outside = dispatch_reply("{\"cmd\":\"dirty_block_log\",\"target_hi\":\"0x800B0000\"}");
    EXPECT_NE(outside.find("\"total\":2,\"available\":1,"), std::string::npos) << outside;
    EXPECT_NE(outside.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << outside;
    EXPECT_NE(dispatch_reply("{\"cmd\":\"dirty_flow_log\"}").find("\"total\":0,"), std::string::npos)
        << "the flow log has no producer";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_dirty_block_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "blocks.json").string();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dirty_block_dump_file\",\"id\":3,\"path\":\"" + path + "\"}"),
              "{\"id\":3,\"ok\":true,\"file\":\"" + path + "\",\"entries\":1}\n");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The file is a bare list without the reply's envelope, and it puts sp after t2 where the
    // reply has it before t0.
    EXPECT_EQ(text.str(), "[{\"seq\":1,\"target\":\"0x800B0000\",\"ra\":\"0x0000011F\",\"a0\":\"0x00000104\","
                          "\"a1\":\"0x00000105\",\"a2\":\"0x00000106\",\"a3\":\"0x00000107\",\"t0\":\"0x00000108\","
                          "\"t1\":\"0x00000109\",\"t2\":\"0x0000010A\",\"sp\":\"0x0000011D\",\"frame\":9}]\n");
    std::filesystem::remove_all(dir);
    // The note made here would otherwise still be in the log for the next test.
    cpu_exec_diag_reset();
}

TEST_F(ExecCommands, LogDumpFilesHoldAnEmptyList) {
    cpu_exec_diag_reset();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_dirty_logs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const char *cmd : {"dirty_block_dump_file", "dirty_insn_dump_file"}) {
        const std::string path = (dir / (std::string(cmd) + ".json")).string();
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":5,\"path\":\"" + path + "\"}");
        // An empty log is no error: the file is still written and holds an empty list.
        EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"file\":\"" + path + "\",\"entries\":0}\n");
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "[]\n") << cmd;
        // The parent folder does not exist and the command does not create it, so opening the file
        // fails.
        const std::string bad = (dir / "missing" / "x.json").string();
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":6,\"path\":\"" + bad + "\"}"),
                  "{\"id\":6,\"ok\":false,\"error\":\"open failed\"}\n");
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ExecCommands, InterruptStatsNameEveryLine) {
    // The counters of deliveries and exits are not part of the fixture, so they are cleared here
    // before zeros are expected.
    nested_run_reset();
    host_frame_counter = 17;
    std::string r = dispatch_reply("{\"cmd\":\"irq_exc_stats\",\"id\":3}");
    // The sources are checked at both ends, vblank first and sw last, with the text in between
    // left open.
    EXPECT_NE(r.find(",\"frame\":17,\"deliveries\":0,\"exits\":0,\"exc_cycles\":0,\"src\":{\"vblank\":{\"n\":0,\"cyc\":0},"
                     "\"gpu\":"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"lightpen\":{\"n\":0,\"cyc\":0},\"sw\":{\"n\":0,\"cyc\":0}}}\n"), std::string::npos) << r;
    // A count of 0 and a frame range with its ends reversed both give an empty list and not an
    // error.
    for (const char *args : {"", ",\"count\":0", ",\"frame_lo\":5,\"frame_hi\":4"})
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"irqctx_ring\",\"id\":4") + args + "}"),
                  "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n")
            << args;
}

TEST_F(ExecCommands, KernelBlessAndVblankCounters) {
    std::string r = dispatch_reply("{\"cmd\":\"kernel_bless\",\"id\":7}");
    KernelBlessStats s{};
    // The expected numbers are read from the core after the command ran, so the comparison holds
    // only while the command itself changes none of them. Several members have other names in the
    // reply: rows is entries, blessed is clean and checks is verifies.
    mem_kernel_bless_stats(&s);
    EXPECT_EQ(r, "{\"id\":7,\"ok\":true,\"entries\":" + std::to_string(s.rows) + ",\"clean\":" +
                     std::to_string(s.blessed) + ",\"mismatch\":" + std::to_string(s.diverged_rows) +
                     ",\"native_hits\":" + std::to_string(s.hits) + ",\"verifies\":" + std::to_string(s.checks) +
                     ",\"invalidations\":" + std::to_string(s.invalidations) + ",\"patch_ranges\":" +
                     std::to_string(s.patch_ranges) + ",\"patch_skips\":" + std::to_string(s.patch_skips) + "}\n");

    // Both standards are set in turn, so the reply must follow the current setting and not a value
    // fixed at start.
    for (int pal : {0, 1}) {
        tmr_set_video_standard(pal);
        r = dispatch_reply("{\"cmd\":\"vblank_rate\",\"id\":8}");
        EXPECT_EQ(reply_member(r, "video_standard"), pal ? "\"PAL\"" : "\"NTSC\"");
        EXPECT_EQ(reply_member(r, "vblank_cycles"), std::to_string(pal ? TMR_PAL_FRAME_CYCLES : TMR_NTSC_FRAME_CYCLES));
        EXPECT_EQ(reply_member(r, "hblank_cycles"), std::to_string(pal ? TMR_PAL_LINE_CYCLES : TMR_NTSC_LINE_CYCLES));
        EXPECT_EQ(reply_member(r, "lines_per_frame"), std::to_string(pal ? TMR_PAL_LINES : TMR_NTSC_LINES));
        EXPECT_EQ(reply_member(r, "video_standard_changes"), std::to_string(tmr_video_standard_changes()));
    }
    // The video standard is global and the loop ends on PAL, so NTSC is put back.
    tmr_set_video_standard(0);
    const uint64_t saved_count = tmr_vblank_count;
    // An unusual count makes it plain which counter feeds cycle_paced_raise.
    tmr_vblank_count = 41;
    r = dispatch_reply("{\"cmd\":\"vblank_rate\"}");
    EXPECT_EQ(reply_member(r, "cycle_paced_raise"), "41");
    int32_t doff_min = 0, doff_max = 0;
    uint32_t doff_count = 0;
    // The offsets depend on what ran before, so they are read from the core and not written as
    // constants.
    irq_vblank_delivery_offsets(&doff_min, &doff_max, &doff_count);
    EXPECT_EQ(reply_member(r, "doff_min"), std::to_string(doff_min));
    EXPECT_EQ(reply_member(r, "doff_max"), std::to_string(doff_max));
    EXPECT_EQ(reply_member(r, "doff_cnt"), std::to_string(doff_count));
    // Only the presence of this member is checked.
    EXPECT_NE(r.find("\"delivered\":"), std::string::npos) << r;
    tmr_vblank_count = saved_count;
}

// A veto callback for the input focus: true refuses the push. The null test comes first because a
// std::string cannot be built from a null pointer.
bool refuse_debug(const char *owner) { return owner && std::string(owner) == "debug"; }

TEST(HostPause, PushesAndPopsTheDebugInputFocus) {
    while (input_focus_depth() > 0) input_focus_pop();
    // The rows run in order and share one focus stack, so each depth builds on the row before. A
    // value of 1 pushes and 0 pops; 5 or no value changes nothing and just reports the depth.
    const struct {
        const char *args, *reply;
    } cases[] = {
        {"\"on\":1", "{\"id\":2,\"ok\":true,\"depth\":1}\n"},
        {"\"on\":1", "{\"id\":2,\"ok\":true,\"depth\":2}\n"},
        {"\"on\":5", "{\"id\":2,\"ok\":true,\"depth\":2}\n"},
        {"\"on\":0", "{\"id\":2,\"ok\":true,\"depth\":1}\n"},
        {"", "{\"id\":2,\"ok\":true,\"depth\":1}\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"host_pause\",\"id\":2,") + c.args + "}"), c.reply) << c.args;
    // Two pushes and one pop leave one entry of the debug owner on top.
    EXPECT_STREQ(input_focus_top(), "debug");
    input_focus_set_veto(refuse_debug);
    // A refused push answers ok false and leaves the depth at 1.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"host_pause\",\"id\":3,\"on\":1}"), "{\"id\":3,\"ok\":false,\"depth\":1}\n");
    // The veto is global and would refuse later pushes by the same owner.
    input_focus_set_veto(nullptr);
    while (input_focus_depth() > 0) input_focus_pop();
}

TEST(ExecCommandsTransport, AnswerOverLoopback) {
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    {
        // The poller lives in its own block, so it is gone before the server is stopped below.
        PollThread poller;
        int id = 40;
        // None of the requests carries arguments; host_pause without a value leaves the focus
        // stack as it is.
        for (const char *name : {"bios_info", "freeze_check", "dirty_ram_stats", "dirty_ram_unsupported",
                                 "dirty_block_log", "dirty_flow_log", "dirty_insn_log", "kernel_bless",
                                 "vblank_rate", "turbo_loads", "turbo_audio_sink", "stack_profile", "present_ring",
                                 "scanline", "host_pause"}) {
            std::string reply, error;
            const std::string line = std::string("{\"cmd\":\"") + name + "\",\"id\":" + std::to_string(id) + "}";
            // The assertion stops the test at the first failed request, since the checks below
            // need a reply to read.
            ASSERT_TRUE(dbg_client_request(port, line, 10000, &reply, &error)) << name << error;
            // Each request has its own id, so a late answer to an earlier one would not match.
            EXPECT_EQ(reply.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":true", 0), 0u) << name << reply;
            EXPECT_EQ(reply.find("not available"), std::string::npos) << name;
            if (std::string(name) == "freeze_check") {
                // Over a real connection the server reports its client, unlike the direct call in
                // the freeze check test.
                EXPECT_EQ(reply_member(reply, "client_connected"), "1") << reply;
            }
            ++id;
        }
    }
    dbg_server_stop();
}

}  // namespace
