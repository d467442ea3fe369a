// The view-space vertex table: for every screen position the projection
// wrote this frame, the camera-space position of the vertex that landed
// there, with an identity that stays the same for the same model vertex
// from frame to frame. The renderer's frame generation gets, for each drawn
// triangle, the identities, view-space positions and projection distances
// of its three vertices. The table exists only while frame generation is
// on with the OpenGL renderer; otherwise nothing here runs per vertex.
#pragma once
#include <cstdint>

struct CpuContext;

// What the renderer offers: whether frame generation is on, and where a
// triangle's view data goes. Installed by start-up (null: never).
struct GteFgServices {
    int (*enabled)() = nullptr;
    void (*record)(const uint32_t ident[3], const int32_t view[9], const int32_t h[3], const int xs[3],
                   const int ys[3]) = nullptr;
};
void gte_fg_set_services(const GteFgServices &services);

struct GteViewRecord {
    uint32_t key, caller;
    int32_t x, y, z;
    uint32_t h;
};

void gte_view_vertex_table_enable(int on);
int gte_view_vertex_table_allocated();
// One projected vertex: screen word s, the caller that issued it, its input
// vector; the rotation, translation and projection distance come from the
// context's control registers.
void gte_view_vertex_record(const CpuContext *ctx, uint32_t s, uint32_t caller, int16_t vx, int16_t vy, int16_t vz);
// Up to two records for screen word s (0 when none can be trusted).
int gte_view_vertex_lookup(uint32_t s, GteViewRecord out[2]);
// A triangle the GPU draws: picks one record per vertex and hands the view
// data with the GPU's positions to the renderer.
void gte_fg_view_select(const uint32_t words[3], const int xs[3], const int ys[3]);
// The per-triangle step: keeps the table allocated exactly while frame
// generation is on (OpenGL only) and records the triangle's view data.
void gte_fg_triangle(const uint32_t words[3], const int xs[3], const int ys[3]);
