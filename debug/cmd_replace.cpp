// Asset-replacement commands: the translation tables ("xlate") and the HD
// movie packs ("fmv_hd").
#include <string>
#include <vector>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "gl/gl_diag.h"
#include "replace/fmvhd.h"
#include "replace/xlate.h"

// Runs a translation sub-command (default "stats") and embeds its JSON value.
DBG_CMD(xlate) {
    char sub[32];
    const char *s = dbg_arg_str(request, "sub", sub, sizeof sub);
    std::vector<char> out(1u << 20);
    int n = xlate_command(s ? s : "stats", out.data(), out.size());
    if (n < 0) n = 0;
    std::string t = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"xlate\":";
    t.append(out.data(), size_t(n));
    t += "}";
    dbg_reply_raw(t.c_str());
}

// The HD movie statistics as members of the reply.
DBG_CMD(fmv_hd) {
    (void)request;
    char fragment[512];
    fragment[0] = '\0';
    // Through the renderer's reader; a program without the HD movie player
    // registered asks the statistics directly.
    if (gl_fmv_hd_debug_json(fragment, sizeof fragment) < 0) fmvhd_stats_json(fragment, sizeof fragment);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}
