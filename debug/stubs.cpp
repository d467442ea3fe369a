// Answers of the stub table's commands.
#include <cstdio>
#include <string>

#include "debug/dispatch.h"
#include "debug/stub_table.h"

// Answers one stub command from its table row in two passes. The first reads up to three
// parameters from the request and formats into values those the reply can quote; a parameter that
// fails its check ends the call with an error reply, so the first failure in row order is the one
// reported. The second copies the row's reply text and expands its $ placeholders from the id, the
// row's name and those values.
void dbg_stub_reply(const DbgStubRow &row, int32_t id, const char *request) {
    // A row without reply text sends nothing at all, not even an error.
    if (!row.reply) return;
    char values[3][24] = {};
    for (int i = 0; i < 3; ++i) {
        const DbgStubParam &p = row.params[i];
        char text[64];
        switch (p.kind) {
        case DbgStubArg::none:
            break;
        case DbgStubArg::required_index: {
            const int32_t v = dbg_arg_int(request, p.key, -1);
            if (v < 0) return dbg_reply_error(id, (std::string("missing ") + p.key).c_str());
            std::snprintf(values[i], sizeof values[i], "%d", v);
            break;
        }
        case DbgStubArg::offset: {
            const int32_t v = dbg_arg_int(request, p.key, int32_t(p.fallback));
            std::snprintf(values[i], sizeof values[i], "%d", v < 0 ? 0 : v);
            break;
        }
        case DbgStubArg::positive:
            // Only checked: values[i] stays empty, so a placeholder for this parameter expands to
            // nothing. The same holds for required_text.
            if (dbg_arg_int(request, p.key, int32_t(p.fallback)) <= 0)
                return dbg_reply_error(id, (std::string(p.key) + " must be positive").c_str());
            break;
        case DbgStubArg::integer:
            std::snprintf(values[i], sizeof values[i], "%d", dbg_arg_int(request, p.key, int32_t(p.fallback)));
            break;
        case DbgStubArg::hex: {
            uint32_t v = 0;
            if (!dbg_arg_hex(request, p.key, &v)) v = uint32_t(p.fallback);
            std::snprintf(values[i], sizeof values[i], "0x%08X", v);
            break;
        }
        case DbgStubArg::required_text:
            if (!dbg_arg_str(request, p.key, text, sizeof text))
                return dbg_reply_error(id, (std::string("missing ") + p.key).c_str());
            break;
        }
    }
    std::string out;
    for (const char *c = row.reply; *c; ++c) {
        // A '$' that ends the text is copied as it stands.
        if (c[0] != '$' || !c[1]) {
            out += *c;
            continue;
        }
        switch (c[1]) {
        case 'i':
            out += std::to_string(id);
            break;
        case 'n':
            out += row.name;
            break;
        case '1':
        case '2':
        case '3':
            // $2 takes values[1].
            out += values[c[1] - '1'];
            break;
        default:
            // Leaves through continue, past the extra step below, so "$x" comes out as "$x".
            out += *c;
            continue;
        }
        ++c;
    }
    dbg_reply_raw(out.c_str());
}
