// Disc, load and native overlay commands against the drive and the overlay
// cache's switches.
#include <gtest/gtest.h>

#include "media/cdrom/diag.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/crc32.h"
#include "core/bios/bios_backend.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/extra_memory.h"
#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/machine/irq.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/rings.h"
#include "debug/tests/support.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_exec.h"
#include "overlay/ovl_static.h"
#include "overlay/overlay_core.h"
#include "core/tests/kernel_call_tier.h"

namespace {

TEST(DiscCommands, RatesRosterAndMenuWithoutADisc) {
    cdrom_init(nullptr);
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":12}", "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":12}\n"},
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":2}", "{\"id\":2,\"ok\":true,\"instant_max_per_frame\":12}\n"},
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":3,\"n\":99999}",
         "{\"id\":3,\"ok\":true,\"instant_max_per_frame\":4096}\n"},
        {"{\"cmd\":\"disc_select\",\"id\":4,\"n\":2}",
         "{\"id\":4,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
        {"{\"cmd\":\"cd_reinsert\",\"id\":5}", "{\"id\":5,\"ok\":false,\"has_disc\":false}\n"},
        {"{\"cmd\":\"cd_overwrite\",\"id\":6}",
         "{\"id\":6,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
         "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n"},
        {"{\"cmd\":\"disc_tray_log\",\"id\":7}", "{\"id\":7,\"ok\":true,\"total\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"load_transitions\",\"id\":8}", "{\"id\":8,\"ok\":true,\"total\":0,\"edges\":[]}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    for (const char *op : {"open", "select", "insert", "bogus"})
        EXPECT_NE(dispatch_reply(std::string("{\"cmd\":\"runtime_menu\",\"op\":\"") + op + "\",\"n\":0}").find("\"ok\":false"),
                  std::string::npos)
            << op;
    for (const char *op : {"close", "status", "input", ""})
        EXPECT_NE(dispatch_reply(std::string("{\"cmd\":\"runtime_menu\",\"op\":\"") + op + "\"}").find("\"ok\":true,\"open\":false"),
                  std::string::npos)
            << op;
    EXPECT_NE(dispatch_reply("{\"cmd\":\"cdrom_bursts\"}").find("\"instant_max_per_frame\":4096"), std::string::npos);
}

// The drive's read-timing ring as the reads left it: the newest records,
// within the lba bounds, with their flags spelled out.
TEST(DiscCommands, TimingDumpListsTheHeldReadRecords) {
    const uint64_t first = cdrom_timing_record_open(100);
    const uint64_t second = cdrom_timing_record_open(200);
    cdrom_timing_flag(second, kCdTimingData | kCdTimingPended);
    const uint64_t third = cdrom_timing_record_open(300);
    cdrom_timing_stamp_armed(third);
    const std::string total = "\"total\":" + std::to_string(third + 1) + ",";
    std::string r = dispatch_reply("{\"cmd\":\"cdrom_timing_dump\",\"id\":1,\"tail\":3}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true," + total + "\"entries\":[{\"seq\":" + std::to_string(first) +
                          ",\"lba\":100,",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find(",{\"seq\":" + std::to_string(third) + ",\"lba\":300,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"irq_armed\":1,\"intc_seen\":0}]}"), std::string::npos) << r;
    r = dispatch_reply("{\"cmd\":\"cdrom_timing_dump\",\"id\":2,\"tail\":3,\"lba_lo\":150,\"lba_hi\":250}");
    EXPECT_NE(r.find("\"entries\":[{\"seq\":" + std::to_string(second) + ",\"lba\":200,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"data\":1,\"dma\":0,\"pended\":1,\"lost\":0,\"irq_armed\":0,\"intc_seen\":0}]}"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.find("\"lba\":100"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"lba\":300"), std::string::npos) << r;
    // A tail of 0 is raised to one record: the newest.
    r = dispatch_reply("{\"cmd\":\"cdrom_timing_dump\",\"id\":3,\"tail\":0}");
    EXPECT_NE(r.find("[{\"seq\":" + std::to_string(third) + ","), std::string::npos) << r;
}

TEST(DiscCommands, ReadLogListsChannelThreeTransfersWithinBounds) {
    const std::string all = dispatch_reply("{\"cmd\":\"cd_read_log\",\"id\":1}");
    EXPECT_EQ(all.rfind("{\"id\":1,\"ok\":true,\"total\":", 0), 0u) << all;
    EXPECT_NE(dispatch_reply("{\"cmd\":\"cd_read_log\",\"lba_lo\":100,\"lba_hi\":50}").find("\"entries\":[]}"),
              std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"cd_read_log\",\"tail\":0}").find("\"count\":0,"), std::string::npos);
}

TEST(OverlayCommands, SwitchesAndBlockList) {
    ovl_exec_reset();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_native_off\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"native_exec\":0}\n");
    EXPECT_EQ(ovl_native_exec_on(), 0);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_native_on\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"native_exec\":1}\n");
    EXPECT_EQ(ovl_native_exec_on(), 1);

    dispatch_reply("{\"cmd\":\"overlay_native_block\",\"clear\":1}");
    dispatch_reply("{\"cmd\":\"overlay_native_block\",\"addr\":\"0x80010000\"}");
    std::string r = dispatch_reply("{\"cmd\":\"overlay_native_block\",\"id\":3,\"addr\":\"00010000\"}");
    EXPECT_EQ(r, "{\"id\":3,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00010000\"]}\n");
    EXPECT_TRUE(ovl_native_blocked(0x00010000u));
    r = dispatch_reply("{\"cmd\":\"overlay_native_block\",\"id\":4,\"clear\":1,\"addr\":\"0x80020000\"}");
    EXPECT_EQ(r, "{\"id\":4,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00020000\"]}\n");
    EXPECT_FALSE(ovl_native_blocked(0x00010000u));

    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"id\":5,\"n\":0}",
         "{\"id\":5,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n"},
        {"{\"cmd\":\"overlay_irq_suppress_off\",\"id\":6}",
         "{\"id\":6,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n"},
        {"{\"cmd\":\"overlay_irq_suppress_on\",\"id\":7}", "{\"id\":7,\"ok\":true,\"irq_suppress\":1}\n"},
        {"{\"cmd\":\"overlay_diff_on\",\"id\":8}", "{\"id\":8,\"ok\":true,\"diff_mode\":1}\n"},
        {"{\"cmd\":\"overlay_diff_off\",\"id\":9}", "{\"id\":9,\"ok\":true,\"diff_mode\":0}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":10,\"mode\":\"fast\"}",
         "{\"id\":10,\"ok\":true,\"event_granularity\":\"normal\"}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":11,\"mode\":\"conservative\"}",
         "{\"id\":11,\"ok\":true,\"event_granularity\":\"conservative\"}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":12}",
         "{\"id\":12,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    // The granularity is stored in the guest clock: the last accepted mode
    // (conservative) holds after the request without a mode, and "normal"
    // clears it again.
    EXPECT_TRUE(cpu_event_step_conservative);
    EXPECT_EQ(ovl_event_granularity(), 1);
    dispatch_reply("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"normal\"}");
    EXPECT_FALSE(cpu_event_step_conservative);
    EXPECT_EQ(ovl_event_granularity(), 0);
    ovl_irq_suppress_set(0, 0);
    ovl_exec_reset();
    // One variant check that fails: the status's static group reads the
    // variant memo's counters.
    mem_reset_with_rom(nullptr, 0);
    static const OverlayRange ranges[] = {{0x80010000, 0x10}};
    overlay_variant_matches(ranges, 1, 0x12345678);
    const OvlVariantCounters v = ovl_variant_counters();
    const std::string status = dispatch_reply("{\"cmd\":\"overlay_loader_status\",\"id\":13}");
    EXPECT_EQ(status.rfind("{\"id\":13,\"ok\":true,\"active\":", 0), 0u) << status;
    EXPECT_EQ(reply_member(status, "static_rehashes"), std::to_string(v.rehashes)) << status;
    EXPECT_EQ(reply_member(status, "static_crc_misses"), std::to_string(v.misses));
    EXPECT_EQ(reply_member(status, "static_gen_fastpath"), std::to_string(v.fastpath));
    EXPECT_GE(v.misses, 1u);
    uint64_t checks = 0;
    cpu_static_overlay_counters(&checks, nullptr, nullptr, nullptr);
    EXPECT_EQ(reply_member(status, "static_checks"), std::to_string(checks));
    EXPECT_EQ(status.substr(status.size() - 2), "}\n") << "the group closes the reply";
    // Every member of the status, in its order.
    size_t at = 0;
    for (const char *member :
         {"active", "registered", "regions_checked", "last_crc", "file_found", "cache_dir", "game_id", "last_msg",
          "regions", "loads", "invalidations", "revalidations", "unregistered_funcs", "dispatch_native",
          "dispatch_interp_fallback", "stale_blocked", "last_write_pc", "last_write_addr", "last_write_size",
          "r0_valid", "r0_writes_since_invalid", "r0_fn_lo", "r0_fn_hi", "r0_crc_live", "reval_attempts",
          "reval_crc_miss", "last_reval_crc", "gen_fastpath", "range_links", "range_index_overflow",
          "lazy_manifests", "lazy_manifest_overflow", "candidate_overflow", "pair_aliases", "segment_alias_interp",
          "segment_native", "irq_need_defer", "irq_need_delivery", "irq_skip_none", "irq_skip_sr",
          "irq_skip_cooldown", "irq_skip_nested", "ci_skip_unit", "ci_skip_supp", "ci_skip_none", "ci_skip_sr",
          "ci_skip_deliv", "ci_enter", "call_unit_depth", "image_warm_loaded", "image_warm_pending", "static_checks",
          "static_hits", "static_variant_misses", "static_address_misses", "static_rehashes", "static_crc_misses",
          "static_gen_fastpath"}) {
        const size_t found = status.find("\"" + std::string(member) + "\":", at);
        ASSERT_NE(found, std::string::npos) << member << " missing or out of order: " << status;
        at = found;
    }
    const OvlExecStats e = ovl_exec_stats();
    EXPECT_EQ(reply_member(status, "ci_skip_supp"), std::to_string(e.irq_suppressed));
    EXPECT_EQ(reply_member(status, "ci_enter"), std::to_string(e.irq_delivered));
    EXPECT_EQ(reply_member(status, "segment_native"), std::to_string(e.segment_native));
    EXPECT_EQ(reply_member(status, "segment_alias_interp"), std::to_string(e.segment_fallback));
    const OvlLoaderStats ls = ovl_loader_stats();
    EXPECT_EQ(reply_member(status, "range_links"), std::to_string(ls.page_links));
    EXPECT_EQ(reply_member(status, "lazy_manifest_overflow"), std::to_string(ls.manifest_overflow));
    const std::string ac = dispatch_reply("{\"cmd\":\"autocompile_status\",\"id\":14}");
    EXPECT_NE(ac.find("\"compile\":{"), std::string::npos) << ac;
}

struct FakeStaticEntry {
    uint32_t pc, variants;
    uint64_t hits;
};
const FakeStaticEntry fake_static[] = {
    {0x80100000, 1, 5}, {0x80100100, 2, 9}, {0x80100200, 3, 5}, {0x80180000, 1, 0}, {0x80200000, 2, 9},
};

TEST(OverlayCommands, StaticEntriesSumTheTableAndListTheMostHitEntries) {
    ovl_static_entry_source = OvlStaticEntrySource{
        [] { return uint32_t(sizeof fake_static / sizeof fake_static[0]); },
        [](uint32_t i, uint32_t *pc, uint32_t *variants, uint64_t *hits) {
            if (i >= sizeof fake_static / sizeof fake_static[0]) return false;
            *pc = fake_static[i].pc;
            *variants = fake_static[i].variants;
            *hits = fake_static[i].hits;
            return true;
        }};
    const std::string all = "{\"addr\":\"0x80100100\",\"variants\":2,\"hits\":9},"
                            "{\"addr\":\"0x80200000\",\"variants\":2,\"hits\":9},"
                            "{\"addr\":\"0x80100000\",\"variants\":1,\"hits\":5},"
                            "{\"addr\":\"0x80100200\",\"variants\":3,\"hits\":5},"
                            "{\"addr\":\"0x80180000\",\"variants\":1,\"hits\":0}";
    const std::string totals = "\"entries\":5,\"total_hits\":28,";
    struct Case {
        std::string args, reply;
    } cases[] = {
        // Most hits first; equal counts keep the table's order.
        {"", totals + "\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\",\"range_entries\":5,"
             "\"range_variants\":9,\"range_hits\":28,\"range_hit_entries\":4,\"top\":[" + all + "]}"},
        {",\"limit\":2", totals + "\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\",\"range_entries\":5,"
             "\"range_variants\":9,\"range_hits\":28,\"range_hit_entries\":4,\"top\":[" +
             all.substr(0, all.find(",{\"addr\":\"0x80100000\"")) + "]}"},
        // No list, full totals.
        {",\"limit\":0", totals + "\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\",\"range_entries\":5,"
             "\"range_variants\":9,\"range_hits\":28,\"range_hit_entries\":4,\"top\":[]}"},
        {",\"limit\":-4", totals + "\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\",\"range_entries\":5,"
             "\"range_variants\":9,\"range_hits\":28,\"range_hit_entries\":4,\"top\":[]}"},
        // Bounds are made physical; the range is [lo, hi).
        {",\"addr_lo\":\"0x80100100\",\"addr_hi\":\"A0180001\"",
         totals + "\"range_lo\":\"0x00100100\",\"range_hi\":\"0x00180001\",\"range_entries\":3,"
             "\"range_variants\":6,\"range_hits\":14,\"range_hit_entries\":2,\"top\":["
             "{\"addr\":\"0x80100100\",\"variants\":2,\"hits\":9},"
             "{\"addr\":\"0x80100200\",\"variants\":3,\"hits\":5},"
             "{\"addr\":\"0x80180000\",\"variants\":1,\"hits\":0}]}"},
        {",\"addr_lo\":\"0x00180000\",\"addr_hi\":\"0x00180000\"",
         totals + "\"range_lo\":\"0x00180000\",\"range_hi\":\"0x00180000\",\"range_entries\":0,"
             "\"range_variants\":0,\"range_hits\":0,\"range_hit_entries\":0,\"top\":[]}"},
    };
    for (const Case &c : cases) {
        const std::string reply = dispatch_reply("{\"cmd\":\"overlay_static_entries\",\"id\":3" + c.args + "}");
        EXPECT_EQ(reply, "{\"id\":3,\"ok\":true," + c.reply + "\n") << c.args;
    }
    // Without a game module there is nothing to list.
    ovl_static_entry_source = OvlStaticEntrySource{nullptr, nullptr};
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_static_entries\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"entries\":0,\"total_hits\":0,\"range_lo\":\"0x00000000\","
              "\"range_hi\":\"0x20000000\",\"range_entries\":0,\"range_variants\":0,\"range_hits\":0,"
              "\"range_hit_entries\":0,\"top\":[]}\n");
}

TEST(OverlayCommands, DumpWritesEachRunOfRewrittenPages) {
    mem_reset_with_rom(nullptr, 0);
    // The rewritten-page record is the code-page tracker's: a test before
    // this one in the binary may have left pages marked there.
    code_pages_reset();
    const auto dir = std::filesystem::temp_directory_path() / ("qv_dbg_ovl_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const std::string empty = dispatch_reply("{\"cmd\":\"overlay_dump\",\"id\":1,\"lo\":\"0x98000\",\"dir\":\"" + dir.string() + "\"}");
    // A RAM reset leaves no page dirty: nothing is written.
    EXPECT_EQ(empty, "{\"id\":1,\"ok\":true,\"regions\":[]}\n");
    for (uint32_t i = 0; i < 8192; ++i) mem_ram[0x100000 + i] = uint8_t(i * 7);
    mem_mark_dirty_range(0x100000, 8192);
    const std::string r = dispatch_reply("{\"cmd\":\"overlay_dump\",\"id\":2,\"lo\":\"0x98000\",\"dir\":\"" + dir.string() + "\"}");
    const uint32_t crc = host_crc32(mem_ram + 0x100000, 8192);
    char expect[160];
    std::snprintf(expect, sizeof expect, "{\"addr\":\"0x00100000\",\"size\":8192,\"crc32\":\"0x%08X\",\"file\":\"%08X.bin\"}",
                  crc, crc);
    EXPECT_NE(r.find(expect), std::string::npos) << r;
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    EXPECT_EQ(std::filesystem::file_size(dir / name), 8192u);
    // A start past the end of RAM lists nothing.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"overlay_dump\",\"lo\":\"0x900000\",\"dir\":\"" + dir.string() + "\"}").find("\"regions\":[]"),
              std::string::npos);
    std::filesystem::remove_all(dir);
    mem_reset_with_rom(nullptr, 0);
}

TEST(BiosCommands, KernelCallsBackendAndMovieDecoder) {
    const std::string counts = dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":\"0xB0\"}");
    EXPECT_EQ(counts.rfind("{\"id\":1,\"ok\":true,\"total\":", 0), 0u) << counts;
    EXPECT_NE(counts.find("\"counts\":["), std::string::npos);
    EXPECT_EQ(counts.find("\"table\":\"0x000000A0\""), std::string::npos) << counts;
    const std::string tail = dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":2,\"tail\":5}");
    EXPECT_NE(tail.find("\"entries\":["), std::string::npos) << tail;
    const std::string hle = dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":3}");
    EXPECT_EQ(hle.rfind("{\"id\":3,\"ok\":true,\"backend\":\"", 0), 0u) << hle;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":4,\"tail\":20000}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"start\":0,\"entries\":[],\"truncated\":0}\n");
    mdec_trace_reset();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"mdec_trace\",\"id\":5,\"count\":0}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}\n");
    const std::string fmv = dispatch_reply("{\"cmd\":\"fmv_state\",\"id\":6}");
    EXPECT_EQ(fmv.rfind("{\"id\":6,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,\"fmv_skip_no_xa_hold\":0,"
                        "\"fmv_skip_total_table\":\"0x00000000\",\"fmv_skip_movie_id\":\"0x00000000\",\"mdec_decode_count\":",
                        0),
              0u)
        << fmv;
    size_t at = 0;
    for (const char *member : {"mdec_decode_count", "mdec_decode_macroblocks", "mdec_dma_out_words", "xa_stream_active",
                               "cd_dataready_fires", "cd_irq_delivered", "pad1"}) {
        const size_t found = fmv.find("\"" + std::string(member) + "\":", at);
        ASSERT_NE(found, std::string::npos) << member << " missing or out of order: " << fmv;
        at = found;
    }
    EXPECT_EQ(fmv.substr(fmv.size() - 3), "\"}\n") << "pad1 ends it: " << fmv;
    EXPECT_NE(fmv.find("\"mdec_decode_count\":" + std::to_string(mdec_decode_count()) + ","), std::string::npos);
    EXPECT_NE(fmv.find("\"cd_irq_delivered\":" + std::to_string(irq_cdrom_deliveries()) + ","), std::string::npos);
    // The host's movie auto-skip setting is what the reply says.
    dbg_host_hooks.auto_skip_fmv = [] { return 1; };
    EXPECT_NE(dispatch_reply("{\"cmd\":\"fmv_state\"}").find("\"auto_skip_fmv\":1,"), std::string::npos);
    dbg_host_hooks.auto_skip_fmv = nullptr;
}

// The tail of kernel calls is bounded by what the backend's ring still
// holds and by the 2 MiB reply: after more calls than it keeps, a larger
// tail lists the newest records that fit, oldest first and none older than
// the ring holds, and "tail" says how many are listed.
TEST(BiosCommands, KernelCallTailStopsAtTheRecordsHeld) {
    ASSERT_TRUE(kernel_call_tier_start());
    CpuContext ctx{};
    const uint64_t calls = BIOS_KCALL_RING_RECORDS + 100;
    for (uint64_t k = 0; k < calls; ++k) {
        ctx.gpr[9] = uint32_t(k & 0x7F);
        dispatch_kernel_tier_cb(&ctx, 0xB0);
    }
    bios_tier_apply(0, 0);
    const uint64_t oldest = calls - BIOS_KCALL_RING_RECORDS;
    const std::string all = dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":1,\"tail\":20000}");
    EXPECT_LT(all.size(), size_t(0x200000)) << "a reply stays below 2 MiB";
    const std::string head = "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(calls) + ",\"tail\":";
    ASSERT_EQ(all.rfind(head, 0), 0u) << all.substr(0, 200);
    const uint64_t listed = std::stoull(all.substr(head.size()));
    size_t entries = 0;
    for (size_t at = all.find("{\"seq\":"); at != std::string::npos; at = all.find("{\"seq\":", at + 1)) entries++;
    EXPECT_EQ(entries, listed) << "\"tail\" counts the entries listed";
    EXPECT_GT(listed, 0u);
    EXPECT_LE(listed, uint64_t(BIOS_KCALL_RING_RECORDS));
    const uint64_t first = calls - listed;
    EXPECT_GE(first, oldest);
    EXPECT_NE(all.find("\"entries\":[{\"seq\":" + std::to_string(first) + ","), std::string::npos)
        << all.substr(0, 200);
    EXPECT_NE(all.find("{\"seq\":" + std::to_string(calls - 1) + ","), std::string::npos)
        << "the newest call is listed";
    EXPECT_EQ(all.find("{\"seq\":" + std::to_string(first - 1) + ","), std::string::npos);
    // A tail inside the ring is taken whole, newest last.
    const std::string few = dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":2,\"tail\":3}");
    EXPECT_EQ(few.rfind("{\"id\":2,\"ok\":true,\"total\":" + std::to_string(calls) + ",\"tail\":3,\"entries\":[{\"seq\":" +
                            std::to_string(calls - 3) + ",",
                        0),
              0u)
        << few.substr(0, 200);
    EXPECT_NE(few.find("{\"seq\":" + std::to_string(calls - 1) + ","), std::string::npos);
    bios_backend_registry_reset();
}

// Kernel calls made through the vectors: the counts per table and index in
// the count table's order, and the newest records with every member.
TEST(BiosCommands, KernelCallCountsAndRecordsOfTheVectors) {
    ASSERT_TRUE(kernel_call_tier_start());
    CpuContext ctx{};
    ctx.gpr[9] = 0x17;
    dispatch_kernel_tier_cb(&ctx, 0xB0);
    dispatch_kernel_tier_cb(&ctx, 0xB0);
    ctx.gpr[9] = 0x44;
    ctx.gpr[4] = 0x1234;
    dispatch_kernel_tier_cb(&ctx, 0xA0);
    bios_tier_apply(0, 0);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\",\"index\":68,"
              "\"count\":1},{\"table\":\"0x000000B0\",\"index\":23,\"count\":2}]}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":2,\"table\":\"0xB0\"}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000B0\",\"index\":23,"
              "\"count\":2}]}\n");
    const std::string tail = dispatch_reply("{\"cmd\":\"bioscall_dump\",\"id\":3,\"tail\":1}");
    EXPECT_EQ(tail.rfind("{\"id\":3,\"ok\":true,\"total\":3,\"tail\":1,\"entries\":[{\"seq\":2,\"table\":\"0x000000A0\","
                         "\"index\":68,\"func\":\"0x00000000\",\"a0\":\"0x00001234\",",
                         0),
              0u)
        << tail;
    bios_backend_registry_reset();
}

// The guest's TTY bytes come as lower-case hexadecimal, the newest "tail"
// of them (4096 by default, 0 for none, at most 65536).
TEST(BiosCommands, GuestTtyDumpGivesTheNewestBytesAsHex) {
    uint64_t before = 0;
    bios_tty_ring_copy(nullptr, 0, &before);
    bios_tty_ring_append("Hi\n\xC3", 4);
    const std::string total = std::to_string(before + 4);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"guest_tty_dump\",\"id\":1,\"tail\":3}"),
              "{\"id\":1,\"ok\":true,\"total\":" + total + ",\"tail\":3,\"hex\":\"690ac3\"}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":0}"),
              "{\"id\":2,\"ok\":true,\"total\":" + total + ",\"tail\":0,\"hex\":\"\"}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"guest_tty_dump\",\"id\":3,\"tail\":-4}"),
              "{\"id\":3,\"ok\":true,\"total\":" + total + ",\"tail\":0,\"hex\":\"\"}\n");
    const std::string whole = dispatch_reply("{\"cmd\":\"guest_tty_dump\",\"id\":4}");
    const uint64_t held = before + 4 < 4096 ? before + 4 : 4096;
    EXPECT_EQ(reply_member(whole, "tail"), std::to_string(held)) << whole;
    EXPECT_NE(whole.find("48690ac3\"}"), std::string::npos) << whole;
    const std::string most = dispatch_reply("{\"cmd\":\"guest_tty_dump\",\"id\":5,\"tail\":100000}");
    const uint64_t cap = before + 4 < 65536 ? before + 4 : 65536;
    EXPECT_EQ(reply_member(most, "tail"), std::to_string(cap));
}

// A summary lists the addresses counted since the previous one, most first,
// and leaves the table holding the counts of the records the ring keeps;
// a tail lists the newest records.
TEST(DispatchCommands, UnknownDispatchSummaryCountsSinceTheLastAndRebuildsFromTheRing) {
    dbg_rings_reset();
    dbg_unknown_dispatch_record(0x80030000, 0x30000, 0x80010008, 1, 2);
    dbg_unknown_dispatch_record(0x80040000, 0x40000, 0x80010010, 3, 4);
    dbg_unknown_dispatch_record(0xA0040000, 0x40000, 0x80010018, 5, 6);
    dbg_unknown_dispatch_record(0, 0, 0x80010020, 7, 8);
    dbg_unknown_dispatch_record(0, 0, 0x80010028, 9, 10);
    dbg_unknown_dispatch_record(0, 0, 0x80010030, 11, 12);
    const char *summary =
        "{\"id\":1,\"ok\":true,\"total\":6,\"unique\":3,\"summary\":[{\"phys\":\"0x00000000\",\"count\":3},"
        "{\"phys\":\"0x00040000\",\"count\":2},{\"phys\":\"0x00030000\",\"count\":1}]}\n";
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"unknown_dispatch_log\",\"id\":1}"), summary);
    // Rebuilt from the six records the ring holds: the same counts again.
    const std::string again = dispatch_reply("{\"cmd\":\"unknown_dispatch_log\",\"id\":1,\"tail\":0}");
    EXPECT_EQ(again, summary);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"unknown_dispatch_log\",\"id\":2,\"tail\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":6,\"unique\":3,\"tail\":2,\"entries\":["
              "{\"seq\":4,\"addr\":\"0x00000000\",\"phys\":\"0x00000000\",\"ra\":\"0x80010028\",\"a0\":\"0x00000009\","
              "\"a1\":\"0x0000000A\",\"frame\":" + std::to_string(uint32_t(host_frame_counter)) + "},"
              "{\"seq\":5,\"addr\":\"0x00000000\",\"phys\":\"0x00000000\",\"ra\":\"0x80010030\",\"a0\":\"0x0000000B\","
              "\"a1\":\"0x0000000C\",\"frame\":" + std::to_string(uint32_t(host_frame_counter)) + "}]}\n");
    dbg_rings_reset();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"unknown_dispatch_log\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"unique\":0,\"summary\":[]}\n");
}

TEST(DispatchCommands, FilterStateAndMissRing) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"fn_filter\",\"id\":1,\"lo\":\"0x80010000\",\"hi\":\"80020000\"}",
         "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n"},
        // Only "hi": the low bound stays.
        {"{\"cmd\":\"fn_filter\",\"id\":2,\"hi\":\"0x80030000\"}",
         "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80030000\",\"active\":1}\n"},
        {"{\"cmd\":\"fn_disable\",\"id\":3}", "{\"id\":3,\"ok\":true,\"active\":0}\n"},
        {"{\"cmd\":\"dispatch_tail\",\"id\":4,\"count\":\"0\"}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":5,\"addr\":\"0x80010000\"}",
         "{\"id\":5,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"fn_stats\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":-1,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80030000\",\"active\":0,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dispatch_stats\",\"id\":7}").rfind("{\"id\":7,\"ok\":true,\"static_hits\":", 0), 0u);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"segment_misses\",\"id\":8}").find("\"summary\":["), std::string::npos);
    const std::string tail = dispatch_reply("{\"cmd\":\"segment_misses\",\"id\":9,\"tail\":100000}");
    EXPECT_NE(tail.find("\"entries\":["), std::string::npos) << tail;
}

}  // namespace
