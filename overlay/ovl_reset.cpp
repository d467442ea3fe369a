// The overlay subsystem's one reset: every record of the cache, the live
// compile and the executor back to its start, in the order that stops the
// threads that write into the others first.
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"

void ovl_reset_all() {
    // The live compile's worker publishes libraries into the loader, and the
    // capture store's writer and preserve threads read guest code: both stop
    // before the records they use are cleared.
    ovl_autocompile_reset();
    ovl_capture_reset();
    ovl_loader_reset();
    ovl_exec_reset();
    ovl_fp_log_reset();
}
