// The slot's HD texture residency side file: written atomically beside the
// state after a save, read back (as a regular file of bounded size) after a
// load and handed to the texture session, which checks it before use.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_read.h"
#include "base/paths.h"
#include "state/state.h"

namespace {
StateHdtexResidency residency{};
// The largest side file read; the session refuses anything it cannot use.
constexpr uint64_t kMaxRecord = 67108864;
} // namespace

void state_set_hdtex_residency(const StateHdtexResidency &r) { residency = r; }

bool state_write_hdtex_residency(int slot) {
    const std::string path = state_slot_path(slot, "hdres");
    if (path.empty())
        return true;
    uint8_t *record = nullptr;
    size_t size = 0;
    if (!residency.save || !residency.save(&record, &size) || !record) {
        // A side file of an earlier save would describe another state.
        std::remove(path.c_str());
        return true;
    }
    // As the state itself: a side file that is a link has its target replaced.
    const bool ok = host_atomic_write_through(path, record, size);
    std::free(record);
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

int state_read_hdtex_residency(int slot) {
    if (residency.rescan)
        residency.rescan();
    const std::string path = state_slot_path(slot, "hdres");
    if (path.empty() || !residency.load)
        return 0;
    std::string data;
    HostFileProblem problem = HostFileProblem::none;
    if (!host_read_regular_file(path, kMaxRecord, &data, &problem))
        return problem == HostFileProblem::missing ? 0 : -1;
    if (data.empty())
        return -1;
    return residency.load(reinterpret_cast<const uint8_t *>(data.data()), data.size()) ? 1 : -2;
}
