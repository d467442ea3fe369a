// The debug command table, built from the command list in its match order.
// Aliases share their command's handler; each stub row gets a handler that
// answers from its row of the stub table.
#include "debug/command_list.h"
#include "debug/commands.h"
#include "debug/dispatch.h"
#include "debug/stub_table.h"

namespace {

template <size_t Row>
void stub_handler(int32_t id, const char *request) {
    dbg_stub_reply(dbg_stub_table[Row], id, request);
}

}  // namespace

#define DBG_ROW_CMD(name) {#name, dbg_cmd_##name},
#define DBG_ROW_ALIAS(name, other) {#name, dbg_cmd_##other},
#define DBG_ROW_STUB(name) {#name, stub_handler<dbg_stub_index(#name)>},

const DbgCommandEntry dbg_command_table[] = {
    DBG_COMMAND_LIST(DBG_ROW_CMD, DBG_ROW_ALIAS, DBG_ROW_STUB)
    {nullptr, nullptr},
};

size_t dbg_command_count() { return sizeof dbg_command_table / sizeof dbg_command_table[0] - 1; }

#define DBG_COUNT_STUB(name) +1
#define DBG_COUNT_NONE(...)
static_assert(0 DBG_COMMAND_LIST(DBG_COUNT_NONE, DBG_COUNT_NONE, DBG_COUNT_STUB) == dbg_stub_count,
              "every row of the stub table is one STUB row of the command list");
