// Derived disc images through the external xdelta3 decoder, and the
// verification of disc-format donors. The player's disc is only ever read.
#include "modrt/derived_disc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/file_read.h"
#include "base/sha256.h"
#include "media/disc/check.h"
#include "media/disc/cue.h"
#include "media/disc/image.h"
#include "media/disc/resolve.h"
#include "modrt/runtime.h"
#include "platform/process.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

// The size of the file at `path`, -1 when there is none.
int64_t file_size_now(const fs::path &path) {
    struct stat st;
    // The -1 stays below any output limit, so an output that does not exist yet is not counted as
    // overgrown.
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// a signed int. The bytes 10 20 00 00 (hex) give 0x2010 = 8208.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t *p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

// The data track's sector count: the lead-out of a one-track image, else
// the start of track 2.
uint32_t data_track_sectors(const DiscImage &image) {
    return disc_image_track_count(&image) > 1 ? disc_image_track_start(&image, 2) : disc_image_leadout(&image);
}

bool track_one_is_data_at_zero(const DiscImage &image) {
    // The count is tested first so that track 1 is only queried when it exists. A start at 0 lets
    // the donor loops use the sector number directly as the index into their buffer.
    return disc_image_track_count(&image) >= 1 && disc_image_track_attr(&image, 1) == 0 &&
           disc_image_track_start(&image, 1) == 0;
}

// A primary volume descriptor with 2048-byte blocks; its volume size, when
// both byte orders agree.
bool volume_descriptor(const uint8_t *pvd, uint32_t *volume_size) {
    // Byte 0 is the descriptor type (1 is primary), followed by the ISO9660 identifier and its
    // version.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1) return false;
    // The block size is stored as a 16-bit value in both byte orders: 00 08 is 2048 little-endian
    // and 08 00 is 2048 big-endian.
    if (!(pvd[128] == 0x00 && pvd[129] == 0x08 && pvd[130] == 0x08 && pvd[131] == 0x00)) return false;
    const uint32_t le = le32(pvd + 80), be = be32(pvd + 84);
    if (le != be) return false;
    *volume_size = le;
    return true;
}

// The user data of one donor sector: raw first (Mode 1 or Mode 2 Form 1),
// the image's own 2048-byte read when the raw read fails.
bool donor_sector(const DiscImage &image, uint32_t lba, uint8_t out[2048], std::string *why) {
    uint8_t raw[2352];
    // Byte 15 of a raw sector is its mode. Mode 1 data follows the 16 bytes of sync and header;
    // Mode 2 Form 1 data starts 8 bytes later, after the subheader. Another mode is refused at
    // once, without trying the 2048-byte read.
    if (disc_image_read_raw(&image, lba, raw)) {
        if (raw[15] == 1) std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2) std::memcpy(out, raw + 24, 2048);
        else {
            *why = "donor volume contains a non-data sector";
            return false;
        }
        return true;
    }
    if (disc_image_read_user(&image, lba, out)) return true;
    *why = "cannot read donor volume sector";
    return false;
}

}  // namespace

fs::path mod_xdelta3_path(const fs::path &exe_dir) {
    // The override is returned without a look at the disk, as is the system path below;
    // mod_derived_disc_build tests that the result is a regular file before it uses it.
    if (const char *env = env_raw("QUORVANIX_XDELTA3"); env && env[0]) return fs::path(env);
    const fs::path beside = exe_dir / "xdelta3";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    return fs::path("/usr/bin/xdelta3");
}

fs::path mod_disc_source_file(const fs::path &image, std::string *error) {
    if (!disc_path_has_extension(image, ".cue")) return image;
    const DiscCueSheet sheet = disc_cue_parse(image);
    if (!sheet.opened) {
        if (error) *error = "cannot open disc CUE: " + pkg_path_utf8(image);
        return fs::path();
    }
    // The first entry that has a path and is not marked outside wins, so entries before it may be
    // skipped. The normalisation is purely textual and does not touch the disk.
    for (const DiscCueFile &f : sheet.files)
        if (!f.outside && !f.path.empty()) return f.path.lexically_normal();
    if (error) *error = "disc CUE has no source file: " + pkg_path_utf8(image);
    return fs::path();
}

bool mod_cached_file_matches(const fs::path &path, const PlanDerivedDisc &disc) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    // Compares the size only, a cheap test before the hash; the callers still have to check the
    // SHA-256. A declared size of 0 or less matches nothing.
    return !ec && disc.output_size > 0 && size == uintmax_t(disc.output_size);
}

bool mod_xdelta3_run(const fs::path &decoder, const fs::path &source, const fs::path &patch, const fs::path &output,
                     std::string *error, int64_t time_limit_ms, int64_t output_limit) {
    // An argument vector: no path is ever read by a shell.
    const std::vector<std::string> argv = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                           output.string()};
    PlatformProcessOptions opt;
    // Only the exit code is read; no pipe the decoder could fill and stall on.
    opt.capture_stdout = false;
    opt.capture_stderr = false;
    // A run killed while the decoder writes must not leave it writing on.
    opt.die_with_parent = true;
    PlatformProcess proc;
    std::string why;
    if (!platform_process_start(argv, proc, &why, opt)) {
        if (error) *error = "cannot start trusted xdelta3 decoder (" + why + ")";
        return false;
    }
    // Watched while it runs: its clock, and the output's size against what
    // the package declared, so a small delta cannot fill the disk.
    const int64_t start = host_clock_us();
    bool timed_out = false, overgrown = false;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child waitable, so platform_process_finish can still collect
        // its status. With WNOHANG the call also returns 0 while the child runs, which is why
        // si_pid is compared and info is zeroed on each pass.
        if (::waitid(P_PID, id_t(proc.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == proc.pid) break;
        // The size is sampled about every 5 ms, so the file can pass the limit a little before the
        // kill, or the decoder can end between two samples. The builder therefore checks the final
        // size again.
        if (output_limit > 0 && file_size_now(output) > output_limit) overgrown = true;
        // The clock counts microseconds: the default limit of 600000 ms becomes 600000000. A limit
        // of 0 or less turns this test off.
        if (time_limit_ms > 0 && host_clock_us() - start > time_limit_ms * 1000) timed_out = true;
        if (overgrown || timed_out) {
            platform_process_kill(proc);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PlatformProcessResult res;
    // Runs after a kill as well as after a normal end. The two flags are looked at before the exit
    // code, so an ended decoder is reported with the reason it was ended and not as a plain
    // failure.
    platform_process_finish(proc, res);
    if (overgrown) {
        if (error)
            *error = "trusted xdelta3 decoder wrote more than the declared " + std::to_string(output_limit) +
                     " bytes and was ended";
        return false;
    }
    if (timed_out) {
        if (error)
            *error = "trusted xdelta3 decoder ran over its time limit of " + std::to_string(time_limit_ms / 1000) +
                     " s and was ended";
        return false;
    }
    if (res.exit_code != 0) {
        if (error)
            *error = "trusted xdelta3 decoder failed with exit code " +
                     std::to_string(res.exit_code >= 0 ? res.exit_code : 128 + res.term_signal);
        return false;
    }
    return true;
}

// Works through the cache first and the decoder second. New bytes are written under a temporary
// name and must pass the size, SHA-256 and boot checks before the rename gives them the cached
// name, so a failed build does not leave a partial file there.
bool mod_derived_disc_build(ModRuntime &rt, const ContentPlan &plan, fs::path *out, std::string *error) {
    if (out) out->clear();
    // A plan without a derived disc is a success with an empty path, so callers must test the path
    // and not only the result.
    if (plan.derived_discs.empty()) return true;
    // Only the first derived disc of the plan is built.
    const PlanDerivedDisc &d = plan.derived_discs[0];
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    // Nothing larger than a disc can hold is ever written into the cache.
    if (d.output_size <= 0 || uint64_t(d.output_size) > kModDerivedDiscMaxBytes)
        return fail(d.package_id + ": derived disc output size " + std::to_string(d.output_size) +
                    " is not that of a disc (at most " + std::to_string(kModDerivedDiscMaxBytes) + " bytes)");
    // A FIFO or a link to a device would be read for ever.
    HostFileProblem kind = HostFileProblem::none;
    std::string problem;
    // Opened and closed just to learn what kind of file it is. Problems other than not_regular are
    // left to the checksum comparison below.
    if (const int fd = host_open_regular_file(d.patch, &kind, &problem); fd >= 0) ::close(fd);
    else if (kind == HostFileProblem::not_regular)
        return fail(d.package_id + ": derived-disc patch is not a regular file: " + problem);
    if (host_sha256_regular_file_text(d.patch) != d.patch_sha256)
        return fail(d.package_id + ": derived-disc patch checksum failed");
    const fs::path cache = rt.package_manager.mods_dir / "cache";
    // The plan's identity names the file, so plans with different identities keep separate cached
    // discs.
    const fs::path cached = cache / (plan.identity + ".bin");
    std::error_code ec;
    std::string why;
    // A cached disc is trusted only when it still holds the bytes the
    // package declares, and boots; one damaged in place is made again.
    if (mod_cached_file_matches(cached, d)) {
        if (host_sha256_regular_file_text(cached) == d.output_sha256) {
            if (!mod_derived_disc_bootable(cached, &why)) {
                // Fails instead of building again: the bytes already match the declared hash, so a
                // new build that passed the checks would hold the same disc.
                fs::remove(cached, ec);
                return fail(d.package_id + ": derived disc is not a bootable PlayStation disc: " + why);
            }
            if (out) *out = cached;
            return true;
        }
        std::printf("quorvanix: derived-disc cache %s does not match its declared SHA-256; rebuilding\n",
                    pkg_path_utf8(cached).c_str());
        // Falls through to the build below. A cached file of the wrong size skips this block and
        // stays until the final rename replaces it.
        fs::remove(cached, ec);
    }
    fs::create_directories(cache, ec);
    if (ec) return fail("cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = mod_xdelta3_path(rt.package_manager.mods_dir.parent_path());
    if (!fs::is_regular_file(decoder, ec))
        return fail("this mod needs the trusted xdelta3 decoder, but it is missing: " + pkg_path_utf8(decoder));
    // Resolved before the temporary exists, so a failure here has nothing to clean up.
    const fs::path source = mod_disc_source_file(rt.disc_path, &why);
    if (source.empty()) return fail(why);
    // The process id keeps two running copies from writing to one file, and mod_derived_disc_sweep
    // reads it back to find files whose writer is gone.
    const fs::path temporary = cache / (plan.identity + ".tmp." + std::to_string(getpid()));
    // A leftover under the same name would make the O_EXCL open below fail. The error is ignored
    // here because that open reports whatever still stands in the way.
    fs::remove(temporary, ec);
    // The cache's own failures are named before the decoder runs, so a
    // folder that cannot be written is not blamed on the decoder.
    {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fail(std::string("cannot create derived-disc cache: ") + std::strerror(errno));
        ::close(fd);
    }
    std::printf("quorvanix: building derived disc for %s...\n", d.package_id.c_str());
    // Flushed so that the message shows before the decoder's run, which may take minutes.
    std::fflush(stdout);
    if (!mod_xdelta3_run(decoder, source, d.patch, temporary, &why, kXdelta3TimeLimitMs, d.output_size)) {
        fs::remove(temporary, ec);
        return fail(why);
    }
    // Catches an output that is too short, and one that grew past the limit between two samples of
    // the run loop.
    if (!mod_cached_file_matches(temporary, d)) {
        fs::remove(temporary, ec);
        return fail(d.package_id + ": derived disc has the wrong output size");
    }
    if (host_sha256_regular_file_text(temporary) != d.output_sha256) {
        fs::remove(temporary, ec);
        return fail(d.package_id + ": derived disc checksum failed");
    }
    // Bytes as declared are still no game when they hold no disc that boots.
    if (!mod_derived_disc_bootable(temporary, &why)) {
        fs::remove(temporary, ec);
        return fail(d.package_id + ": derived disc is not a bootable PlayStation disc: " + why);
    }
    // Both names are in the same folder, so the rename replaces an older cached file in one step
    // and a reader sees the old disc or the complete new one.
    fs::rename(temporary, cached, ec);
    if (ec) {
        std::error_code ignored;
        // Second attempt after clearing the target, for the case where what stands there blocks a
        // plain rename. The removal has its own error code so that ec reports the rename.
        fs::remove(cached, ignored);
        ec.clear();
        fs::rename(temporary, cached, ec);
        if (ec) {
            fs::remove(temporary, ignored);
            return fail("cannot publish derived-disc cache: " + ec.message());
        }
    }
    std::printf("quorvanix: cached derived disc %s\n", pkg_path_utf8(cached).c_str());
    if (out) *out = cached;
    return true;
}

bool mod_derived_disc_bootable(const fs::path &image_path, std::string *why) {
    DiscImage image;
    DiscCheckReport report;
    const bool opened = disc_image_open(&image, image_path);
    // An image that cannot be opened is passed as null, so the check itself supplies the verdict
    // and the text.
    disc_check_boot(report, opened ? &image : nullptr);
    if (opened) disc_image_close(&image);
    // A verdict of unchecked passes like ok; every other one refuses the image.
    if (report.boot == DiscBootVerdict::ok || report.boot == DiscBootVerdict::unchecked) return true;
    if (why) *why = report.boot_detail.empty() ? disc_boot_verdict_text(report.boot) : report.boot_detail;
    return false;
}

int mod_derived_disc_sweep(const fs::path &cache) {
    int removed = 0;
    std::error_code ec;
    // A folder that cannot be opened sets ec, and the loop ends at once with a count of 0.
    for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // "<identity>.tmp.<pid>": the decoder's output while it is written.
        const std::string name = it->path().filename().string();
        const size_t at = name.rfind(".tmp.");
        // Needs a non-empty identity and 1 to 10 characters after the marker. For "abc.tmp.1234"
        // the marker is at 3, and the 4 characters from position 8 are the process id.
        if (at == std::string::npos || at == 0 || at + 5 >= name.size() || name.size() - at - 5 > 10) continue;
        const std::string digits = name.substr(at + 5);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(getpid())) continue;
        // A writer still running (another copy of the program) keeps its file.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code fe;
        // symlink_status does not follow links, so a link with a matching name is left alone.
        if (it->symlink_status(fe).type() != fs::file_type::regular || fe) continue;
        if (fs::remove(it->path(), fe) && !fe) removed++;
    }
    return removed;
}

// Loads the whole data track into memory in the layout the format asks for, and hands it out only
// when its size, volume descriptor and SHA-256 all fit. out is reset first, so it stays empty
// after a failure.
bool mod_verify_disc_donor(const fs::path &path, const std::string &format, uint64_t size, const std::string &sha256,
                           std::shared_ptr<const PkgBytes> *out, std::string *error) {
    if (out) out->reset();
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    const bool mode2 = format == "psx-mode2";
    if (!mode2 && format != "psx-disc") return fail("unsupported donor media format");
    // 1051200000 is 450000 sectors of 2336 bytes; 536870912 is 262144 sectors of 2048 bytes.
    const uint64_t limit = mode2 ? 1051200000ull : 536870912ull;
    if (size == 0 || size > limit || !host_sha256_text_valid(sha256)) return fail("invalid donor size or SHA-256");
    DiscImage image;
    if (!disc_image_open(&image, disc_resolve_image(path).mount))
        return fail(mode2 ? "cannot open Mode-2 donor disc" : "cannot open donor disc");
    const uint32_t n = data_track_sectors(image);
    auto bytes = std::make_shared<PkgBytes>();
    try {
        if (mode2) {
            // Sector 16 holds the volume descriptor, so a track needs at least 17 sectors. The
            // size is matched before the buffer is allocated: 200000 sectors must be declared as
            // 467200000 bytes.
            if (!track_one_is_data_at_zero(image) || n < 17 || size != uint64_t(n) * 2336)
                return fail("Mode-2 donor data-track size does not match");
            bytes->resize(size_t(size));
            uint8_t raw[2352];
            for (uint32_t lba = 0; lba < n; ++lba) {
                // Mode 2 stores its 4-byte subheader twice; copies that differ mean the sector did
                // not come from a raw XA image.
                if (!disc_image_read_raw(&image, lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
                    return fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
                // Drops the 16 bytes of sync and header and keeps the remaining 2336, subheader
                // included.
                std::memcpy(bytes->data() + size_t(lba) * 2336, raw + 16, 2336);
            }
            uint32_t volume = 0;
            // The extra 8 skips the subheader of sector 16, so the descriptor starts at byte
            // 37384. A volume smaller than the data track is refused.
            if (!volume_descriptor(bytes->data() + 16 * 2336 + 8, &volume) || volume < n)
                return fail("Mode-2 donor has an invalid ISO9660 volume");
        } else {
            uint8_t pvd[2048];
            std::string why;
            if (!donor_sector(image, 16, pvd, &why)) return fail(why);
            uint32_t volume = 0;
            // Repeats the tests of volume_descriptor except the volume size, so a disc that is not
            // ISO9660 gets its own message, apart from a size mismatch.
            const bool descriptor = pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0 && pvd[6] == 1 &&
                                    pvd[128] == 0x00 && pvd[129] == 0x08 && pvd[130] == 0x08 && pvd[131] == 0x00;
            if (!descriptor) return fail("donor disc is not a 2048-byte ISO9660 volume");
            if (!track_one_is_data_at_zero(image) || !volume_descriptor(pvd, &volume) || volume < n || n < 17 ||
                size != uint64_t(n) * 2048)
                return fail("donor data-track size does not match");
            bytes->resize(size_t(size));
            for (uint32_t lba = 0; lba < n; ++lba)
                if (!donor_sector(image, lba, bytes->data() + size_t(lba) * 2048, &why)) return fail(why);
        }
    } catch (const std::bad_alloc &) {
        // A declared size that memory cannot hold is reported as an invalid one instead of letting
        // the exception escape.
        return fail("invalid donor size or SHA-256");
    }
    if (host_sha256_text(bytes->data(), bytes->size()) != sha256) return fail("donor SHA-256 does not match");
    if (out) *out = std::move(bytes);
    return true;
}
