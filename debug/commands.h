// Handlers of the debug command table (one file per topic), declared from
// the command list.
#pragma once
#include <cstdint>

#include "debug/command_list.h"

#define DBG_CMD(name) void dbg_cmd_##name(int32_t id, const char *request)

#define DBG_DECLARE_CMD(name) DBG_CMD(name);
#define DBG_DECLARE_NONE(...)
DBG_COMMAND_LIST(DBG_DECLARE_CMD, DBG_DECLARE_NONE, DBG_DECLARE_NONE)
#undef DBG_DECLARE_CMD
#undef DBG_DECLARE_NONE

// Appends text to the reply, escaped for a JSON string.
void dbg_json_escape(const char *in, char *out, unsigned long out_size);
