// Frame generation's reprojection method: an in-between frame made by
// warping a colour snapshot of a real frame with the estimated camera
// motion instead of redrawing every triangle. A grid at half-pixel
// resolution, rasterised from the reference record's triangles, holds per
// texel the inverse depth, a class (warped by the camera or not) and the
// view; a vertex stage moves a regular cell grid through the view's motion
// at phase t, and a composite pass puts the unwarped picture back where it
// is two-dimensional or was covered by small moving objects. Render thread,
// GL context held; the class rules are plain functions for tests.
#pragma once
#include <cstdint>
#include <vector>

#include "gl/gl_api.h"
#include "present/fg_camera.h"
#include "present/fg_capture.h"

// Grid classes.
enum FgGridClass {
    kFgHole = 0,        // static two-dimensional pictures, rectangles, small views: never warped
    kFgWarped = 1,      // placed by the camera: warped and depth-tested
    kFgUnplaced = 2,    // view data but not placed by the camera: not warped
    kFgMovedFlat = 3,   // small two-dimensional objects that moved between the frames
    kFgFar = 4,         // large primitives of a valid view, warped at the far plane
};

// One grid vertex: position in half pixels, inverse depth, class, view.
struct FgGridVertex {
    float x, y, iz, cls, view;
};

// Per view (cx, cy, H, valid): the averages over its camera-placed
// vertices with Z >= 1 and H > 0 of x - H*X/Z, y - H*Y/Z and H.
struct FgViewCentre {
    float cx = 0, cy = 0, h = 1, valid = 0;
};
void fg_view_centres(const std::vector<FgListItem> &ref, const FgEstimate &e, const std::vector<FgPlacement> &pl,
                     FgViewCentre out[4]);

// View-space depth per unit of precise depth: the median of Z / z over the
// vertices with view data, Z >= 1 and z >= 1 (1 with 15 samples or fewer).
double fg_depth_scale(const std::vector<FgListItem> &ref);

// Whether a reference triangle must be redrawn by the object pass: all
// three vertices placed as objects in ok views, and at least one of them
// not where the camera motion alone would have taken it.
bool fg_object_pass(const FgListItem &it, size_t item, const FgEstimate &e, const std::vector<FgPlacement> &pl);

// The part of the largest view covered by large two-dimensional triangles
// drawn after the first view triangle (a HUD over the scene, say).
double fg_unplaced_fraction(const FgFrameRecord &r, const FgEstimate &e);

// What the grid of a record is built from.
struct FgGridInput {
    const FgFrameRecord *ref = nullptr;    // the reference record
    const FgFrameRecord *other = nullptr;  // the other record (holes, the previous grid), or null
    const FgEstimate *estimate = nullptr;
    const std::vector<FgPlacement> *placement = nullptr;  // of the reference list
    const std::vector<uint8_t> *moved = nullptr;          // moved flags of the reference items
    const FgViewCentre *centres = nullptr;                // 4
    double depth_scale = 1;
    int wide_margin = 0;        // of the record the grid is for
    int other_wide_margin = 0;  // of the other record
};
// The reference's grid: its triangles by class, its rectangles as holes,
// then the holes of both records.
void fg_grid_vertices(const FgGridInput &in, std::vector<FgGridVertex> *out);
// The other record's grid: its triangles take their class from the
// reference's placement of the vertices with the same identities.
void fg_grid_vertices_other(const FgGridInput &in, std::vector<FgGridVertex> *out);

// ---- GL ----------------------------------------------------------------------

// Builds the grid, warp and composite programs once; 0 when they cannot be
// had (the method then goes back to redraw for good).
int fg_grid_programs();
// Copies the display area of a real frame just composed (from the scaled
// VRAM surface `source_fbo` at `scale`) into the snapshot slot not used last;
// for a native-wide frame (`wide`) the whole native-wide width of the
// surface showing rect.x, when one does.
// `flip` stamps it: record slots are reused, so a snapshot counts only for
// the flip it was taken at (the reference) or the one before (the other).
void fg_snapshot_colour(int record_slot, const FgRect &rect, GLuint source_fbo, int scale, uint64_t flip,
                        int wide = 0);
// A snapshot of record slot `slot` at this scale and size taken at `flip`.
bool fg_snapshot_exists(int record_slot, int scale, int w, int h, uint64_t flip);
// Forgets which records the snapshots show (the records were reset).
void fg_snapshots_forget();

struct FgReprojectJob {
    const FgCapture *capture = nullptr;
    int ref_slot = -1, other_slot = -1;
    const FgEstimate *estimate = nullptr;
    const std::vector<FgPlacement> *placement = nullptr;
    uint64_t flips = 0;  // the plan's flip: the grid's key and the snapshots' stamp
    double t = 0.5;
    GLuint target_fbo = 0;
    int x = 0, y = 0, w = 0, h = 0;  // the display area in the target, VRAM pixels
    int wide_margin = 0;
    int scale = 1;
};
struct FgReprojectStats {
    uint64_t reprojected = 0, reproject_fallback = 0, rp_older = 0;
    double rp_ms[3] = {};
    uint32_t rp_zn = 0;
    double pz_scale = 1;
};
// Warps the snapshot into the target at phase t: 1 when it did.
int fg_reproject_frame(const FgReprojectJob &job, FgReprojectStats *stats);
// The moved flags the last grid was built with, when made for `items` items.
const std::vector<uint8_t> *fg_reproject_moved(size_t items);
// Deletes the snapshots, grids, buffers and programs.
void fg_reproject_free();
// Tells the cost estimator to skip samples (set by the generator).
void fg_reproject_set_skip(void (*skip)(int samples));
// The grid texture of the last build (tests): texture, width, height.
void fg_reproject_grid_ids(GLuint *texture, int *w, int *h);
