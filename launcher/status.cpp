/*
 * Keeps the model's BIOS, disc and memory card status current and derives from it what the
 * launcher's pages may offer. Host callbacks do the checking, and the refresh functions store
 * their answers in the model. The yes/no questions further down mostly read those stored fields,
 * so a refresh has to follow a changed path before they are asked. A BIOS choice is applied at
 * once, refused, or held as pending until it is confirmed or cancelled, and preparing one is
 * handed to launcher_prepare. Play ends in launcher_play_commit, which sets result_code or shows
 * the mods view with the reason.
 */
#include "launcher/status.h"

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "input/launcher_keys.h"
#include "input/mcd.h"
#include "launcher/content.h"
#include "launcher/jobs.h"
#include "launcher/mod_client.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/picker.h"
#include "launcher/text_file.h"
#include "platform/file_replace.h"

// Recomputes the BIOS fields from scratch for the path now in the settings. An empty path is valid
// input: it stands for the bundled OpenBIOS, and the host is still asked about it. With the host's
// BIOS check off, the result is simply ok with an empty status.
void launcher_bios_validate(LauncherModel *model) {
    if (!model) return;
    model->bios_ok = model->bios_identified = model->bios_needs_prepare = model->bios_pinned = false;
    model->bios_error_shown = false;
    model->bios_status[0] = 0;
    if (!model->host.bios_check_enabled) {
        model->bios_ok = true;
        return;
    }
    LauncherBiosCheck rec;
    std::memset(&rec, 0, sizeof(rec));
    // Three states: -1 means the host has no validator, 0 that it failed, 1 that it filled rec.
    // The `!= 0` on both calls keeps a validator's own negative return from being read as "no
    // validator".
    int answer = -1;
    const char *bios = model->settings.bios_path;
    if (model->host.bios_validate_ex_fn)
        answer = model->host.bios_validate_ex_fn(model->host.bios_validate_ex_user, bios, model->content_path, &rec) != 0;
    else if (model->host.bios_validate_fn)
        answer = model->host.bios_validate_fn(bios, &rec) != 0;
    // The record was filled by a host callback, so the message is terminated here before it is
    // copied as a string.
    rec.message[sizeof(rec.message) - 1] = 0;
    if (bios[0]) {
        if (answer < 0) {
            // With no validator to ask, a file that can be read is accepted as it is.
            model->bios_ok = launcher_file_readable(bios);
            if (!model->bios_ok) launcher_copy_text(model->bios_status, sizeof(model->bios_status), "BIOS file not found.");
        } else if (answer == 0) {
            launcher_copy_text(model->bios_status, sizeof(model->bios_status), "BIOS verification failed.");
        } else {
            model->bios_pinned = rec.pinned;
            // A pinned image counts as ok even when the host does not report it usable.
            model->bios_ok = rec.usable || rec.pinned;
            model->bios_identified = rec.image_identified;
            model->bios_needs_prepare = rec.needs_prepare;
            launcher_copy_text(model->bios_status, sizeof(model->bios_status), rec.message);
        }
    } else {
        if (answer < 0) {
            model->bios_ok = true;
            launcher_copy_text(model->bios_status, sizeof(model->bios_status), "Using OpenBIOS.");
        } else if (answer == 0) {
            launcher_copy_text(model->bios_status, sizeof(model->bios_status), "BIOS verification failed.");
        } else {
            model->bios_pinned = rec.pinned;
            model->bios_ok = rec.usable || rec.pinned;
            model->bios_identified = rec.image_identified;
            launcher_copy_text(model->bios_status, sizeof(model->bios_status), rec.message);
            // The OpenBIOS text stands in for an empty message only when the host names no
            // required BIOS. With one named, the status stays empty.
            if (!rec.message[0] && model->bios_ok && !model->host.required_bios_name)
                launcher_copy_text(model->bios_status, sizeof(model->bios_status), "Using OpenBIOS.");
        }
    }
}

// Refreshes the disc fields for the current content path; on a platform without disc media it
// touches nothing. The old results are cleared before the path is looked at, so removing the disc
// also removes its verdict, serial and messages.
void launcher_disc_check(LauncherModel *model) {
    if (!model || !model->platform || !model->platform->disc_media) return;
    model->disc_serial[0] = model->disc_region[0] = 0;
    model->disc_header_ok = false;
    model->disc_verdict = model->disc_track_total = model->disc_tracks_ok = 0;
    model->disc_toc_digest[0] = model->disc_track_message[0] = 0;
    if (!model->content_path_set) return;
    if (model->host.disc_check_fn) {
        LauncherDiscVerdict v;
        std::memset(&v, 0, sizeof(v));
        if (model->host.disc_check_fn(model->content_path, &v)) {
            // A handoff does not end the check: the verdict and texts below are still stored,
            // while launcher_mods_editable refuses from now on because of the flag.
            if (v.handoff) {
                model->regional_handoff = true;
                model->result_code = 2;
            }
            // The host filled these arrays, so each gets a terminator before being copied. The
            // serial, for example, is cut to at most 15 characters.
            v.serial[15] = v.region[7] = v.toc_digest[64] = v.track_message[159] = 0;
            launcher_copy_text(model->disc_serial, sizeof(model->disc_serial), v.serial);
            launcher_copy_text(model->disc_region, sizeof(model->disc_region), v.region);
            model->disc_header_ok = v.header_ok != 0;
            model->disc_verdict = v.verdict;
            model->disc_track_total = v.track_count;
            model->disc_tracks_ok = v.tracks_ok;
            launcher_copy_text(model->disc_toc_digest, sizeof(model->disc_toc_digest), v.toc_digest);
            launcher_copy_text(model->disc_track_message, sizeof(model->disc_track_message), v.track_message);
            return;
        }
    }
    // Without an answer the launcher assumes the North American edition.
    launcher_copy_text(model->disc_serial, sizeof(model->disc_serial), "SCUS-90417");
    // The game's own region is used when it names one, else NTSC-U.
    launcher_copy_text(model->disc_region, sizeof(model->disc_region),
                       model->game_region && model->game_region[0] ? model->game_region : "NTSC-U");
    // Verdict 1 is the fully verified one, so launcher_can_play and launcher_mods_editable both
    // accept the disc. The track counts stay 0 as reset above.
    model->disc_header_ok = true;
    model->disc_verdict = 1;
}

// Rereads one card, 0 or 1, through the host. Both flags drop first and card_summary_valid is
// raised last, so an empty path or a failed read leaves the card marked as not valid and
// launcher_card_used_mask ignores the old mask.
void launcher_card_summary_refresh(LauncherModel *model, int card) {
    if (!model || card < 0 || card > 1) return;
    model->card_summary_valid[card] = model->card_formatted[card] = false;
    if (!model->host.card_summary_fn || !model->settings.memcard_path[card][0]) return;
    LauncherCardSummary sum;
    std::memset(&sum, 0, sizeof(sum));
    if (!model->host.card_summary_fn(model->settings.memcard_path[card], &sum)) return;
    uint16_t mask = 0;
    // Block b becomes bit b: used blocks 0, 2 and 5 give 1 + 4 + 32 = 0x25. Bit 15 is never set.
    for (int b = 0; b < 15; b++)
        if (sum.block_used[b]) mask |= uint16_t(1u << b);
    model->card_used_mask[card] = mask;
    model->card_formatted[card] = sum.formatted != 0;
    model->card_summary_valid[card] = true;
}

// Gives the used blocks as bits, bit 0 for block 0. When the host can read cards but this one has
// no valid summary, the answer is 0. Only a host without a summary function gets the fixed
// patterns: 0x25 (blocks 0, 2, 5) for card 0 and 0x9 (blocks 0, 3) for card 1.
uint16_t launcher_card_used_mask(const LauncherModel *model, int card) {
    if (!model || card < 0 || card > 1) return 0;
    if (model->card_summary_valid[card]) return model->card_used_mask[card];
    if (model->host.card_summary_fn) return 0;
    return card == 0 ? 0x25 : 0x9;
}

// Lowers `wanted` to the host's slot count and never raises it: with a count of 2, 8 becomes 2 and
// 1 stays 1. A count of 0 or less, or a null model, means no limit.
int launcher_card_slot_limit(const LauncherModel *model, int wanted) {
    if (model && model->host.memcard_slot_count > 0 && wanted > model->host.memcard_slot_count)
        return model->host.memcard_slot_count;
    return wanted;
}

// Creates a new card file and puts it into the slot. The slot's path changes only after the file
// exists, so on each failure the old card stays selected and `why` tells the reason. On success
// `why` is emptied.
bool launcher_create_card(LauncherModel *model, int card, const char *path, char *why, size_t why_size) {
    auto fail = [&](const char *text) {
        launcher_copy_text(why, why_size, text);
        return false;
    };
    if (!model || card < 0 || card > 1 || !path || !path[0]) return fail("No memory card file was named.");
    // A name typed without an extension gets the card format's own.
    const std::string named = launcher_path_with_extension(path, ".mcd");
    // `path` now points into `named`, which therefore has to live until the function returns.
    path = named.c_str();
    // Measured after the extension was added and before the file is made. The limit includes the
    // terminator, so a path that passes fits the settings field whole and no file is created that
    // the slot could not name.
    if (std::strlen(path) >= LAUNCHER_PATH_MAX) return fail("The memory card path is too long.");
    // The file is made only where nothing stands yet: an existing card is
    // never written over, and the slot keeps its card.
    if (launcher_card_file_create(path) != 0) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // something standing there.
        bool clash = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
        std::fprintf(stderr, "[launcher] memory card not created at %s (%s)\n", path,
                     clash ? "a file already stands there" : "it could not be written");
        return fail(clash ? "That file already exists; choose a new name." : "The memory card file could not be written.");
    }
    launcher_copy_text(model->settings.memcard_path[card], LAUNCHER_PATH_MAX, path);
    launcher_card_summary_refresh(model, card);
    if (why && why_size) why[0] = 0;
    return true;
}

// Points a slot at a path without checking that a card exists there. The summary is reread at
// once, as it would otherwise describe the previous card.
void launcher_set_card_path(LauncherModel *model, int card, const char *path) {
    if (!model || card < 0 || card > 1) return;
    launcher_copy_text(model->settings.memcard_path[card], LAUNCHER_PATH_MAX, path);
    launcher_card_summary_refresh(model, card);
}

void launcher_toggle_card(LauncherModel *model, int card) {
    if (model && card >= 0 && card <= 1) model->settings.memcard_enabled[card] = !model->settings.memcard_enabled[card];
}

static bool disc_platform(const LauncherModel *m) { return m->platform && m->platform->disc_media; }

// Takes a BIOS choice, where a null or empty path means OpenBIOS. The file is validated before the
// settings change, and there are four outcomes: no change, switched and saved, refused with a
// message, or in need of preparation. In the last case the setup page switches at once, while
// elsewhere only a pending path is kept for launcher_confirm_bios_switch.
void launcher_select_bios(LauncherModel *m, const char *path) {
    if (!m) return;
    std::string abs;
    if (path && path[0]) {
        std::error_code ec;
        std::filesystem::path a = std::filesystem::absolute(path, ec);
        abs = ec ? std::string(path) : a.lexically_normal().string();
        // Cut before the comparison and the validation, so both work on the same text that is
        // stored later.
        if (abs.size() > 511) abs.resize(511);
    }
    // Choosing the BIOS already in use ends here: nothing is validated, saved or marked as
    // adopted. launcher_use_openbios makes up for that itself.
    if ((!m->settings.bios_path[0] && abs.empty()) || launcher_ascii_equal_nocase(m->settings.bios_path, abs.c_str())) return;
    // Completes a switch that needs no preparation. Call it only after bios_path holds the new
    // path, because it validates and saves what the settings contain. It also drops any earlier
    // path kept for going back.
    auto finish = [&] {
        m->bios_revert_armed = false;
        m->bios_previous_path[0] = m->bios_pending_path[0] = 0;
        m->settings.bios_adopted = 1;
        launcher_bios_validate(m);
        launcher_save_path_files(m);
    };
    LauncherBiosCheck rec;
    std::memset(&rec, 0, sizeof rec);
    int answer = -1;
    if (m->host.bios_validate_ex_fn)
        answer = m->host.bios_validate_ex_fn(m->host.bios_validate_ex_user, abs.c_str(), m->content_path, &rec) != 0;
    else if (m->host.bios_validate_fn)
        answer = m->host.bios_validate_fn(abs.c_str(), &rec) != 0;
    rec.message[sizeof rec.message - 1] = 0;
    // OpenBIOS is accepted whatever the validator said about the empty path, so the player can
    // always return to it. Without a validator each chosen path is taken, and finish then checks
    // that the file can be read.
    if (answer < 0 || abs.empty()) {
        launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, abs.c_str());
        finish();
        return;
    }
    // A validator that answers zero leads to the preparation steps below, not to the refusal, with
    // this text as the message.
    if (answer == 0) {
        rec.usable = 0;
        rec.needs_prepare = 1;
        launcher_copy_text(rec.message, sizeof rec.message, "BIOS verification failed.");
    }
    if (rec.usable && !rec.needs_prepare) {
        launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, abs.c_str());
        finish();
        return;
    }
    // Neither usable nor preparable: the settings keep the old BIOS and only the message changes.
    // The flag records that bios_status now speaks of a refused file, and the next
    // launcher_bios_validate clears it.
    if (!rec.needs_prepare) {
        launcher_copy_text(m->bios_status, sizeof m->bios_status,
                           rec.message[0] ? rec.message : "That file is not a usable BIOS.");
        m->bios_error_shown = true;
        return;
    }
    // One to prepare once. Outside the setup the player is asked first
    // ("Switch BIOS?"); during it the switch is made at once, with the old
    // path kept to go back to until the preparation settled it.
    launcher_copy_text(m->bios_pending_path, sizeof m->bios_pending_path, abs.c_str());
    // A copy of its own, because launcher_bios_validate below empties bios_status before filling
    // it again.
    char kept[256];
    launcher_copy_text(kept, sizeof kept,
                       rec.message[0] ? rec.message
                                      : "This retail BIOS is not compiled into the current build. Generate & rebuild "
                                        "to add it (or Use OpenBIOS).");
    launcher_copy_text(m->bios_status, sizeof m->bios_status, kept);
    // Outside the setup the settings still name the old BIOS here. Only bios_pending_path holds
    // the new one until the question is answered.
    if (!m->setup_needed) {
        m->bios_switch_pending = true;
        return;
    }
    // Only the first unsettled switch records where to go back to. With A in use, choosing B and
    // then C, both needing preparation, keeps A as the previous path, not B.
    if (!m->bios_revert_armed)
        launcher_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, abs.c_str());
    m->bios_revert_armed = true;
    m->settings.bios_adopted = 1;
    launcher_bios_validate(m);
    // Validation of the new path may leave no text, and then the reason for preparing is put back.
    if (!m->bios_status[0]) launcher_copy_text(m->bios_status, sizeof m->bios_status, kept);
}

// Carries out the pending switch and starts the preparation. Does nothing while a job runs, so the
// question stays pending. The path in use must be copied to bios_previous_path before it is
// overwritten, or the way back is lost.
void launcher_confirm_bios_switch(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_switch_pending = false;
    launcher_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
    m->bios_revert_armed = true;
    m->settings.bios_adopted = 1;
    launcher_bios_validate(m);
    launcher_prepare(m);
}

// Drops the pending path. The settings were not changed while the question stood open, so
// validating again is enough to replace the message about the rejected file with the status of the
// BIOS in use.
void launcher_cancel_bios_switch(LauncherModel *m) {
    if (!m) return;
    m->bios_switch_pending = false;
    m->bios_pending_path[0] = 0;
    // Asked from the setup page: back to it.
    if (m->job_from_setup) m->setup_needed = true;
    launcher_bios_validate(m);
}

// The build support may be missing or leave its text empty; this and the note and title below then
// fall back to a built-in text, so the result is never null or empty.
const char *launcher_bios_prepare_button(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    return b && b->bios_prepare_button && b->bios_prepare_button[0] ? b->bios_prepare_button : "Prepare BIOS";
}

const char *launcher_bios_prepare_note(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    return b && b->bios_prepare_note && b->bios_prepare_note[0]
               ? b->bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char *launcher_bios_prepare_title(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    return b && b->bios_prepare_title && b->bios_prepare_title[0] ? b->bios_prepare_title : "Prepare this BIOS";
}

void launcher_bios_prepare_dialog_open(LauncherModel *m) {
    if (m) m->bios_prepare_dialog_open = true;
}

void launcher_bios_prepare_dialog_close(LauncherModel *m) {
    if (m) m->bios_prepare_dialog_open = false;
}

// While a job runs the accept is ignored and the dialog stays open. Otherwise the dialog closes
// before the preparation starts.
void launcher_bios_prepare_dialog_accept(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_prepare_dialog_open = false;
    launcher_prepare(m);
}

void launcher_use_openbios(LauncherModel *m) {
    if (!m) return;
    m->bios_prepare_dialog_open = false;
    launcher_select_bios(m, "");
    // The bundled BIOS is the launcher's choice even when it was already;
    // a refusal still shown goes with the choice.
    m->settings.bios_adopted = 1;
    // Needed only when launcher_select_bios returned early because the path was already empty. A
    // real switch has validated by now and cleared the flag.
    if (m->bios_error_shown) launcher_bios_validate(m);
}

namespace {

// The folder the BIOS picker was last answered from (main thread only), so
// it opens there again.
std::string last_bios_folder;

}  // namespace

// Opens the file picker and passes the answer to launcher_select_bios, so a picked file goes
// through the same checks as any other choice.
void launcher_pick_bios(LauncherModel *m) {
    if (!m) return;
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_OPEN;
    r.title = "Select PlayStation BIOS";
    r.filters = {"*.bin", "*.BIN", "*.rom", "*.ROM"};
    r.filter_description = "BIOS images (*.bin, *.rom)";
    // Only files of a BIOS image's size: a disc's .bin track is not offered.
    r.file_size = 524288;
    // The BIOS in use, else the folder last used, else the BIOS folder
    // beside the program (never the disc the game page holds).
    std::error_code ec;
    // The stored path is used only while the file still exists; the folders after it are tested
    // the same way, and if none exists start_path stays unset.
    if (m->settings.bios_path[0] && std::filesystem::is_regular_file(m->settings.bios_path, ec))
        r.start_path = m->settings.bios_path;
    else if (!last_bios_folder.empty() && std::filesystem::is_directory(last_bios_folder, ec))
        r.start_path = last_bios_folder;
    else if (const std::string bios = launcher_resolve_path("bios"); std::filesystem::is_directory(bios, ec))
        r.start_path = bios;
    // Runs when the picker answers and uses the captured `m`, so the model must still exist then.
    // A null path changes nothing, not even the remembered folder.
    r.on_done = [m](const char *path) {
        if (!path) return;
        last_bios_folder = std::filesystem::path(path).parent_path().string();
        launcher_select_bios(m, path);
    };
    launcher_pick_dispatch(m, std::move(r));
}

// Reads stored results only and checks nothing anew. A size text of "--" blocks play even with a
// path set. On disc platforms verdicts 1 (verified) and 2 (verified with warnings) are enough.
bool launcher_can_play(const LauncherModel *model) {
    if (!model || !model->content_path_set) return false;
    if (std::strcmp(model->content_size_text, "--") == 0) return false;
    if (disc_platform(model) && model->disc_verdict != 1 && model->disc_verdict != 2) return false;
    if (model->host.bios_check_enabled && !model->bios_ok) return false;
    return !model->job_running;
}

namespace {

// Every disc of a set of two or more has a file where the set names it.
bool disc_set_located(const LauncherModel *m) {
    // A count below two passes without a look at the located discs; a set of three needs all
    // three.
    const int count = launcher_disc_count(m);
    return count < 2 || launcher_discs_located(m) >= count;
}

bool content_known(const LauncherModel *m) {
    return m->content_path_set && m->content_path[0] && std::strcmp(m->content_size_text, "--") != 0;
}

}  // namespace

// Tells whether the setup page may be finished. It goes beyond launcher_can_play: the whole disc
// set must be located, a required preparation must be done, and with netplay available the disc's
// tracks must have checked out too.
bool launcher_can_commit_setup(const LauncherModel *m) {
    if (!m || m->job_running || !m->content_path_set || !m->content_path[0]) return false;
    if (m->host.bios_check_enabled && !m->bios_ok) return false;
    if (!disc_set_located(m)) return false;
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (b && b->prepare_required && !m->build_done) return false;
    if (disc_platform(m)) {
        if (m->disc_verdict != 1 && m->disc_verdict != 2) return false;
        if (m->netplay_available && !m->disc_tracks_ok) return false;
    }
    return true;
}

// Leaves the setup. The condition is tested again here, so a caller cannot finish early, and false
// means nothing was saved or changed.
bool launcher_commit_setup(LauncherModel *m) {
    if (!launcher_can_commit_setup(m)) return false;
    launcher_save_path_files(m);
    m->setup_needed = false;
    m->job_message[0] = m->page_error[0] = 0;
    return true;
}

// True when the toolchain step does not hold the player back, which includes builds that have no
// such step. Otherwise a toolchain must be present and not waiting for an update, or a download or
// zip file must have been chosen to supply one.
bool launcher_toolchain_gate(const LauncherModel *m) {
    if (!m) return false;
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!b || !b->toolchain_step) return true;
    if (m->job_running) return false;
    const bool ready = m->toolchain_ok || (b->toolchain_present && b->toolchain_present());
    // A toolchain that was found counts as due for an update until the player chose to keep it. So
    // found without keep closes the gate even when it is ready, unless a download or zip is
    // selected.
    const bool needs_update = m->toolchain_found && !m->toolchain_keep;
    return (ready && !needs_update) || m->toolchain_download || m->toolchain_zip_path[0];
}

// Gives the reason why preparation cannot start now. Null means either that nothing blocks it or
// that no BIOS is waiting to be prepared, so ask launcher_bios_prepare_pending as well, as
// launcher_generate does.
const char *launcher_build_gate_text(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    if (!b || !m->host.bios_check_enabled || !m->settings.bios_path[0] || !m->bios_needs_prepare) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // A build that can prepare a BIOS on its own needs no disc, so the generator and disc
    // conditions below do not apply to it.
    if (b->bios_prepare) return nullptr;
    if (!b->prepare && !b->prepare_progress) return "Generate is unavailable (project/SDK not found)";
    if (!content_known(m)) return "Select a disc image first";
    if (!disc_set_located(m)) return "Locate every disc of the set first";
    if (disc_platform(m) && (m->disc_verdict == 0 || m->disc_verdict == 3)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_bios_prepare_offered(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    return b && b->bios_prepare;
}

// Offered only when preparing is optional; where it is required, launcher_can_commit_setup demands
// it instead.
bool launcher_disc_prepare_offered(const LauncherModel *m) {
    const LauncherBuildSupport *b = launcher_build_support(m);
    return b && !b->prepare_required && (b->prepare || b->prepare_progress);
}

bool launcher_bios_prepare_pending(const LauncherModel *m) {
    return launcher_build_support(m) && m->host.bios_check_enabled && m->settings.bios_path[0] &&
           m->bios_needs_prepare;
}

// Starts the preparation for the chosen BIOS. True means that it was handed to launcher_prepare,
// not that it succeeded. job_from_setup is set first so that the way back to the setup page is
// remembered.
bool launcher_generate(LauncherModel *m) {
    if (!m || m->job_running || !launcher_bios_prepare_pending(m) || launcher_build_gate_text(m)) return false;
    if (m->setup_needed) m->job_from_setup = true;
    launcher_prepare(m);
    return true;
}

// Stricter than launcher_can_play: on disc platforms only verdict 1 will do, so a disc verified
// with warnings can be played but its mods cannot be edited.
bool launcher_mods_editable(const LauncherModel *model) {
    if (!model || model->regional_handoff || model->job_running) return false;
    return !disc_platform(model) || (model->content_path_set && model->disc_verdict == 1);
}

bool launcher_needs_bios_prepare(const LauncherModel *model) {
    if (!model || !model->host.bios_check_enabled || model->job_running) return false;
    if (!model->content_path_set || std::strcmp(model->content_size_text, "--") == 0) return false;
    if (disc_platform(model) && model->disc_verdict != 1 && model->disc_verdict != 2) return false;
    if (!model->settings.bios_path[0]) return false;
    // Where no particular BIOS is required, a chosen BIOS that is simply not ok also counts as
    // needing preparation.
    return model->bios_needs_prepare || (!model->host.required_bios_name && !model->bios_ok);
}

bool launcher_bios_blocks_play(const LauncherModel *model) {
    return model && model->host.bios_check_enabled && !model->bios_pinned && !model->bios_ok;
}

bool launcher_bios_page_visible(const LauncherModel *model) {
    return model && model->host.bios_check_enabled && !model->bios_pinned;
}

// Writes the hint for the key that opens the menu. A null model, an empty binding and "(unbound)"
// all give the text that no key is bound. A null or zero-sized `out` is left alone.
void launcher_menu_key_hint(const LauncherModel *model, char *out, size_t size) {
    if (!out || size == 0) return;
    std::string keys;
    for (int a = 0; model && a < LAUNCHER_HOTKEYS; ++a)
        if (std::strcmp(launcher_hotkey_key(a), "OpenLauncher") == 0) keys = model->bindings.hotkeys[a];
    if (keys.empty() || keys == "(unbound)") {
        std::snprintf(out, size, "In game: no menu key (the Controller page binds one)");
        return;
    }
    // "Ctrl+L, F10" reads as "Ctrl+L or F10".
    for (size_t at; (at = keys.find(", ")) != std::string::npos;) keys.replace(at, 2, " or ");
    std::snprintf(out, size, "In game: %s opens the menu", keys.c_str());
}

// Explains why PLAY is blocked, naming one reason, with the BIOS ahead of the disc and the disc
// ahead of a running job. The last branch also catches a state where nothing blocks, so the text
// has meaning only while launcher_can_play is false.
void launcher_play_block_text(const LauncherModel *model, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!model) return;
    const char *word = model->media_word ? model->media_word : "ROM";
    if (model->host.required_bios_name && launcher_bios_blocks_play(model)) {
        std::snprintf(out, size, "Select the %s first", model->host.required_bios_name);
    } else if (model->host.bios_check_enabled && !model->bios_ok) {
        launcher_copy_text(out, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (model->content_path_set && std::strcmp(model->content_size_text, "--") != 0 && disc_platform(model) &&
               (model->disc_verdict == 0 || model->disc_verdict == 3)) {
        std::snprintf(out, size, "Select a verified %s first", word);
    } else if (model->content_path_set && std::strcmp(model->content_size_text, "--") != 0 && model->job_running) {
        launcher_copy_text(out, size, "Wait for the current setup job to finish");
    } else {
        std::snprintf(out, size, "Select a valid %s first", word);
    }
}

// Turns the stored verdict into a text and a kind: 0 no disc, 1 verified, 2 warnings, 3 failed, 4
// for every other verdict, including the 0 that a reset leaves. `kind` may be null.
const char *launcher_verdict_text(const LauncherModel *model, int *kind) {
    int k = 0;
    const char *text = "No disc selected";
    if (model && model->content_path_set) {
        switch (model->disc_verdict) {
        case 1: k = 1, text = "Disc verified"; break;
        case 2: k = 2, text = "Disc verified (warnings)"; break;
        case 3: k = 3, text = "Disc verification failed"; break;
        default: k = 4, text = "Disc not recognized"; break;
        }
    }
    if (kind) *kind = k;
    return text;
}

// Checks content and BIOS again before resuming; false leaves the reason in the mod status. The
// mod service is asked first, and its refusal ends the check before the BIOS is validated.
bool launcher_resume_check(LauncherModel *model) {
    if (!model) return true;
    ModServiceTable *svc = model->host.mod_service;
    if (svc && svc->check_content && !svc->check_content(svc->user, launcher_play_content_path(model))) {
        ui_mod_status_from_service(model);
        return false;
    }
    if (model->host.bios_check_enabled && model->host.bios_validate_ex_fn) {
        launcher_bios_validate(model);
        if (!model->bios_ok) {
            // The BIOS reason is copied to mod_status, the same field that a mod refusal uses.
            launcher_copy_text(model->mod_status, sizeof(model->mod_status), model->bios_status);
            return false;
        }
    }
    return true;
}

// Decides what a press of PLAY does. Without a content check, or when it passes, result_code
// becomes 1. A failing check first shows the reason in the mods view, and a second press with the
// same reason starts the game. If reason A is followed by reason B, B is shown and needs its own
// second press.
void launcher_play_commit(LauncherModel *model) {
    if (!model) return;
    ModServiceTable *svc = model->host.mod_service;
    if (!svc || !svc->check_content) {
        model->mod_status[0] = 0;
        model->result_code = 1;
        return;
    }
    if (svc->check_content(svc->user, launcher_play_content_path(model))) {
        model->mod_status[0] = 0;
        model->result_code = 1;
        return;
    }
    const char *reason = svc->last_error ? svc->last_error(svc->user) : nullptr;
    if (!reason || !reason[0]) reason = "The mod operation failed.";
    // The player has seen this problem and pressed PLAY again: the game
    // starts, and start-up leaves out (and names) each mod that fails.
    char seen[sizeof model->mod_play_problem];
    // Copied through a buffer as large as the stored problem, so a reason too long for the field
    // is cut the same way on both sides and still compares equal.
    launcher_copy_text(seen, sizeof seen, reason);
    // Clearing the remembered problem makes the consent count once: the same failure at a later
    // PLAY is shown again first.
    if (model->mod_play_problem[0] && std::strcmp(seen, model->mod_play_problem) == 0) {
        model->mod_play_problem[0] = 0;
        model->mod_status[0] = 0;
        model->result_code = 1;
        return;
    }
    // The bare reason is kept for the comparison, while the status shown gets the "play again"
    // text in front.
    launcher_copy_text(model->mod_play_problem, sizeof model->mod_play_problem, reason);
    const std::string shown = std::string(kModPlayAgainText) + reason;
    launcher_copy_text(model->mod_status, sizeof(model->mod_status), shown.c_str());
    launcher_set_view(model, LAUNCHER_VIEW_MODS);
}
