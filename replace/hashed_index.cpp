// The hashed pack record: construction, warnings, the entry index with its
// lookup maps, and teardown.
#include <chrono>
#include <stdexcept>

#include "replace/hashed_dump.h"
#include "replace/hashed_pack.h"

// The history must exist from the start, as flushing and queueing use it without a check. The
// first checkpoint falls one second ahead on the steady clock, in nanoseconds.
HashedPack *hdtex_pack_new() {
    auto *pack = new HashedPack;
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->next_checkpoint =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        1000000000;
    return pack;
}

void hdtex_hashed_pack_free(HashedPack *pack) {
    if (!pack)
        return;
    {
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the change.
        std::lock_guard<std::mutex> lock(pack->mutex);
        pack->stopping = true;
    }
    pack->cond.notify_all();
    // The worker uses the pack, so it must have ended before the delete.
    if (pack->worker.joinable())
        pack->worker.join();
    delete pack;
}

void hdtex_pack_warn(HashedPack *pack, const std::string &text) {
    if (!pack)
        return;
    pack->warning_count++;
    // The length is tested before appending, so the last text may run past the limit: 2040
    // characters plus a separator and 100 more give 2142. Later warnings are just counted.
    if (pack->warnings.size() < 2048) {
        if (!pack->warnings.empty())
            pack->warnings += "; ";
        pack->warnings += text;
    }
}

void hdtex_index_add(HashedPack *pack, const HdTexKey &key, const std::string &path) {
    char name[192];
    if (!hdtex_format_file_key(key, name, sizeof name))
        name[0] = 0;
    if (auto found = pack->entry_by_name.find(name); found != pack->entry_by_name.end()) {
        HashedPackEntry &e = pack->entries[found->second];
        // The first path stays and later ones are discarded. The count is of names, not files:
        // three files with one name add 1.
        if (!e.ambiguous) {
            e.ambiguous = true;
            pack->ambiguous_count++;
        }
        return;
    }
    // Thrown before any map is changed, so the index stays consistent.
    if (pack->entries.size() >= 262144)
        throw std::length_error("texture replacement entry limit (262144) exceeded");
    // The maps store this position before the entry exists, so the push_back at the end must
    // follow on every path.
    const size_t index = pack->entries.size();
    pack->entry_by_name.emplace(name, index);
    const int f = key.format < 3 ? key.format : 2;
    if (key.kind == 1) {
        // Four 16-bit fields fill one 64-bit key, so entries for the same region share a slot and
        // a draw hashes that region once for all of them.
        const uint64_t region = uint64_t(key.x) << 48 | uint64_t(key.y) << 32 | uint64_t(key.w) << 16 | key.h;
        HashedPageSlot &slot = pack->page_index[f][region];
        slot.x = key.x;
        slot.y = key.y;
        slot.w = key.w;
        slot.h = key.h;
        slot.by_hash[key.hash].push_back(index);
    } else {
        pack->upload_index[f][key.hash].push_back(index);
    }
    pack->entries.push_back({key, path, false});
}

// Returns a position from 0, or -1 when absent, unlike HdTexCandidate::entry, which counts from 1.
long hdtex_find_entry_by_name(const HashedPack *pack, const std::string &name) {
    if (!pack)
        return -1;
    auto found = pack->entry_by_name.find(name);
    return found == pack->entry_by_name.end() ? -1 : long(found->second);
}
