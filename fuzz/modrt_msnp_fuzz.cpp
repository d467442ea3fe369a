// The input is an active-mod-set blob (a save state's chunk 22), decoded
// against two registered entries, one of them optional. An accepted blob
// must name each entry once, in order, with every payload inside the blob.
#include <cstdlib>

#include "modrt/msnp.h"
#include "modrt/runtime.h"

namespace {
uint32_t size4() { return 4; }
bool write4(uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
    return true;
}
bool any(const uint8_t *, size_t) { return true; }
void apply(const uint8_t *p, size_t n) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; ++i) sink = uint8_t(sink ^ p[i]);
}

PackageManifest g_alpha;

void setup() {
    NetplayModEntry a;
    a.name = "demo.alpha";
    a.id = 7;
    a.payload_size = size4;
    a.payload_write = write4;
    a.payload_validate = any;
    a.payload_apply = apply;
    NetplayModEntry o = a;
    o.name = "demo.optional";
    o.id = 9;
    o.optional = 1;
    if (!mod_netplay_register_entry(a) || !mod_netplay_register_entry(o)) std::abort();
    g_alpha.id = "demo.alpha";
    ModRuntime &rt = mod_state();
    rt.mods_loaded = 1;
    rt.plan_committed = 1;
    rt.committed_plan.resolved = true;
    rt.committed_plan.packages = {PlanPackage{g_alpha.id, g_alpha.version}};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    std::vector<MsnpItem> items;
    if (!mod_msnp_decode(data, size, &items)) return 0;
    const NetplayModEntry *last = nullptr;
    for (const MsnpItem &it : items) {
        if (!it.entry || it.payload < data || it.payload + it.length > data + size) std::abort();
        if (last && !(last->name < it.entry->name)) std::abort();
        last = it.entry;
    }
    mod_msnp_apply(data, size);
    return 0;
}
