// The precision-geometry command: switches geometry and texture correction
// and the shadow's options, and reports them.
#include <cstdlib>
#include <cstring>

#include "debug/commands.h"
#include "debug/dispatch.h"
#include "gte/precision/pgxp.h"

namespace {

// The real number after the quoted key, past spaces, quotes and colons;
// false when absent or when it does not start with '-', '.' or a digit.
bool real_after_key(const char *request, const char *quoted_key, float *out) {
    const char *p = std::strstr(request, quoted_key);
    if (!p) return false;
    p += std::strlen(quoted_key);
    while (*p == ' ' || *p == '"' || *p == ':') p++;
    if (*p != '-' && *p != '.' && (*p < '0' || *p > '9')) return false;
    *out = std::strtof(p, nullptr);
    return true;
}

}  // namespace

DBG_CMD(pgxp) {
    PgxpCommandArgs a;
    a.geometry = dbg_arg_int(request, "geometry", -1);
    a.texture = dbg_arg_int(request, "texture", -1);
    a.cpu_mode = dbg_arg_int(request, "cpu_mode", -1);
    a.position_fallback = dbg_arg_int(request, "position_fallback", -1);
    a.preserve_projection = dbg_arg_int(request, "preserve_projection", -1);
    a.culling = dbg_arg_int(request, "culling", -1);
    a.has_tolerance = real_after_key(request, "\"tolerance\"", &a.tolerance);
    pgxp_command_apply(a);
    const PgxpCommandState s = pgxp_command_state();
    // The renderer keeps no precision depth buffer or depth statistics in
    // this build: those members answer 0.
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
              "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":0,"
              "\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":{\"config\":0,\"area\":0,"
              "\"fill\":0,\"threshold\":0,\"present\":0}}",
              id, s.enabled, s.cpu_mode, double(s.tolerance), s.position_fallback, s.preserve_projection, s.culling,
              s.suppress, s.active);
}
