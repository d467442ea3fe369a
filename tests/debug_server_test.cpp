// The executable driven over its debug server: the bundled demo runs
// headless until its guest program ends, then stays halted with the server
// live; a client reads its registers and RAM, injects input, takes a
// screenshot and ends the process with "quit".
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "content/runtime/result.h"
#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

// Decodes the RGB PNG the screenshot writer produces (stored deflate blocks).
bool decode_png(const std::string &png, uint32_t *w, uint32_t *h, std::string *rgb) {
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    std::string idat;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        uint32_t len = be32(at);
        std::string type = png.substr(at + 4, 4);
        if (at + 12 + len > png.size()) return false;
        if (type == "IHDR") {
            *w = be32(at + 8);
            *h = be32(at + 12);
            if (png[at + 16] != 8 || png[at + 17] != 2) return false;
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    std::string raw;
    size_t p = 2;  // zlib header
    for (;;) {
        if (p + 5 > idat.size()) return false;
        uint8_t header = uint8_t(idat[p]);
        if ((header & 6) != 0) return false;  // only stored blocks
        uint32_t len = uint8_t(idat[p + 1]) | uint32_t(uint8_t(idat[p + 2])) << 8;
        raw += idat.substr(p + 5, len);
        p += 5 + len;
        if (header & 1) break;
    }
    if (raw.size() != size_t(*h) * (size_t(*w) * 3 + 1)) return false;
    rgb->clear();
    for (uint32_t y = 0; y < *h; ++y) {
        if (raw[y * (size_t(*w) * 3 + 1)] != 0) return false;
        rgb->append(raw, y * (size_t(*w) * 3 + 1) + 1, size_t(*w) * 3);
    }
    return true;
}

class DebugServerProgram : public ::testing::Test {
protected:
    int port = 0;
    std::string request(const std::string &line, int timeout_ms = 20000) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, timeout_ms, &reply, &error)) << line << ": " << error;
        return reply;
    }
    // The running program's frame count (0 once it has gone).
    long frame() { return std::stol("0" + dbg_json_member(request("frame"), "frame")); }
    // Waits until `n` more frames have run; gives up after a minute (a
    // program that died never gets there).
    void wait_frames(long n) {
        const long until = frame() + n;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (frame() < until && std::chrono::steady_clock::now() < by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Waits up to a minute for the started program's server to answer a
    // ping; empty when it does, else what the program said when it ended
    // first.
    std::string await_server(std::future<ProgramRun> &child) {
        std::string reply, error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
               std::chrono::steady_clock::now() < deadline &&
               child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        if (child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return {};
        const ProgramRun r = child.get();
        return "the program ended before its server answered (" + std::to_string(r.exit_code) + ")\n" + r.out + r.err;
    }
};

TEST_F(DebugServerProgram, QueriesAndDrivesTheRunningDemo) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_dbgsrv_" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path dump = work / "ram.bin";
    port = dbg_client_unused_port(0u);
    program_demo_single_pass(work);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_RESULT_DUMP=" + dump.string()}, 120000);
    });
    // Wait for the server, then inject input at once: a press of "no
    // buttons" (active low) for five frames, which the frame hook consumes
    // one frame at a time without changing what the demo does.
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(request("{\"cmd\":\"press\",\"id\":10,\"buttons\":65535,\"frames\":5}"), "{\"id\":10,\"ok\":true}\n");
    // Watch the result block's state word: the guest's own stores to it are
    // traced with the code that made them.
    char arm[160];
    std::snprintf(arm, sizeof arm, "{\"cmd\":\"wtrace_arm\",\"id\":11,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}",
                  unsigned(QV_RESULT_PHYS + QV_RESULT_OFF_STATE), unsigned(QV_RESULT_PHYS + QV_RESULT_OFF_STATE + 4));
    EXPECT_EQ(dbg_json_member(request(arm), "slot"), "0");
    long press_frame = std::stol(dbg_json_member(request("frame"), "frame"));
    // Frames advance while the demo runs; the guest program has ended once
    // its RAM dump is written, and the process then stays halted with the
    // server answering.
    std::vector<long> frames;
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(dump) && fs::file_size(dump) >= 0x200000) &&
           child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::string f = dbg_json_member(request("frame", 5000), "frame");
        if (!f.empty()) frames.push_back(std::stol(f));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(dump)) << "the demo did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Pings: the socket thread's own answer, then the emulation thread's.
    EXPECT_EQ(request("{\"cmd\":\"ping\",\"id\":1}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    std::string pong = request("ping");
    EXPECT_EQ(pong.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << pong;

    // Registers: the halted machine sits at pc 0 after the top-level return.
    std::string regs = request("{\"cmd\":\"get_registers\",\"id\":2}");
    EXPECT_EQ(dbg_json_member(regs, "ok"), "true") << regs;
    EXPECT_EQ(dbg_json_member(regs, "pc"), "0x00000000") << regs;
    EXPECT_EQ(std::count(regs.begin(), regs.end(), 'x') - 0, 32 + 8) << regs;  // 32 gpr + 8 hex members

    // The result block read over the wire equals the dump the runtime wrote.
    std::string ram = program_read_file(dump);
    const uint32_t block = QV_RESULT_PHYS, len = 64;
    char line[160];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":%u}", 0x80000000u | block,
                  len);
    std::string hex = dbg_json_member(request(line), "hex");
    ASSERT_EQ(hex.size(), size_t(len) * 2);
    std::string expected;
    for (uint32_t i = 0; i < len; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", uint8_t(ram[block + i]));
        expected += b;
    }
    EXPECT_EQ(hex, expected);
    uint32_t magic = 0, state = 0;
    std::memcpy(&magic, ram.data() + block + QV_RESULT_OFF_MAGIC, 4);
    std::memcpy(&state, ram.data() + block + QV_RESULT_OFF_STATE, 4);
    EXPECT_EQ(magic, QV_RESULT_MAGIC);
    EXPECT_EQ(state, QV_RESULT_STATE_DONE);

    // The last traced store to the state word is the one that wrote "done",
    // made by guest code, and the word held the earlier state before it.
    std::string wt = request("{\"cmd\":\"wtrace_dump\",\"id\":12,\"newest\":1,\"count\":1}");
    ASSERT_EQ(dbg_json_member(wt, "emitted"), "1") << wt;
    char done_text[16];
    std::snprintf(done_text, sizeof done_text, "0x%08X", unsigned(QV_RESULT_STATE_DONE));
    EXPECT_EQ(dbg_json_member(wt, "new"), done_text) << wt;
    EXPECT_NE(dbg_json_member(wt, "old"), done_text) << wt;
    EXPECT_NE(dbg_json_member(wt, "pc"), "0x00000000") << wt;
    EXPECT_EQ(dbg_json_member(wt, "w"), "4") << wt;

    // Devices as the demo left them: the disc is in, the GPU drew, the card
    // in slot 1 is mounted and formatted.
    std::string cd = request("{\"cmd\":\"cdrom_state\"}");
    EXPECT_EQ(dbg_json_member(cd, "has_disc"), "1") << cd;
    std::string gs = request("{\"cmd\":\"gpu_state\"}");
    EXPECT_GT(std::stoll("0" + dbg_json_member(gs, "gp0_draw")), 100) << gs;
    std::string mc = request("{\"cmd\":\"mc_status\"}");
    EXPECT_NE(mc.find("\"slot0\":{\"present\":true"), std::string::npos) << mc;
    EXPECT_NE(mc.find("\"magic\":\"MC\""), std::string::npos) << mc;

    // What the run left in the core's and the drive's rings: VBlank
    // handler runs with their context records, the disc commands and the
    // sectors they delivered, the host's stack samples.
    std::string irq = request("{\"cmd\":\"irq_exc_stats\"}");
    EXPECT_GT(std::stoll("0" + dbg_json_member(irq, "deliveries")), 0) << irq;
    EXPECT_EQ(irq.find("\"vblank\":{\"n\":0,"), std::string::npos) << irq;
    std::string ctx = request("{\"cmd\":\"irqctx_ring\",\"count\":64}");
    EXPECT_NE(ctx.find("\"vblank\":1,"), std::string::npos) << ctx.substr(0, 400);
    EXPECT_NE(dbg_json_member(ctx, "emitted"), "0") << ctx.substr(0, 400);
    std::string cmds = request("{\"cmd\":\"cdrom_command_history\",\"count\":8}");
    EXPECT_NE(dbg_json_member(cmds, "total"), "0") << cmds.substr(0, 400);
    EXPECT_NE(cmds.find("\"kind\":\"exec\""), std::string::npos) << cmds.substr(0, 400);
    std::string sectors = request("{\"cmd\":\"cdrom_sector_history\",\"count\":4}");
    EXPECT_NE(dbg_json_member(sectors, "total"), "0") << sectors.substr(0, 400);
    std::string trace = request("{\"cmd\":\"cdrom_trace_dump\",\"count\":4}");
    EXPECT_EQ(dbg_json_member(trace, "emitted"), "4") << trace.substr(0, 400);
    std::string wall = request("{\"cmd\":\"frame_wall_ring\",\"n\":2}");
    EXPECT_NE(dbg_json_member(wall, "total"), "0") << wall;
    EXPECT_NE(wall.find("\"stride\":6,\"f\":["), std::string::npos) << wall;
    std::string sp = request("{\"cmd\":\"stack_profile\"}");
    EXPECT_NE(sp.find("\"sp\":{\"now\":{\"f\":"), std::string::npos) << sp.substr(0, 200);
    EXPECT_NE(dbg_json_member(sp, "max_kb"), "0") << sp.substr(0, 200);
    // The guest's TTY bytes come as hexadecimal, two digits a byte.
    const std::string tty = request("{\"cmd\":\"guest_tty_dump\",\"tail\":64}");
    const uint64_t tty_total = std::stoull("0" + dbg_json_member(tty, "total"));
    const uint64_t tty_tail = std::stoull("0" + dbg_json_member(tty, "tail"));
    EXPECT_EQ(tty_tail, std::min<uint64_t>(tty_total, 64)) << tty;
    EXPECT_EQ(dbg_json_member(tty, "hex").size(), 2 * tty_tail) << tty;
    // The movie view starts with its configuration path, the loader status
    // carries its interrupt-check and revalidation members, and the
    // dispatch-miss log answers with its summary.
    EXPECT_EQ(request("{\"cmd\":\"fmv_state\",\"id\":13}").rfind("{\"id\":13,\"ok\":true,\"config_path\":\"(null)\",", 0),
              0u);
    const std::string loader = request("{\"cmd\":\"overlay_loader_status\"}");
    for (const char *m : {"reval_attempts", "candidate_overflow", "irq_need_delivery", "irq_skip_nested", "ci_enter"})
        EXPECT_FALSE(dbg_json_member(loader, m).empty()) << m << " " << loader;
    EXPECT_NE(request("{\"cmd\":\"unknown_dispatch_log\"}").find("\"summary\":["), std::string::npos);

    // A host store over the wire is read back by the guest word path.
    EXPECT_EQ(request("{\"cmd\":\"write_bulk\",\"id\":4,\"addr\":\"0x80100000\",\"hex\":\"78563412\"}"),
              "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"mem_words\",\"addr\":\"0x80100000\",\"count\":1}"), "words"),
              "[\"0x12345678\"");
    // Its keys are the request's members, checked hex first.
    EXPECT_EQ(request("{\"cmd\":\"write_bulk\",\"id\":4,\"note\":\"addr\",\"addr\":\"0x80100000\",\"hex\":\"aa\"}"),
              "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"mem_words\",\"addr\":\"0x80100000\",\"count\":1}"), "words"),
              "[\"0x123456AA\"");
    EXPECT_EQ(request("{\"cmd\":\"write_bulk\",\"id\":4,\"addr\":\"0x80800000\"}"),
              "{\"id\":4,\"ok\":false,\"error\":\"missing or invalid hex string\"}\n");
    // The watches answer every member of their (empty) captures.
    const std::string s3 = request("{\"cmd\":\"s3_smear_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    for (const char *m : {"valid", "pc", "insn", "s3_old", "s3_new", "call_target", "frame"})
        EXPECT_FALSE(dbg_json_member(s3, m).empty()) << m << " " << s3;
    const std::string load = request("{\"cmd\":\"ra_load_watch\"}");
    EXPECT_NE(load.find("\"regs\":{\"zero\":\"0x00000000\""), std::string::npos) << load;
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"insn_freeze_status\"}"), "insn_log_seq"), "0");
    EXPECT_NE(request("{\"cmd\":\"insn_freeze_snapshot\"}").find("\"tcb\":\"0x00000000\",\"target\":"),
              std::string::npos);

    // Input injection lands in the override record the frame hook reads.
    EXPECT_EQ(request("{\"cmd\":\"set_input\",\"id\":5,\"buttons\":\"0xBFFF\"}"), "{\"id\":5,\"ok\":true}\n");
    std::string pads = request("{\"cmd\":\"pad_status\",\"id\":6}");
    EXPECT_EQ(dbg_json_member(pads, "override"), "49151") << pads;
    EXPECT_EQ(dbg_json_member(pads, "override_frames"), "0") << pads;
    EXPECT_EQ(request("{\"cmd\":\"clear_input\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"pad_status\"}"), "override"), "-1");

    // Frames: seen advancing while the demo ran, never backwards, and still
    // once halted.
    long final_frame = std::stol(dbg_json_member(request("frame"), "frame"));
    EXPECT_EQ(std::stol(dbg_json_member(request("frame"), "frame")), final_frame);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i], frames[i - 1]);
    EXPECT_GT(frames.back(), frames.front()) << "the frame counter did not advance";
    EXPECT_LE(frames.back(), final_frame);
    // The injected press ran out after its five frames.
    EXPECT_GE(final_frame, press_frame + 5);
    std::string after_press = request("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(dbg_json_member(after_press, "override"), "-1") << after_press;
    EXPECT_EQ(dbg_json_member(after_press, "override_frames"), "0") << after_press;

    // Screenshot of the displayed area, compared with video memory. It
    // lands in the program's diagnostics folder; a path outside it is refused.
    fs::path shot = work / "diagnostics" / "shot.png";
    std::string outside = request("{\"cmd\":\"screenshot_file\",\"id\":8,\"path\":\"" + (work / "shot.png").string() + "\"}");
    EXPECT_EQ(dbg_json_member(outside, "error"), "path outside the diagnostics folder") << outside;
    EXPECT_FALSE(fs::exists(work / "shot.png"));
    std::string sr = request("{\"cmd\":\"screenshot_file\",\"id\":8,\"path\":\"shot.png\"}");
    ASSERT_EQ(dbg_json_member(sr, "ok"), "true") << sr;
    uint32_t w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(decode_png(program_read_file(shot), &w, &h, &rgb));
    EXPECT_EQ(std::to_string(w), dbg_json_member(sr, "width"));
    EXPECT_EQ(std::to_string(h), dbg_json_member(sr, "height"));
    ASSERT_GE(w, 128u);
    // Which buffer is displayed is the guest's choice: one of the two
    // 240-line halves must match the picture row for row on sampled rows.
    bool matched = false;
    bool non_uniform = false;
    for (int base : {0, 240}) {
        bool all = true;
        for (uint32_t y = 0; y < h && all; y += h / 6) {
            char q[160];
            std::snprintf(q, sizeof q, "{\"cmd\":\"vram_peek\",\"x\":0,\"y\":%u,\"w\":128,\"h\":1}", unsigned(base) + y);
            std::string px = dbg_json_member(request(q), "hex");
            if (px.size() != 512) {
                all = false;
                break;
            }
            for (uint32_t x = 0; x < 128 && all; ++x) {
                uint16_t v = uint16_t(std::stoul(px.substr(x * 4, 4), nullptr, 16));
                int c5[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
                for (int c = 0; c < 3; ++c) {
                    int expect8 = (c5[c] << 3) | (c5[c] >> 2);
                    int got = uint8_t(rgb[(size_t(y) * w + x) * 3 + size_t(c)]);
                    if (std::abs(got - expect8) > 8) all = false;
                }
                if (x > 0 && rgb.compare((size_t(y) * w + x) * 3, 3, rgb, (size_t(y) * w) * 3, 3) != 0)
                    non_uniform = true;
            }
        }
        matched = matched || all;
    }
    EXPECT_TRUE(matched) << "the screenshot matches neither displayed buffer";
    EXPECT_TRUE(non_uniform) << "the demo's picture should not be one flat colour";

    // Quit: the reply arrives, then the process ends normally.
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("quorvanix: debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("TCP debug server stays live on port " + std::to_string(port)), std::string::npos) << r.err;
    fs::remove_all(work);
}

// Geometry correction switched on over the debug server in a real run of
// the bundled demo on its generated code: the world's polygon words, which
// the demo copies out of the GTE with MFC2 and SW, are found in the
// precision shadow (the screen-position table is switched off, so it
// cannot stand in), with the tolerance the demo's game.toml sets.
TEST_F(DebugServerProgram, DemoWorldIsDrawnFromThePrecisionShadow) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_dbgpgxp_" + std::to_string(getpid()));
    fs::create_directories(work);
    port = dbg_client_unused_port(17u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1"}, 180000 * kSlow);
    });
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    const std::string on = request("{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":1,\"position_fallback\":0}");
    EXPECT_EQ(dbg_json_member(on, "enabled"), "1") << on;
    EXPECT_EQ(dbg_json_member(on, "tolerance"), "1.000") << on;
    EXPECT_EQ(dbg_json_member(on, "cpu_mode"), "0") << on;
    // The attract mode reaches its first level after the title.
    auto count = [](const std::string &r, const char *name) { return std::stoull("0" + dbg_json_member(r, name)); };
    std::string g;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g = request("{\"cmd\":\"geom_correction\",\"id\":2}");
    } while (count(g, "tri_precise") < 2000 && std::chrono::steady_clock::now() < deadline &&
             child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    EXPECT_EQ(dbg_json_member(g, "geometry_correction"), "1") << g;
    EXPECT_GE(count(g, "tri_precise"), 2000u) << g;
    EXPECT_GT(count(g, "dataflow_hit"), count(g, "native")) << g;
    EXPECT_EQ(count(g, "fallback_hit"), 0u) << g;
    EXPECT_GT(count(g, "w_valid"), 0u) << "the shadow's words carry their depth: " << g;

    // With projection correction on, the game's NCLIPs are counted by name
    // in the mod counters: each one precise or missed, and by its sign.
    const std::string nw = request("{\"cmd\":\"ws_nw\",\"id\":3,\"projection_correction\":1}");
    EXPECT_EQ(dbg_json_member(nw, "projection_correction"), "1") << nw;
    auto counter = [](const std::string &r, const std::string &name) -> uint64_t {
        const size_t at = r.find("{\"name\":\"" + name + "\",\"count\":");
        return at == std::string::npos ? 0 : std::stoull(r.substr(at + name.size() + 19));
    };
    std::string mc;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kSlow);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mc = request("{\"cmd\":\"mod_counters\",\"id\":4}");
    } while (counter(mc, "vr.nclip.render.total") < 100 && std::chrono::steady_clock::now() < deadline &&
             child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    const uint64_t total = counter(mc, "vr.nclip.render.total");
    EXPECT_GE(total, 100u) << mc;
    EXPECT_GT(counter(mc, "vr.nclip.render.precise"), 0u) << mc;
    // Read in one reply, the parts add up to the total.
    EXPECT_EQ(counter(mc, "vr.nclip.render.precise") + counter(mc, "vr.nclip.render.miss"), total) << mc;
    EXPECT_EQ(counter(mc, "vr.nclip.render.positive") + counter(mc, "vr.nclip.render.negative") +
                  counter(mc, "vr.nclip.render.zero"),
              total)
        << mc;
    request("{\"cmd\":\"ws_nw\",\"projection_correction\":0}");

    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(child.get().exit_code, 0);
    fs::remove_all(work);
}

// The traces a developer arms at start-up fill as the demo runs: the GP0
// packet ring holds each frame's packets with their words, the serial pc
// trace the game's stores to the pad port, and the all-writes trace its RAM
// stores.
TEST_F(DebugServerProgram, ArmedTracesHoldTheDemosPacketsAndSerialStores) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_dbgtraces_" + std::to_string(getpid()));
    fs::create_directories(work);
    port = dbg_client_unused_port(23u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1", "PSX_GPU_PACKET_RING=1", "PSX_SIO_PC_TRACE=1", "PSX_WTRACE_ALL=1"},
                           120000 * kSlow);
    });
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    wait_frames(90);
    auto count = [](const std::string &r, const char *name) { return std::stoull("0" + dbg_json_member(r, name)); };
    const std::string stats = request("{\"cmd\":\"gpu_ring_stats\",\"id\":1}");
    EXPECT_EQ(dbg_json_member(stats, "armed"), "1") << stats;
    EXPECT_EQ(dbg_json_member(stats, "capacity"), "65536") << stats;
    EXPECT_GT(count(stats, "total"), 100u) << stats;
    const unsigned long long newest = count(stats, "newest_frame");
    EXPECT_GT(newest, 30u) << stats;
    // The newest frame that drew anything (a movie frame is shown over
    // several guest frames).
    std::string frame_dump;
    for (unsigned long long f = newest; f + 20 > newest && f > 0; --f) {
        char line[128];
        std::snprintf(line, sizeof line, "{\"cmd\":\"gpu_frame_dump\",\"id\":2,\"frame\":%llu}", f);
        frame_dump = request(line);
        if (count(frame_dump, "count") > 0) break;
    }
    EXPECT_GT(count(frame_dump, "count"), 0u) << frame_dump.substr(0, 600);
    EXPECT_NE(frame_dump.find("\"op\":\"0x"), std::string::npos) << frame_dump.substr(0, 600);
    EXPECT_NE(frame_dump.find("\"w\":[\"0x"), std::string::npos) << frame_dump.substr(0, 600);
    const std::string sio = request("{\"cmd\":\"sio_pc_trace\",\"id\":3,\"count\":4}");
    EXPECT_GT(count(sio, "total"), 10u) << sio;
    EXPECT_NE(sio.find("\"addr\":\"0x1F80104"), std::string::npos) << sio;
    EXPECT_EQ(sio.find("\"pc\":\"0x00000000\""), std::string::npos) << "each store names its code: " << sio;
    const std::string all = request("{\"cmd\":\"wtrace_all_stats\",\"id\":4}");
    EXPECT_GT(count(all, "total"), 1000u) << all;
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30 * kSlow)), std::future_status::ready);
    EXPECT_EQ(child.get().exit_code, 0);
    fs::remove_all(work);
}

// The demo's progress on the memory card, driven through the debug server's
// input injection: the intro is skipped with X, START at the title starts the
// first level, the pad moves the rover onto the nearest gem, START pauses and
// X saves to the card. A second run with the same card folder finds the save
// on its title screen. The demo publishes its stage and progress words in
// the result block's reserved words.
TEST_F(DebugServerProgram, DemoSavesProgressToTheCardAndFindsItAfterARestart) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_democard_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "cards");
    const uint32_t kStatus = QV_RESULT_ADDR + 0x30;  // stage, progress
    auto status = [&](uint32_t index) -> int64_t {
        char line[120];
        std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}", kStatus + 4 * index);
        std::string hex = dbg_json_member(request(line), "hex");
        if (hex.size() != 8) return -1;
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(b) * 2, 2), nullptr, 16));
        return v;
    };
    auto press = [&](uint32_t held_low_bits) {
        request("{\"cmd\":\"press\",\"buttons\":" + std::to_string(0xFFFFu & ~held_low_bits) + ",\"frames\":4}");
        wait_frames(8);
    };
    // Waits for a stage, pressing `buttons` again and again meanwhile (0: none).
    auto reach = [&](uint32_t stage, uint32_t buttons, int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (status(0) == stage) return true;
            if (buttons) press(buttons);
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const uint32_t kStart = 0x0008, kCross = 0x4000, kRight = 0x0020, kDown = 0x0040, kSelect = 0x0001;
    // Where the title's save line (rows 190 to 197) begins, from a picture
    // of the display: "NO SAVE ON CARD" starts at x 101, the longer line
    // naming the gems of the save on the card at x 77 (further left with
    // more digits); -1 without a picture.
    auto save_line_left = [&](const std::string &name) {
        wait_frames(10);
        const std::string sr = request("{\"cmd\":\"screenshot_file\",\"path\":\"" + name + "\"}");
        uint32_t w = 0, h = 0;
        std::string rgb;
        if (dbg_json_member(sr, "ok") != "true" ||
            !decode_png(program_read_file(work / "diagnostics" / name), &w, &h, &rgb) || w != 320 || h < 200)
            return -1;
        int left = int(w);
        for (uint32_t y = 190; y < 198; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t *p = reinterpret_cast<const uint8_t *>(&rgb[(size_t(y) * w + x) * 3]);
                const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
                if (lo > 220 && hi - lo < 40 && int(x) < left) left = int(x);  // the font's white
            }
        return left;
    };
    auto session = [&](bool save) {
        // The second run listens elsewhere: the first one's port may still
        // be held by the system for a while after it closed.
        port = dbg_client_unused_port(save ? 0u : 17u);
        auto child = std::async(std::launch::async, [&] {
            return program_run(mirror.exe,
                               {"--headless", "--debug-port", std::to_string(port), "--memcard-dir",
                                (work / "cards").string()},
                               work, {"PSX_DEBUG_SERVER=1"}, 120000);
        });
        std::string reply, error;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // X during the movie skips it (and marks the pad as used, so the
        // game keeps going after an attract run).
        EXPECT_TRUE(reach(2, kCross, 60)) << "no title screen";
        int64_t progress = status(1);
        if (save) {
            EXPECT_EQ(progress, 0) << "a fresh card holds no save";
            EXPECT_EQ(save_line_left("title_no_save.png"), 101) << "the title says NO SAVE ON CARD";
            EXPECT_TRUE(reach(10, kStart, 60)) << "START did not start the game";
            // The stage is set before the level loads from the disc, which
            // draws nothing: steering starts once the level has drawn its
            // first frames (the demo's frame count moves again), however
            // long the loading took.
            const int64_t title_frames = status(3);
            auto level_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (status(3) < title_frames + 2 && std::chrono::steady_clock::now() < level_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(status(3), title_frames + 2) << "the level never drew a frame";
            // Down and right for a second: over the gem beside the start.
            request("{\"cmd\":\"set_input\",\"buttons\":\"0x" +
                    [&] { char b[8]; std::snprintf(b, sizeof b, "%04X", 0xFFFFu & ~(kDown | kRight)); return std::string(b); }() + "\"}");
            wait_frames(60);
            request("{\"cmd\":\"clear_input\"}");
            press(kStart);
            press(kCross);
            auto saved_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (((status(1) >> 8) & 0xFF) == 0 && std::chrono::steady_clock::now() < saved_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            progress = status(1);
            // The demo's card commands run whole between two frames, so
            // the host's frame work never had to wait for the card.
            const std::string vblank = request("{\"cmd\":\"vblank_rate\"}");
            EXPECT_EQ(dbg_json_member(vblank, "frame_hooks_postponed"), "0") << vblank;
            EXPECT_EQ(dbg_json_member(vblank, "deferred_frame_hooks"), "0") << vblank;
            // SELECT leaves the game for the title, which names the save
            // just written.
            press(kSelect);
            EXPECT_TRUE(reach(2, 0, 30)) << "SELECT did not lead back to the title";
            const int left = save_line_left("title_saved.png");
            EXPECT_TRUE(left >= 0 && left <= 77) << "the title does not name the save just written (" << left << ")";
        } else {
            const int left = save_line_left("title_loaded.png");
            EXPECT_TRUE(left >= 0 && left <= 77) << "the title does not name the save it loaded (" << left << ")";
            // A held press with sticks and a pad type drives the guest's
            // pad: the serial port answers with those sticks as an analog
            // pad, and they are centred again once the press is cleared.
            request("{\"cmd\":\"press\",\"buttons\":65535,\"frames\":0,\"pad_type\":1,\"lx\":16,\"ly\":32,\"rx\":48,"
                    "\"ry\":300}");
            wait_frames(4);
            const std::string held = request("{\"cmd\":\"pad_status\"}");
            EXPECT_NE(held.find("\"slot0\":{\"buttons\":\"0xFFFF\",\"connected\":true,\"analog\":true,\"type\":1,"
                                "\"sticks\":[16,32,48,255]"),
                      std::string::npos)
                << held;
            request("{\"cmd\":\"clear_input\"}");
            wait_frames(4);
            const std::string cleared = request("{\"cmd\":\"pad_status\"}");
            EXPECT_NE(cleared.find("\"sticks\":[128,128,128,128]"), std::string::npos) << cleared;
            // A digital pad type holds for as long as the press.
            request("{\"cmd\":\"press\",\"buttons\":65535,\"frames\":0,\"pad_type\":0}");
            wait_frames(4);
            const std::string digital = request("{\"cmd\":\"pad_status\"}");
            EXPECT_NE(digital.find("\"slot0\":{\"buttons\":\"0xFFFF\",\"connected\":true,\"analog\":false,\"type\":0,"),
                      std::string::npos)
                << digital;
            request("{\"cmd\":\"clear_input\"}");
        }
        EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
        EXPECT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ProgramRun r = child.get();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (save) EXPECT_NE(r.out.find("tty: demo: progress saved"), std::string::npos) << r.out;
        else EXPECT_NE(r.out.find("tty: demo: progress loaded"), std::string::npos) << r.out;
        return progress;
    };
    int64_t saved = session(true);
    EXPECT_EQ((saved >> 8) & 0xFF, 1) << "one save";
    EXPECT_GE(saved & 0xFF, 1) << "the gem beside the start was collected";
    // The card image holds the save in its first block: the title frame's
    // magic, one icon frame, one block, a title in Shift-JIS.
    bool found = false;
    for (const auto &e : fs::directory_iterator(work / "cards")) {
        if (!e.is_regular_file()) continue;  // the save-state folder lives here too
        std::string card = program_read_file(e.path());
        if (card.size() == 131072 && card.compare(0x2000, 4, "SC\x11\x01") == 0 &&
            card.compare(0x2004, 4, "\x82\x70\x82\x74") == 0)  // full-width "QU"
            found = true;
    }
    EXPECT_TRUE(found) << "no card image with the demo's save";
    int64_t loaded = session(false);
    EXPECT_EQ(loaded, saved) << "the second run finds the progress the first one saved";
    fs::remove_all(work);
}

// The demo in a window (SDL's offscreen driver) on the OpenGL renderer with
// the present timing switched on: "frame_perf" answers with samples of
// real presents, and after a state load the post-load probe's lines carry
// the window's present counts (drawn presents, and the forced presents
// counting down from 8).
TEST_F(DebugServerProgram, OpenGlWindowReportsFramePerfAndThePresentProbeAfterALoad) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_glperf_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "cards");
    port = dbg_client_unused_port(29u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--renderer", "opengl", "--debug-port", std::to_string(port), "--memcard-dir",
                            (work / "cards").string()},
                           work,
                           {"PSX_DEBUG_SERVER=1", "PSX_GL_PERF=1", "PSX_POST_LOAD_PROBE=1",
                            "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
                           180000 * kSlow);
    });
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    // Past the intro, whose 24-bit movie pictures the CPU builds (they are
    // neither composed nor timed): the title's frames are. A button skips
    // the movie as a player skips it (CROSS: the title starts the game only
    // on START).
    DemoDriver demo(port, kSlow);
    ASSERT_TRUE(demo.reach(kDemoStageTitle, kDemoPadCross, 60)) << "no title screen";
    wait_frames(30);
    // Timing records of presents composed so far (each is read back three
    // presents after it was made).
    const std::string perf = request("{\"cmd\":\"frame_perf\",\"id\":3}");
    EXPECT_EQ(dbg_json_member(perf, "ok"), "true") << perf;
    EXPECT_GT(std::stol("0" + dbg_json_member(perf, "samples")), 0) << perf;
    EXPECT_NE(perf.find("\"all\":{\"total_ms_avg\":"), std::string::npos) << perf;
    EXPECT_NE(dbg_json_member(perf, "total_ms_avg"), "0.000") << perf;
    // The renderer's one-shot dumps arm in the running program; it makes
    // neither render passes nor stereo pairs, so they write nothing (looked
    // at after the run).
    EXPECT_EQ(request("{\"cmd\":\"render_pass_dump\",\"id\":4,\"path\":\"passes\",\"count\":2}"),
              "{\"id\":4,\"ok\":true,\"count\":2}\n");
    EXPECT_EQ(request("{\"cmd\":\"stereo_dump\",\"id\":5,\"path\":\"pairs\",\"count\":3}"),
              "{\"id\":5,\"ok\":true,\"count\":3}\n");
    EXPECT_EQ(request("{\"cmd\":\"stereo_dump\",\"id\":6,\"path\":\"pairs\",\"count\":0}"),
              "{\"id\":6,\"ok\":false,\"error\":\"count must be 1..100\"}\n");
    EXPECT_EQ(request("{\"cmd\":\"render_pass_dump\",\"id\":7,\"path\":\"../passes\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"path outside the diagnostics folder\"}\n");

    // A save and a load of one slot; the probe runs after the load.
    auto settled = [&](const char *op) {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kSlow);
        while (std::chrono::steady_clock::now() < by) {
            const std::string st = request("{\"cmd\":\"savestate_status\"}");
            if (dbg_json_member(st, "pending") == "0" && dbg_json_member(st, "last_op") == op)
                return dbg_json_member(st, "last_ok") == "1";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}"), "ok"), "true");
    EXPECT_TRUE(settled("save"));
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}"), "ok"), "true");
    EXPECT_TRUE(settled("load"));
    wait_frames(40);
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_for(std::chrono::seconds(60 * kSlow)), std::future_status::ready);
    ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("OpenGL present"), std::string::npos) << r.out;
    {
        std::error_code ec;
        size_t dumped = 0;
        for (const char *prefix : {"passes", "pairs"})
            for (const auto &e : fs::directory_iterator(work / "diagnostics", ec))
                dumped += e.path().filename().string().rfind(prefix, 0) == 0;
        EXPECT_EQ(dumped, 0u);
        EXPECT_FALSE(fs::exists(work / "passes"));
    }
    ASSERT_NE(r.err.find("savestate: post_load_probe armed"), std::string::npos) << r.err;
    // Each probe line: the presents drawn and skipped in its VBlank and the
    // forced presents left.
    std::regex line("post_load_probe #([0-9]+): .* swap=([0-9]+) skip=([0-9]+) dirty_marks=([0-9]+) force=([0-9]+) ");
    uint64_t swaps = 0, lines = 0;
    int first_force = -1, last_force = -1;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it) {
        lines++;
        swaps += std::stoull((*it)[2]);
        const int force = std::stoi((*it)[5]);
        if (first_force < 0) first_force = force;
        last_force = force;
    }
    EXPECT_GE(lines, 20u) << r.err.substr(0, 3000);
    EXPECT_GT(swaps, 10u) << "the window's presents reach the probe";
    EXPECT_GE(first_force, 6) << "a load forces the next presents";
    EXPECT_LE(first_force, 8);
    EXPECT_EQ(last_force, 0) << "forced presents run out";
    fs::remove_all(work);
}

// A save-state file as its header and raw chunk bodies (compressed bodies
// inflated), and back as an all-raw file.
struct StateFile {
    std::string header;  // 36 bytes
    struct Chunk {
        uint32_t type;
        std::string body;
    };
    std::vector<Chunk> chunks;

    static uint32_t get32(const std::string &s, size_t at) {
        uint32_t v;
        std::memcpy(&v, s.data() + at, 4);
        return v;
    }
    bool parse(const std::string &file) {
        if (file.size() < 36) return false;
        header = file.substr(0, 36);
        size_t pos = 36;
        for (uint32_t i = 0, n = get32(file, 28); i < n; i++) {
            if (file.size() - pos < 16) return false;
            const uint32_t type = get32(file, pos), enc = get32(file, pos + 4);
            uint64_t len;
            std::memcpy(&len, file.data() + pos + 8, 8);
            pos += 16;
            if (len > file.size() - pos) return false;
            std::string body = file.substr(pos, size_t(len));
            pos += size_t(len);
            if (enc == 1) {
                uLongf raw = get32(body, 0);
                std::string out(raw, '\0');
                if (uncompress(reinterpret_cast<Bytef *>(out.data()), &raw,
                               reinterpret_cast<const Bytef *>(body.data() + 4), uLong(body.size() - 4)) != Z_OK)
                    return false;
                body = out;
            }
            chunks.push_back({type, body});
        }
        return true;
    }
    std::string join() const {
        std::string out = header;
        const uint32_t n = uint32_t(chunks.size());
        std::memcpy(out.data() + 28, &n, 4);
        for (const Chunk &c : chunks) {
            char hd[16] = {};
            const uint64_t len = c.body.size();
            std::memcpy(hd, &c.type, 4);
            std::memcpy(hd + 8, &len, 8);
            out.append(hd, 16);
            out += c.body;
        }
        return out;
    }
    Chunk *find(uint32_t type) {
        for (Chunk &c : chunks)
            if (c.type == type) return &c;
        return nullptr;
    }
};

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(rng() & 0xFF);
    return s;
}

// Hostile slot files loaded through the debug server into the running
// demo: each is refused, or rolled back once the machine is seen not to
// run from it; either way the game runs on, and a good state still loads
// afterwards.
TEST_F(DebugServerProgram, HostileSaveStatesAreRefusedOrRolledBackAndTheGameGoesOn) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_hostile_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "cards");
    port = dbg_client_unused_port(41u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir",
                            (work / "cards").string()},
                           work, {"PSX_DEBUG_SERVER=1"}, 300000 * kSlow);
    });
    std::string reply, error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    wait_frames(30);
    struct Status {
        long generation = -1;
        bool ok = false;
    };
    // The outcome of the request just made: once nothing is pending and the
    // generation moved past `after`.
    auto finished = [&](const char *op, long after) {
        Status st;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kSlow);
        while (std::chrono::steady_clock::now() < by) {
            const std::string r = request("{\"cmd\":\"savestate_status\"}");
            const long g = std::stol("0" + dbg_json_member(r, "generation"));
            if (dbg_json_member(r, "pending") == "0" && dbg_json_member(r, "last_op") == op && g > after) {
                st.generation = g;
                st.ok = dbg_json_member(r, "last_ok") == "1";
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return st;
    };
    auto generation = [&] { return std::stol("0" + dbg_json_member(request("{\"cmd\":\"savestate_status\"}"), "generation")); };
    ASSERT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}"), "ok"), "true");
    ASSERT_TRUE(finished("save", -1).ok);
    fs::path good_path;
    for (const auto &e : fs::recursive_directory_iterator(work / "cards"))
        if (e.path().filename().string().find("_slot00.pst") != std::string::npos) good_path = e.path();
    ASSERT_FALSE(good_path.empty());
    std::string slot1 = good_path.string();
    slot1.replace(slot1.rfind("_slot00.pst"), 11, "_slot01.pst");
    StateFile good;
    ASSERT_TRUE(good.parse(program_read_file(good_path)));

    auto edit = [&](const std::function<void(StateFile &)> &f) {
        StateFile s = good;
        f(s);
        return s.join();
    };
    auto set_byte = [](StateFile &s, uint32_t type, size_t at, uint8_t v) { s.find(type)->body[at] = char(v); };
    struct Case {
        const char *name;
        std::string file;
    } cases[] = {
        {"load-use slot 200", edit([&](StateFile &s) { set_byte(s, 20, 8 + 33, 200); })},
        {"pending load 0xFF", edit([&](StateFile &s) { set_byte(s, 20, 8 + 35, 0xFF); })},
        {"timing tail of 0xFF", edit([&](StateFile &s) { s.find(20)->body.assign(48, '\xFF'); })},
        {"timing tail of random bytes", edit([&](StateFile &s) { s.find(20)->body = random_bytes(48, 20); })},
        {"cycle counter of 0xFF", edit([&](StateFile &s) { s.find(6)->body.assign(8, '\xFF'); })},
        {"cycle counter of random bytes", edit([&](StateFile &s) { s.find(6)->body = random_bytes(8, 6); })},
        {"chunks reversed", edit([&](StateFile &s) { std::reverse(s.chunks.begin(), s.chunks.end()); })},
        {"chunks shuffled", edit([&](StateFile &s) { std::shuffle(s.chunks.begin(), s.chunks.end(), std::mt19937(7)); })},
        {"second RAM chunk", edit([&](StateFile &s) { s.chunks.insert(s.chunks.begin() + 2, *s.find(2)); })},
        {"RAM of garbage", edit([&](StateFile &s) { s.find(2)->body = random_bytes(s.find(2)->body.size(), 2); })},
        {"inflation bomb",
         [&] {
             // Unknown chunks that claim 64 MiB each behind a few bytes.
             std::string f = good.join();
             uint32_t n = StateFile::get32(f, 28);
             while (n < 256) {
                 char hd[16] = {};
                 const uint32_t type = 99, enc = 1;
                 const uint64_t len = 16;
                 std::memcpy(hd, &type, 4);
                 std::memcpy(hd + 4, &enc, 4);
                 std::memcpy(hd + 8, &len, 8);
                 f.append(hd, 16);
                 const uint32_t raw = 64u << 20;
                 f.append(reinterpret_cast<const char *>(&raw), 4);
                 f.append(12, 'x');
                 n++;
             }
             std::memcpy(f.data() + 28, &n, 4);
             return f;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (child.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            const ProgramRun r = child.get();
            FAIL() << "the program ended (" << r.exit_code << "): " << r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0);
        }
        {
            std::ofstream(slot1, std::ios::binary | std::ios::trunc) << c.file;
        }
        const long g0 = generation();
        ASSERT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}"), "ok"), "true");
        Status st = finished("load", g0);
        ASSERT_GE(st.generation, 0) << "the load was never served";
        if (st.ok) {
            // Loaded: the machine must prove it runs from the state, or the
            // load is rolled back within 120 frames.
            wait_frames(130);
        }
        // The game goes on, and a good state loads.
        const long f0 = frame();
        wait_frames(10);
        EXPECT_GE(frame(), f0 + 10) << "the game stopped";
        const long g1 = generation();
        EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"load\"}"), "ok"), "true");
        Status back = finished("load", g1);
        EXPECT_TRUE(back.ok) << "the good state did not load afterwards";
        wait_frames(5);
        if (HasFailure()) break;
    }
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_for(std::chrono::seconds(60 * kSlow)), std::future_status::ready);
    ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (HasFailure()) std::fprintf(stderr, "%s\n", r.err.c_str());
    // Refused with their reasons.
    for (const char *why : {"chunk 20: load-use slot out of range", "chunk 20: load target out of range",
                            "chunk 6: cycle counter out of range", "chunk 2: repeated", "out of order"})
        EXPECT_NE(r.err.find(why), std::string::npos) << why << "\n" << r.err.substr(0, 4000);
    // The RAM of garbage loads (nothing in a RAM body can be checked) and
    // the machine cannot run from it: rolled back.
    EXPECT_NE(r.err.find("savestate: LOAD FAILED slot 1 — the state does not run ("), std::string::npos)
        << r.err.substr(0, 4000);
    // The garbage may also run into a fatal fault before the 120 frames are
    // up (where it goes depends on the frame the load lands on): its report
    // is printed, and the load is rolled back after it. No fatal fault may
    // go without that rollback.
    for (size_t at = r.err.find("FATAL"); at != std::string::npos; at = r.err.find("FATAL", at + 1))
        EXPECT_NE(r.err.find("; rolled back, resuming pc=", at), std::string::npos)
            << r.err.substr(at, 4000);
    fs::remove_all(work);
}

// The core's and the host's rings read over the socket hold records once
// the guest has done what feeds them: thread switches in the threads
// program (the scheduler's TCB saves and restores, the restore trace's
// hand-overs with the interrupt returns, and the exception-entry stack
// profile); in the demo, run
// wholly interpreted, calls through registers inside the armed JALR window,
// waits for GPU lists, the drive's data reads, the call profile's
// samples, which run by default, and the host pc sampler's.
TEST_F(DebugServerProgram, CoreRingsHoldRecordsOnceTheGuestFeedsThem) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path threads;
    for (const fs::path &d : program_discs())
        if (d.filename() == "threads.cue") threads = d;
    if (threads.empty()) GTEST_SKIP() << "no threads program in this build";
    fs::path work = fs::temp_directory_path() / ("qv_dbgrings_" + std::to_string(getpid()));
    fs::create_directories(work);
    auto wait_ping = [&](std::future<ProgramRun> &child) {
        std::string reply, error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
               std::chrono::steady_clock::now() < deadline &&
               child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
    };
    auto number = [](const std::string &r, const char *name) { return std::stoull("0" + dbg_json_member(r, name)); };

    // The threads program switches threads and ends; the halted process
    // keeps answering.
    port = dbg_client_unused_port(23u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe, {"--headless", "--debug-port", std::to_string(port), "--disc",
                                               threads.string(), "--memcard-dir", work.string()},
                           work, {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_RESTORE_TRACE=1"}, 120000 * kSlow);
    });
    wait_ping(child);
    std::string ring;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring = request("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":1000}");
    } while (number(ring, "total") < 4 && std::chrono::steady_clock::now() < deadline &&
             child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    EXPECT_GE(number(ring, "total"), 4u) << ring;
    EXPECT_NE(ring.find("\"op\":\"save\",\"tcb\":\"0x"), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"op\":\"restore\",\"tcb\":\"0x"), std::string::npos) << ring;
    EXPECT_LE(std::count(ring.begin(), ring.end(), '{') - 1, 256) << "at most the ring's 256 records";
    // The restore trace (armed by its switch): the thread switches restore
    // the target's context after the scheduler's jump, and interrupt
    // handlers return from inside the handler. Read once the program has
    // ended and the machine stands (its frame count no longer moves).
    for (long last = -1, now = frame(); now != last && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        last = now;
        now = frame();
    }
    const std::string restores = request("{\"cmd\":\"restore_trace\",\"id\":20,\"count\":65536}");
    const uint64_t restore_total = number(restores, "total");
    EXPECT_GT(restore_total, 0u) << restores.substr(0, 600);
    EXPECT_EQ(dbg_json_member(restores, "available"), std::to_string(restore_total));
    EXPECT_NE(restores.find("\"kind\":1,\"name\":\"restore_escape\",\"jmp\":\"0x"), std::string::npos)
        << restores.substr(0, 600);
    const std::regex rfe("\"name\":\"rfe_(escape|resume)\"[^}]*\"in_exc\":1\\}");
    EXPECT_TRUE(std::regex_search(restores, rfe)) << restores.substr(0, 600);
    EXPECT_EQ(request("{\"cmd\":\"restore_trace_window\",\"id\":21}"),
              "{\"id\":21,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
    // No serial byte moved in this program: every record is in the window on 0.
    const std::string window = request("{\"cmd\":\"restore_trace_window\",\"id\":22,\"byte_seq\":0}");
    EXPECT_EQ(dbg_json_member(window, "emitted"), std::to_string(restore_total)) << window.substr(0, 300);
    EXPECT_EQ(request("{\"cmd\":\"restore_trace_clear\",\"id\":23}"), "{\"id\":23,\"ok\":true}\n");
    EXPECT_EQ(request("{\"cmd\":\"restore_trace\",\"id\":24}"),
              "{\"id\":24,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
    // Each interrupt handler run is an exception entry of the stack profile.
    const std::string ce = request("{\"cmd\":\"ce_profile\",\"id\":25}");
    EXPECT_EQ(ce.rfind("{\"id\":25,\"ok\":true,\"ce\":{\"cur_frame\":", 0), 0u) << ce.substr(0, 300);
    EXPECT_GT(number(ce, "cur_entries"), 0u) << ce.substr(0, 300);
    EXPECT_GT(number(ce, "cur_max_kb"), 0u) << ce.substr(0, 300);
    EXPECT_NE(ce.find("\"frames\":[{\"f\":"), std::string::npos) << ce.substr(0, 300);
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    child.get();

    // The demo, interpreted throughout so that its calls through registers
    // run in the interpreter.
    port = dbg_client_unused_port(29u);
    program_demo_single_pass(work);
    child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()}, work,
                           {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PSX_HOST_PROFILE=1"}, 180000 * kSlow);
    });
    wait_ping(child);
    EXPECT_EQ(request("{\"cmd\":\"callret_watch\",\"id\":3,\"lo\":\"0x80000000\",\"hi\":\"0x80800000\"}"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80000000\",\"hi\":\"0x80800000\",\"armed\":true}\n");
    std::string calls, loads, holds;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSlow);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        calls = request("{\"cmd\":\"callret_watch\",\"id\":4}");
        loads = request("{\"cmd\":\"load_transitions\",\"id\":5}");
        holds = request("{\"cmd\":\"dma_hold_stats\",\"id\":6}");
    } while ((number(calls, "total") == 0 || loads.find("\"read\":1") == std::string::npos ||
              number(holds, "count") < 4) &&
             std::chrono::steady_clock::now() < deadline &&
             child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    EXPECT_GT(number(calls, "total"), 0u) << calls.substr(0, 400);
    EXPECT_NE(calls.find("\"entries\":[{\"cyc\":"), std::string::npos) << calls.substr(0, 400);
    EXPECT_NE(dbg_json_member(calls, "tgt"), "0x00000000") << calls.substr(0, 400);
    EXPECT_NE(dbg_json_member(calls, "path"), "0") << "each record has its outcome: " << calls.substr(0, 400);
    EXPECT_GT(number(loads, "total"), 0u) << loads;
    EXPECT_NE(loads.find("\"read\":1,\"load\":"), std::string::npos) << loads;

    EXPECT_GE(number(holds, "count"), 4u) << holds;
    EXPECT_GT(number(holds, "held_cycles"), 0u) << holds;
    EXPECT_GT(number(holds, "words"), 0u) << holds;
    const std::string hold_ring = request("{\"cmd\":\"dma_hold_ring\",\"id\":7,\"count\":4}");
    EXPECT_EQ(dbg_json_member(hold_ring, "emitted"), "4") << hold_ring;
    EXPECT_NE(dbg_json_member(hold_ring, "kick_pc"), "0x00000000") << hold_ring;
    EXPECT_NE(dbg_json_member(hold_ring, "madr"), "0x00000000") << hold_ring;

    // The drive's read timing holds the demo's disc reads.
    const std::string timing = request("{\"cmd\":\"cdrom_timing_dump\",\"id\":11,\"tail\":4}");
    EXPECT_GT(number(timing, "total"), 0u) << timing.substr(0, 400);
    EXPECT_NE(timing.find("\"entries\":[{\"seq\":"), std::string::npos) << timing.substr(0, 400);
    EXPECT_GT(std::stoll("0" + dbg_json_member(timing, "lba")), 0) << timing.substr(0, 400);

    // The instruction freeze counts the interpreted runs that reach a block
    // the demo keeps running and sets its flag at the second.
    std::string freeze;
    for (int attempt = 0; attempt < 8 && freeze.find("\"frozen\":1") == std::string::npos; ++attempt) {
        const std::string target = dbg_json_member(request("{\"cmd\":\"dirty_block_log\",\"id\":13}"), "target");
        ASSERT_FALSE(target.empty()) << "the interpreter runs the demo";
        const std::string armed = request("{\"cmd\":\"insn_freeze\",\"id\":14,\"addr\":\"" + target + "\",\"nth\":2}");
        EXPECT_EQ(dbg_json_member(armed, "nth"), "2") << armed;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * kSlow);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            freeze = request("{\"cmd\":\"insn_freeze_status\",\"id\":15}");
        } while (freeze.find("\"frozen\":1") == std::string::npos && std::chrono::steady_clock::now() < deadline);
    }
    EXPECT_NE(freeze.find("\"frozen\":1"), std::string::npos) << freeze;
    EXPECT_GE(number(freeze, "count"), 2u) << freeze;
    const std::string released = request("{\"cmd\":\"insn_freeze\",\"id\":16,\"addr\":\"0\"}");
    EXPECT_EQ(dbg_json_member(released, "freeze_addr"), "0x00000000") << released;

    // The host pc sampler armed by its switch: the emulation thread's time
    // is mostly the program's own code (the interpreter).
    const std::string host = request("{\"cmd\":\"host_profile\",\"id\":10,\"top\":3}");
    EXPECT_EQ(dbg_json_member(host, "supported"), "1") << host;
    EXPECT_GT(number(host, "samples"), 0u) << host;
    const size_t exe = host.find("[\"(exe)\",", host.find("\"modules\":["));
    ASSERT_NE(exe, std::string::npos) << host;
    EXPECT_GT(std::stoull(host.substr(exe + 9)) * 2, number(host, "samples")) << host;
    const std::string profile = request("{\"cmd\":\"gcp_ring\",\"id\":8}");
    EXPECT_EQ(dbg_json_member(profile, "period"), "4096") << profile;
    EXPECT_GT(number(profile, "total"), 0u) << profile;

    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(child.get().exit_code, 0);
    fs::remove_all(work);
}

// Without PSX_DEBUG_SERVER=1 nothing listens.
TEST(DebugServerProgramOff, NotStartedByDefault) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_dbgoff_" + std::to_string(getpid()));
    fs::create_directories(work);
    program_demo_single_pass(work);
    ProgramRun r = program_run(mirror.exe, {"--headless", "--memcard-dir", work.string()}, work, {}, 120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("debug server LISTENING"), std::string::npos) << r.out;
    fs::remove_all(work);
}

// The write-trace ranges a game.toml names are armed when the debug server
// starts: the threads program's stores to its result block's state word
// are in the trace without any client arming it. The card manager trace
// records the entries of the routine the file names (the program's
// ChangeThread wrapper, from its link map; the program runs interpreted,
// whose calls the trace sees) with the word it names, and the saved-register
// trace the same routine's entries as thread yields.
TEST_F(DebugServerProgram, DiagnosticsOfTheGameFileAreArmedAtStart) {
    fs::path bin = QV_BIN_DIR, threads;
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    for (const fs::path &d : program_discs())
        if (d.filename() == "threads.cue") threads = d;
    if (threads.empty() || !fs::exists(fs::path(threads).replace_extension(".exe")))
        GTEST_SKIP() << "no threads program in this build";
    fs::path work = fs::temp_directory_path() / ("qv_dbgwtcfg_" + std::to_string(getpid()));
    fs::create_directories(work);
    char range[160];
    std::snprintf(range, sizeof range, "[[diagnostics.wtrace_ranges]]\nlo = \"%08X\"\nhi = \"%08X\"\n",
                  unsigned(0x80000000u | (QV_RESULT_PHYS + QV_RESULT_OFF_STATE)),
                  unsigned(0x80000000u | (QV_RESULT_PHYS + QV_RESULT_OFF_STATE + 4)));
    // The wrapper's address from the program's link map.
    std::smatch m;
    const std::string map = program_read_file(fs::path(threads).replace_extension(".map"));
    if (!std::regex_search(map, m, std::regex("0x([0-9a-f]{8})\\s+k_change_thread\\n")))
        GTEST_SKIP() << "no link map of the threads program";
    const std::string change_thread = m[1];
    char words[320];
    std::snprintf(words, sizeof words,
                  "[diagnostics.card_manager]\nfunctions = [\"%s\"]\n[[diagnostics.card_manager.words]]\n"
                  "name = \"result_state\"\naddress = \"%08X\"\n"
                  "[diagnostics.saved_registers]\nyield_functions = [\"%s\"]\n",
                  change_thread.c_str(), unsigned(0x80000000u | (QV_RESULT_PHYS + QV_RESULT_OFF_STATE)),
                  change_thread.c_str());
    std::ofstream(work / "game.toml") << "[game]\nname = \"Threads\"\nid = \"QVTEST-THREADS\"\nexe = \""
                                      << fs::path(threads).replace_extension(".exe").string()
                                      << "\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n\n"
                                      << range << words;
    port = dbg_client_unused_port(31u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--headless", "--debug-port", std::to_string(port), "--game", (work / "game.toml").string(),
                            "--disc", threads.string(), "--memcard-dir", work.string()},
                           work, {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_FORCE_INTERP=1"}, 120000 * kSlow);
    });
    std::string dump;
    if (const std::string ended = await_server(child); !ended.empty()) FAIL() << ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    char listed[160];
    std::snprintf(listed, sizeof listed,
                  "{\"id\":1,\"ok\":true,\"count\":1,\"ranges\":[{\"slot\":0,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}]}\n",
                  unsigned(QV_RESULT_PHYS + QV_RESULT_OFF_STATE), unsigned(QV_RESULT_PHYS + QV_RESULT_OFF_STATE + 4));
    EXPECT_EQ(request("{\"cmd\":\"wtrace_ranges\",\"id\":1}"), listed);
    // The program's last store to the word says it is done.
    char done[40];
    std::snprintf(done, sizeof done, "\"new\":\"0x%08X\"", unsigned(QV_RESULT_STATE_DONE));
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dump = request("{\"cmd\":\"wtrace_dump\",\"id\":2}");
    } while (dump.find(done) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
             child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    EXPECT_NE(dump.find(done), std::string::npos) << dump.substr(0, 600);
    EXPECT_GE(std::stoull("0" + dbg_json_member(dump, "total")), 2u) << dump.substr(0, 600);
    EXPECT_NE(dbg_json_member(dump, "pc"), "0x00000000") << dump.substr(0, 600);
    const std::string cards = request("{\"cmd\":\"card_mgr_trace\",\"id\":4}");
    EXPECT_GE(std::stoull("0" + dbg_json_member(cards, "total")), 2u) << cards.substr(0, 600);
    std::string upper = change_thread;
    for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(cards.find("\"src\":0,\"rep\":1,"), std::string::npos) << cards.substr(0, 600);
    EXPECT_NE(cards.find("\"func\":\"0x" + upper + "\""), std::string::npos) << cards.substr(0, 600);
    EXPECT_NE(cards.find("\"result_state\":\"0x0000000"), std::string::npos) << cards.substr(0, 600);
    // The saved-register trace records the same routine's entries as yields
    // of the running thread.
    const std::string sregs = request("{\"cmd\":\"sreg_trace_dump\",\"id\":5}");
    EXPECT_GE(std::stoull("0" + dbg_json_member(sregs, "emitted")), 2u) << sregs.substr(0, 600);
    EXPECT_NE(sregs.find("\"func\":\"0x" + upper + "\""), std::string::npos) << sregs.substr(0, 600);
    EXPECT_NE(dbg_json_member(sregs, "tcb"), "0x00000000") << sregs.substr(0, 600);
    EXPECT_NE(sregs.find("\"reason\":2}"), std::string::npos) << sregs.substr(0, 600);
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    child.get();
    fs::remove_all(work);
}

// PSX_HOLD_PADS holds its word on port 1 for the whole run, also over a
// press the debug server scripts; a second word is counted, and has no pad
// to reach (only port 1 has one).
TEST_F(DebugServerProgram, HeldPadWordReplacesPort1sButtonsForTheWholeRun) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path work = fs::temp_directory_path() / ("qv_dbghold_" + std::to_string(getpid()));
    fs::create_directories(work);
    program_demo_short_title(work);
    port = dbg_client_unused_port(47u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe, {"--headless", "--debug-port", std::to_string(port), "--memcard-dir", work.string()},
                           work, {"PSX_DEBUG_SERVER=1", "PSX_HOLD_PADS=bfff,7fff"}, 120000 * kSlow);
    });
    if (const std::string ended = await_server(child); !ended.empty()) FAIL() << ended;
    wait_frames(3);
    const std::string held = request("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(dbg_json_member(held, "pad"), "0xBFFF") << held;
    EXPECT_NE(held.find("\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false"), std::string::npos) << held;
    // A scripted press of start for a while: the held word wins every frame.
    request("{\"cmd\":\"press\",\"buttons\":65527,\"frames\":30}");
    wait_frames(3);
    const std::string pressed = request("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(dbg_json_member(pressed, "pad"), "0xBFFF") << pressed;
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("quorvanix: PSX_HOLD_PADS 2 port(s)\n"), std::string::npos) << r.out;
    fs::remove_all(work);
}

// [audio] spu_hq of game.toml, or the player's Enhanced Audio feature
// (here carried over from settings.toml's [audio] spu_hq), switches the
// sound unit's float-shadow mixer on for the run: the SPU reports it over the
// debug server, and start-up says so; without either it stays off and
// nothing is said.
TEST_F(DebugServerProgram, EnhancedAudioReachesTheSoundUnit) {
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    fs::path disc;
    for (const fs::path &d : program_discs())
        if (d.filename() == "spu.cue" || (disc.empty() && fs::exists(fs::path(d).replace_extension(".exe")))) disc = d;
    if (disc.empty() || !fs::exists(fs::path(disc).replace_extension(".exe")))
        GTEST_SKIP() << "no guest program with its executable in this build";
    fs::path work = fs::temp_directory_path() / ("qv_dbgspuhq_" + std::to_string(getpid()));
    fs::create_directories(work);
    enum Source { kGameFile, kPlayerFeature, kNone };
    for (const Source source : {kGameFile, kPlayerFeature, kNone}) {
        const bool hq = source != kNone;
        SCOPED_TRACE(source == kGameFile ? "game.toml" : source == kPlayerFeature ? "Enhanced Audio" : "neither");
        std::ofstream(work / "game.toml", std::ios::trunc)
            << "[game]\nname = \"Sound\"\nid = \"QVTEST-SOUND\"\nexe = \""
            << fs::path(disc).replace_extension(".exe").string() << "\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n"
            << (source == kGameFile ? "\n[audio]\nspu_hq = true\n" : "");
        // The feature's choice is kept in the mods folder's state; each run
        // starts from the build's own.
        fs::remove_all(mirror.dir / "mods");
        fs::copy(fs::path(QV_BIN_DIR) / "mods", mirror.dir / "mods", fs::copy_options::recursive);
        fs::remove(mirror.dir / "settings.toml");
        if (source == kPlayerFeature) std::ofstream(mirror.dir / "settings.toml") << "[audio]\nspu_hq = true\n";
        port = dbg_client_unused_port(40u + unsigned(source));
        auto child = std::async(std::launch::async, [&] {
            return program_run(mirror.exe,
                               {"--headless", "--debug-port", std::to_string(port), "--game",
                                (work / "game.toml").string(), "--disc", disc.string(), "--memcard-dir", work.string()},
                               work, {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"}, 120000 * kSlow);
        });
        if (const std::string ended = await_server(child); !ended.empty()) FAIL() << ended;
        const std::string timing = request("{\"cmd\":\"display_timing\",\"id\":1}");
        EXPECT_EQ(dbg_json_member(timing, "spu_hq_enabled"), hq ? "1" : "0") << timing;
        EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
        ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const ProgramRun r = child.get();
        EXPECT_EQ(r.out.find("quorvanix: SPU float-shadow enabled (verified-enhancement)\n") != std::string::npos, hq)
            << r.out;
        EXPECT_EQ(r.out.find("quorvanix: mod psx.enhancement.enhanced-audio/enhanced-audio turns enhanced audio on\n") !=
                      std::string::npos,
                  source == kPlayerFeature)
            << r.out;
    }
    fs::remove_all(work);
}

}  // namespace
