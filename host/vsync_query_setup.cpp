// Start-up hand-over of game.toml's VSync-wait caller lists to the core's
// query model (kept apart from the settings records, which name their own
// VSync query layout).
#include <cstdint>
#include <vector>

#include "core/timing_models.h"
#include "host/boot.h"

// Each listed caller of the game's VSync wait may skip ahead to the next
// event while the CD-ROM streams.
void host_apply_vsync_query(const std::vector<uint32_t> &horizon_sites, const std::vector<uint32_t> &extra_sites) {
    for (uint32_t pc : horizon_sites) vsync_hle_add_horizon_site(pc);
    for (uint32_t pc : extra_sites) vsync_hle_add_extra_site(pc);
}
