// Frame generation's record capture: while frame generation is on, every
// render record the render thread replays is first offered here. The
// records of each guest frame are kept together with the screen (and, when
// the geometry engine supplied them, view-space) positions of its
// triangles. When the guest's drawing moves to another display buffer, or
// the buffer being drawn is presented, the frame's record is sealed into a
// primitive list; the two newest sealed records form the pair in-between
// frames are made from. This module also says whether that pair may be
// used, with the reason when it may not. Render thread only; plain data so
// that synthetic record streams drive it in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "present/fg_camera.h"

// Render record types the capture looks at.
enum FgRecordType : uint16_t {
    kFgRecSemi = 1,
    kFgRecMask = 2,
    kFgRecWindow = 3,
    kFgRecModulation = 4,
    kFgRecPreciseXy = 5,
    kFgRecFill = 7,
    kFgRecFlatTri = 9,
    kFgRecShadedTri = 10,
    kFgRecTexTri = 11,
    kFgRecShadedTexTri = 12,
    kFgRecFlatRect = 13,
    kFgRecTexRect = 14,
    kFgRecTexRectUv = 15,
    kFgRecFlatLine = 16,
    kFgRecShadedLine = 17,
    kFgRecDrawArea = 20,
    kFgRecDrawOffset = 21,
    kFgRecWideView = 23,
    kFgRecWideSelect = 24,
    kFgRecWideEnd = 25,
    kFgRecWideRows = 26,
    kFgRecWideMargins = 27,
    kFgRecProjected = 28,
    kFgRecPresent = 31,
    kFgRecPresentWide = 32,
    kFgRecWideState = 33,
    kFgRecView = 38,
    kFgRecPreciseDepth = 39,
};

struct FgRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The drawing state as the record stream sets it (what a replay of the
// record must start from).
struct FgDrawState {
    int semi_enabled = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    uint32_t texture_window = 0;
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
    int offset_x = 0, offset_y = 0;
    // The native-wide selection (and its display x), view (active, shift,
    // insets) and the widescreen layer's recorded answers.
    int wide_selected = 0, wide_x = -1;
    int wide_view[4] = {0, 0, 0, 0};
    int wide_state_valid = 0;
    int32_t wide_state[3] = {0, 0, 0};
};

struct FgFrameRecord {
    // Stored records: an 8-byte header {u16 type, u16 arg, u32 payload
    // bytes} and the payload padded to 4 bytes.
    std::vector<uint8_t> stream;
    std::vector<uint32_t> offsets;
    std::vector<FgListItem> list;
    std::vector<int32_t> prim_index;  // per stored record: its list item, or -1
    FgDrawState start;
    int valid = 0;
    int wide = 0;
    FgRect rect;
    int wide_width = 0, wide_margin = 0;
    int scale = 0;
    int linear = 0, letterbox_4_3 = 0;
    size_t record_count() const { return offsets.size(); }
};

struct FgPrimitive {
    uint32_t record;
    uint32_t key;
    uint32_t ident[3];
    float x[3], y[3];
    float X[3], Y[3], Z[3];
    float H[3];
    float z[3];
    int area_x1, area_y1, area_x2, area_y2;
};

// What the renderer says at the moment of a seal: the native-wide surface
// width and margin and the internal scale.
struct FgSurfaceInfo {
    int wide_width = 0, wide_margin = 0, scale = 1;
};

struct FgCapture {
    FgFrameRecord slot[4];
    int current = 2, newer = 1, older = 0;
    int plan_older = -1, plan_newer = -1;
    // Display buffers recently presented.
    FgRect buffers[4];
    int buffer_count = 0;
    int cur_buffer = -1;
    // The last precise-XY, precise-depth and view records (one triangle each).
    bool have_xy = false, have_depth = false, have_view = false;
    int32_t xy[6] = {};
    float depth[3] = {};
    int32_t view[21] = {};
    uint64_t view_records = 0;  // "src_triangles"
    std::vector<FgPrimitive> prims;
    FgDrawState state;
    bool first_record = false;
    bool have_previous_present = false;
    bool reset_request = false;
    FgSurfaceInfo surface;
    // Ends a running plan so that its slots can be reused (rotation found
    // no free slot); optional.
    void (*end_plan)(FgCapture *c) = nullptr;
    void *owner = nullptr;  // for end_plan
};

void fg_reset(FgCapture *c);
// One render record before it is executed.
void fg_capture_records(FgCapture *c, uint16_t type, uint16_t arg, const void *payload, uint32_t bytes);
// The triangle of a draw record: positions and key; false for records that
// draw no triangle. `xy` (six 16.16 words) replaces integer positions.
bool fg_extract_vertices(uint16_t type, const void *payload, uint32_t bytes, const int32_t *xy, float xs[3],
                         float ys[3], uint32_t *key);
void fg_record_seal(FgCapture *c, int slot, const FgRect &rect);
void fg_record_rotate(FgCapture *c);
void fg_record_clear(FgCapture *c, int slot);
int fg_buffer_lookup(const FgCapture *c, int x, int y);
// Every real present's rectangle updates the display-buffer table.
void fg_buffers_note(FgCapture *c, const FgRect &rect);
// A stored record of a frame record: type, arg, payload and its bytes.
bool fg_record_at(const FgFrameRecord &r, size_t index, uint16_t *type, uint16_t *arg, const uint8_t **payload,
                  uint32_t *bytes);

// A real present reaches the render thread: a pending reset request is
// honoured (every slot but the current one invalid, the next record starts
// mid-frame), and the rectangle goes into the display-buffer table.
void fg_capture_note_present(FgCapture *c, const FgRect &rect);
// A flip to a new picture: when the buffer being drawn is the one now
// presented, its record is sealed and the records rotate.
void fg_capture_flip(FgCapture *c, const FgRect &rect);

// A real present as the pair check sees it.
struct FgPresentInfo {
    FgRect rect;  // for a wide present w is the wide width less both margins (320 when not positive)
    int wide = 0;
    int linear = 0, letterbox_4_3 = 0;
};
// Whether the pair (older, newer) may be used for this present: "" when it
// may, else the reason. Takes the present's flags into the newer record.
// `buf` (96 bytes) holds a formatted reason.
const char *fg_pair_eligibility(FgCapture *c, const FgPresentInfo &p, char buf[96]);

// FNV-1a over 32-bit words, each as its four bytes lowest first.
uint32_t fg_fnv_words(const uint32_t *words, int n, uint32_t seed);
