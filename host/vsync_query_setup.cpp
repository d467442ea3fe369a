// Start-up hand-over of game.toml's VSync-wait routine and caller lists to
// the core's query model.
#include <cstdint>
#include <vector>

#include "config/game_config.h"
#include "core/machine/timing_models.h"
#include "host/boot.h"

// The routine is answered by the core when the game calls it; each listed
// caller of it may skip ahead to the next event while the CD-ROM streams.
void host_apply_vsync_query(const VsyncQueryConfig &query, const std::vector<uint32_t> &horizon_sites,
                            const std::vector<uint32_t> &extra_sites) {
    vsync_query_config = VsyncQueryLayout{query.func, query.counter_addr, query.gpustat_ptr_addr,
                                          query.timer1_ptr_addr, query.timer1_cache_addr};
    for (uint32_t pc : horizon_sites) vsync_hle_add_horizon_site(pc);
    for (uint32_t pc : extra_sites) vsync_hle_add_extra_site(pc);
}
