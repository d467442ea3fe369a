// Device stage, CPU context, the scheduler run and its return path.
#include "host/boot.h"
#include "host/receipt.h"

#include "state/state.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/func_hooks.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/exec/slice.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "host/disc_select.h"
#include "base/env_switch.h"
#include "base/paths.h"
#include "base/report.h"
#include "host/shutdown.h"
#include "host/window.h"
#include "host/osd.h"
#include "input/input.h"
#include "input/mcd.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/disc/resolve.h"
#include "media/spu/spu.h"

namespace fs = std::filesystem;

namespace {

// PSX_BIOS_HLE-style switch: unset gives `fallback`; set, it is on unless
// empty or starting with '0'.
bool env_or(const char *name, bool fallback) {
    const char *v = env_raw(name);
    // Only the first character counts: "0" and "01" are off, while "1" and also "no" are on.
    if (!v) return fallback;
    return v[0] != '\0' && v[0] != '0';
}

}  // namespace

// Brings the devices to their starting state and then applies the plan to them, so settings made
// here come after the resets that precede them. Returns false in one case, a named disc that will
// not mount; the steps after the mount are then left undone.
bool host_boot_devices(const HostBootPlan &plan) {
    dma_reset();
    mdec_reset();
    tmr_reset();
    irq_reset();
    // The float-shadow mixer is chosen before the SPU's reset, which takes
    // the choice into its state.
    spu_shadow_set_enabled(plan.enhanced_audio);
    if (plan.enhanced_audio) std::printf("quorvanix: SPU float-shadow enabled (verified-enhancement)\n");
    spu_reset();
    // The serial port starts with the pad of port 1 plugged in and both
    // memory cards mounted.
    {
        McdOptions cards;
        cards.card1_path = plan.card1.string();
        cards.card2_path = plan.card2.string();
        cards.card1_enabled = plan.card1_enabled ? 1 : 0;
        cards.card2_enabled = plan.card2_enabled ? 1 : 0;
        // A card the game cannot save to is told on screen as it happens.
        mcd_set_notice_sink([](int, const char *text) { host_osd_toast(text, 5000); });
        input_machine_start(plan.card_dir.string(), &cards);
    }
    // Conservative device stepping (PSX_EVENT_STEP_CONSERVATIVE), read with the devices' reset.
    cpu_event_step_init();

    // Kept in a local so that the pointer given to cdrom_init stays valid through the call. No
    // disc is passed as null, not as an empty string.
    std::string disc = plan.disc.string();
    cdrom_init(plan.disc.empty() ? nullptr : disc.c_str());
    // Booting without a disc is allowed; the failure counts just when the plan says a disc was
    // named.
    if (plan.disc_named && !cdrom_disc_ready()) {
        // The image is resolved again here for the dialog's sake: the result supplies the mounted
        // path, shown when it differs from the selected one, and a message if there is one.
        DiscImageInfo info = disc_resolve_image(plan.disc);
        std::string text =
            "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
            "with an empty drive.\n\nSelected:\n" +
            plan.disc.string();
        if (!info.mount.empty() && info.mount != plan.disc) text += "\nMounted as:\n" + info.mount.string();
        if (!info.message.empty()) text += "\n\n" + info.message;
        text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                "directly also works.";
        host_report_error("Disc Could Not Be Mounted", text.c_str());
        return false;
    }

    // Warm CD routes, armed after the drive's reset.
    for (const HostBootPlan::WarmRoute &r : plan.warm_routes) {
        cdrom_add_warm_route(r.arm_lba, r.lbas.data(), int32_t(r.lbas.size()), r.sectors_per_frame);
        std::printf("quorvanix: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", r.arm_lba,
                    r.lbas.size(), r.sectors_per_frame);
    }

    // Region and video standard from the disc's serial.
    int pal = 0;
    // The serial is put in capitals before the lookup. An unknown region leaves the drive's region
    // untouched and pal at 0, as does a run without a disc.
    if (!plan.disc.empty()) {
        HostDiscReport rep = host_disc_check_image(plan.disc, std::string());
        std::string key;
        for (char c : rep.serial) key += char(std::toupper(static_cast<unsigned char>(c)));
        std::string region = host_region_from_serial(key);
        const char *letters = nullptr;
        const char *name = nullptr;
        if (region == "(Europe)") letters = "SCEE", name = "PAL", pal = 1;
        else if (region == "(Japan)") letters = "SCEI", name = "NTSC-J";
        else if (region == "(USA)") letters = "SCEA", name = "NTSC-U";
        if (letters) {
            cdrom_set_region(letters);
            std::printf("quorvanix: disc region %s (serial %s)\n", name, rep.serial.c_str());
        }
    }
    gpu_set_video_standard(pal);

    // "instant" becomes 0, "4x" and "2x" become 4 and 2; any other text, including an empty one,
    // keeps 1.
    int divisor = 1;
    if (plan.disc_speed == "instant") divisor = 0;
    else if (plan.disc_speed == "4x") divisor = 4;
    else if (plan.disc_speed == "2x") divisor = 2;
    cdrom_set_pending_divisor(divisor);
    // A value of zero or less leaves the drive's own rate in place.
    if (plan.instant_max_per_frame > 0) cdrom_set_instant_rate(int32_t(plan.instant_max_per_frame));
    if (divisor != 1)
        std::printf("quorvanix: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
    // Zero means no entry is configured; host_boot_context applies the same test when it asks for
    // the BIOS tiers.
    if (plan.entry_pc) cpu_game_entry_set(plan.entry_pc);
    return true;
}

// Resets and publishes the CPU context, then settles which BIOS shortcuts apply. The environment
// switches override the plan for the kernel-call tier and the intro; fast boot comes from the plan
// alone.
void host_boot_context(CpuContext *ctx, const HostBootPlan &plan) {
    cpu_context_reset(ctx);
    cpu_icache_reset();
    cpu_context_publish(ctx);

    bool hle = env_or("PSX_BIOS_HLE", plan.bios_hle);
    bool keep_intro = env_or("PSX_BIOS_HLE_KEEP_INTRO", plan.bios_hle_keep_intro);
    BiosTierSettings s{};
    s.hle_requested = hle;
    s.keep_intro = keep_intro;
    s.boot_skip_requested = plan.fast_boot;
    s.game_entry_configured = plan.entry_pc != 0;
    // The request sorts what was asked for into what can be on and what this image cannot offer.
    // The unavailable parts are reported and the run goes on without them.
    BiosTierRequest r = bios_tier_request(s);
    const char *image = plan.bios_image_name.empty() ? "?" : plan.bios_image_name.c_str();
    if (r.hle_unavailable)
        std::printf("quorvanix: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    image);
    if (r.boot_skip_unavailable)
        std::printf("quorvanix: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    // Applied before the summary is printed, because the boot mode printed there is read back from
    // the active state.
    bios_tier_apply(r.hle_on, r.boot_skip_on);
    std::printf("quorvanix: bios_backend=%s  bios_boot=%s  image=%s\n", bios_backend_label(),
                bios_boot_skip_active() ? "HLE (shell skipped)" : "LLE (real intro)", image);

    std::printf("quorvanix runtime: executing from PC=0x%08X\n", ctx->pc);
    std::printf("quorvanix: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // stdout may be buffered when it is redirected; flushing puts these lines out before the long
    // run begins.
    std::fflush(stdout);
}

bool host_write_exit_trace(const CpuContext *ctx, const fs::path &path) {
    // Built whole, then replaced atomically: a link or a stale file at the
    // name in the working folder is replaced, never written through.
    std::string text;
    char line[256];
    auto add = [&](int n) {
        // snprintf returns the length it wanted, which can exceed the buffer. A result of 300
        // would append the 255 characters that fit; a negative one appends nothing.
        if (n > 0) text.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    };
    uint64_t total = cpu_fntrace_seq();
    add(std::snprintf(line, sizeof line,
                      "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                      "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                      ctx->pc, ctx->gpr[31], ctx->gpr[29], (unsigned long long)total));
    // Keeps the last 128 calls at most: with a total of 1000 the records run from 872 to 999.
    uint64_t count = total < 128 ? total : 128;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t seq = total - count + i;
        const FnTraceRecord *r = cpu_fntrace_at(seq);
        FnTraceRecord z{};
        // A record that can't be fetched is written as zeros, so the array keeps its length and
        // its commas stay right.
        if (!r) r = &z;
        add(std::snprintf(line, sizeof line,
                          "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                          (unsigned long long)seq, r->frame, r->pc, r->ra, r->sp, r->a0, r->a1,
                          i + 1 < count ? "," : ""));
    }
    text += "  ],\n  \"stack\": [\n";
    // Starts 64 bytes below the stack pointer, rounded down to a word, and covers 40 words. With
    // sp at 0x801FFF00 the addresses run from 0x801FFEC0 to 0x801FFF5C.
    uint32_t base = (ctx->gpr[29] - 64) & ~3u;
    for (int i = 0; i < 40; i++) {
        uint32_t a = base + uint32_t(i) * 4;
        // A context without a read handler still gives a complete file, with zeros for the values.
        uint32_t v = ctx->read32 ? ctx->read32(a) : 0;
        add(std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, v,
                          i + 1 < 40 ? "," : ""));
    }
    text += "  ]\n}\n";
    return host_atomic_write(path, text.data(), text.size(), nullptr);
}

// Copies guest RAM byte by byte from offset 0 into a buffer and writes it in one atomic step. A
// null or empty path returns false without a message; a failed write is reported on stderr.
bool host_result_dump(const char *path) {
    if (!path || !*path) return false;
    uint32_t size = mem_ram_size();
    std::vector<uint8_t> ram(size);
    for (uint32_t i = 0; i < size; i++) ram[i] = uint8_t(host_guest_ram_read(i, 1));
    std::string error;
    if (!host_atomic_write(fs::path(path), ram.data(), ram.size(), &error)) {
        std::fprintf(stderr, "quorvanix: PSX_RESULT_DUMP=%s not written (%s)\n", path, error.c_str());
        return false;
    }
    return true;
}

int host_load_slot_request(const char *value) {
    if (!value || !*value) return -1;
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value must
    // be removed first.
    errno = 0;
    long slot = std::strtol(value, &end, 10);
    // The whole text must be one number in range: "7" passes, while "7x" and "12" are ignored with
    // a message.
    if (errno != 0 || end == value || *end != '\0' || slot < 0 || slot > 11) {
        std::fprintf(stderr, "quorvanix: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", value, 11);
        return -1;
    }
    // Both outcomes are recorded with host_startup_state_status, the refusal with its reason, but
    // the slot number is returned just for a staged load.
    if (state_request_load(int(slot))) {
        host_startup_state_status(int(slot), nullptr);
        std::printf("quorvanix: PSX_LOAD_SLOT=%ld staged\n", slot);
        std::fflush(stdout);
        return int(slot);
    }
    host_startup_state_status(int(slot), "state_load_request_refused");
    std::fprintf(stderr, "quorvanix: PSX_LOAD_SLOT=%ld could not be staged\n", slot);
    return -1;
}

int host_boot_run(CpuContext *ctx) {
    // A stop already requested before the run, with a front end present, skips the scheduler
    // altogether.
    bool front_end = hle_stop_requested() && host_front_end_loop;
    if (!front_end) hle_scheduler_run(ctx);
    // Asked again because the stop may have come during the run. This path tears down for the
    // front end and writes no trace or dump.
    if (hle_stop_requested() && host_front_end_loop) {
        host_teardown();
        return 0;
    }
    // The trace and the dump read guest registers and memory, so they come before host_shutdown.
    // Their results are not checked: a failed write does not change how the run ends.
    host_write_exit_trace(ctx, "psx_cps_exit_trace.json");
    if (const char *dump = env_raw("PSX_RESULT_DUMP")) host_result_dump(dump);
    // Off unless switched on. It comes after the files are written and before shutdown, while the
    // machine is still up to be inspected.
    if (env_or("PSX_EXIT_HALT", false))
        core_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("quorvanix runtime: execution completed, PC=0x%08X\n", ctx->pc);
    cpu_slice_print_diag();
    std::fflush(stdout);
    host_shutdown();
    host_front_end_close();
    return 0;
}
