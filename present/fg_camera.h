// Frame generation's geometry: from the primitive lists of two sealed
// frame records, estimate per view how the camera moved (a rigid motion in
// the projection's view space), classify every vertex of the reference
// list by how it can be placed at an in-between phase, and compute the
// screen positions of the reference's vertices at phase t. Also matches
// two-dimensional primitives between the frames for object interpolation.
// Pure computation (render thread).
#pragma once
#include <cstdint>
#include <vector>

// One primitive of a sealed record. Positions are relative to the display
// rectangle's origin; view data (identities, view-space X, Y, Z and the
// projection distance H per vertex) comes from the geometry engine.
struct FgListItem {
    uint32_t record;
    uint32_t key;
    uint32_t view_key;
    float area_x1, area_y1, area_x2, area_y2;
    uint32_t ident[3];
    float x[3], y[3];
    float X[3], Y[3], Z[3];
    float H[3];
    float z[3];  // precise depth
};
inline bool fg_item_has_view(const FgListItem &it) { return it.ident[0] || it.ident[1] || it.ident[2]; }

struct FgCameraParams {
    int iterations = 64;
    float inlier_tolerance = 1.0f;  // pixels
    float min_inlier_fraction = 0.5f;
    int min_pairs = 24;
    float max_turn = 0.35f;  // radians
    float max_shift_ratio = 0.5f;
    float object_tolerance = 0.25f;
    int method = 0;
    int method2 = 0;
};
// The defaults of a method (0 redraw, 1 reprojection).
FgCameraParams fg_camera_params(int method);

struct FgViewFit {
    uint32_t key;
    uint32_t ref_points;
    uint32_t pairs;
    uint32_t inliers;
    int ok;
    float area_x1, area_y1, area_x2, area_y2;
    double qw, qx, qy, qz;
    double tx, ty, tz;
    const char *reason;
};

struct FgEstimate {
    int ok;
    int method;
    const char *reason;
    uint32_t views;
    uint32_t prims;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped, guessed;
    FgViewFit view[4];
};

enum FgPlaceKind : uint8_t { kFgUnchanged = 0, kFgCamera = 1, kFgObject = 2, kFgNeighbour = 3 };
struct FgPlacement {
    uint8_t kind;
    int8_t view;
    uint8_t found;
    uint8_t spare;
    float ax, ay, az;  // the other frame's view-space position (kind 2)
};

struct FgPair {
    uint32_t ident;
    double ax, ay, az;  // other frame
    double bx, by, bz;  // reference
    double h;
};

// Estimates every view; fills `placement` (three per reference item, sized
// by the call). 1 on success.
int fg_camera_estimate(const std::vector<FgListItem> &other, const std::vector<FgListItem> &ref,
                       const FgCameraParams &params, FgEstimate *estimate, std::vector<FgPlacement> *placement);
// One view (index into estimate->view, key and area already stored): 1 when
// the view is ok. `pairs` and `inliers` receive the matched pairs (sorted
// by reference position) and their inlier flags.
int fg_camera_fit(const std::vector<FgListItem> &other, const std::vector<FgListItem> &ref,
                  const FgCameraParams &params, FgViewFit *view, std::vector<FgPair> *pairs,
                  std::vector<uint8_t> *inliers, std::vector<float> *ref_depths);

struct FgMatrix {
    double m[3][3];
    double c[3];
};
// Reference view space to phase t; false for a view outside the estimate.
bool fg_view_transform(const FgEstimate &e, int view, double t, FgMatrix *out);
// The other frame's view space to phase t.
bool fg_view_transform_from_other(const FgEstimate &e, int view, double t, FgMatrix *out);

struct FgMargins {
    float left, top, right, bottom;
};
// Positions of all reference vertices at phase t (three per item in X, Y).
void fg_reproject_vertices(const std::vector<FgListItem> &ref, FgEstimate *estimate,
                           const std::vector<FgPlacement> &placement, double t, std::vector<float> *X,
                           std::vector<float> *Y, FgMargins margins[4]);
void fg_object_interp(const std::vector<FgListItem> &ref, const std::vector<FgListItem> &other, double f,
                      std::vector<float> *X, std::vector<float> *Y, float tolerance);
void fg_moved_flags(const std::vector<FgListItem> &ref, const std::vector<FgListItem> *other, float tolerance,
                    std::vector<uint8_t> *flags);

// Median depth of points as the 64-bin histogram gives it.
double fg_median_depth(const std::vector<float> &z);
