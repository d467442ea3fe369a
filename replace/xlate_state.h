// The translation tables, the lists of targeted patches, the captured
// strings and the counters, shared by the loader, the hook and the
// command. Inside the replace library only.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "replace/xlate.h"
#include "replace/xlate_sjis.h"

// term_kind: 0 "none", 1 "nul" (follow the source's terminator), 2 "ffff".
struct XlateEntry {
    std::string text;
    uint32_t term_kind = 1;
};

struct XlateInplaceMessage {
    uint32_t addr = 0;
    std::vector<uint8_t> source;
    std::string text;
    uint32_t term_kind = 1;
    bool patched = false;
};

struct XlateGlyphLabel {
    uint32_t addr = 0, width = 0;
    std::vector<uint8_t> source;
    std::string text;
    bool patched = false;
};

struct XlateVramPatch {
    int32_t x = -1, y = -1, w = 0, h = 0;
    std::vector<uint16_t> source, replacement;
    uint64_t applied = 0;
};

struct XlateSeparator {
    uint32_t addr = 0;
    bool done = false;
};

// An untranslated (or translated) string seen at a function entry.
struct XlateCapture {
    uint8_t bytes[96] = {};
    uint32_t stored = 0;  // bytes kept (at most 96)
    uint16_t len = 0;     // the whole string's length
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    uint32_t term = 1;
    bool in_table = false;
};

constexpr size_t kXlateMaxCaptures = 60000;
constexpr size_t kXlateScratchRing = 32;

struct XlateState {
    // Guards every member below that is not atomic: the tables, the four
    // lists, the captures, the folder and the language. The hook takes it
    // for one table search or one periodic pass at a time; xlate_load_tables
    // and the list passes are called with it held.
    std::mutex lock;
    std::string folder, language;
    std::unordered_map<uint64_t, XlateEntry> table;
    std::vector<XlateInplaceMessage> inplace;
    std::vector<XlateGlyphLabel> labels;
    std::vector<XlateVramPatch> patches;
    std::vector<XlateSeparator> separators;
    std::unordered_map<uint64_t, XlateCapture> captures;
    // Hints read without the lock to skip work.
    std::atomic<int32_t> labels_pending{0}, patches_pending{0}, inplace_pending{0}, separators_pending{0};
    std::atomic<bool> apply{false}, capture{false};
    std::atomic<uint64_t> calls{0}, hits{0};
    std::atomic<uint32_t> scratch_next{0};
    std::atomic<uint32_t> scratch[kXlateScratchRing] = {};
    // Set by the host before the guest runs; read by the hook without the
    // lock, on the one thread that also sets it.
    XlateMachine machine;
};

XlateState &xlate_state();

// Rebuilds the tables from the folder; the caller holds the lock.
void xlate_load_tables();
// xlate_apply_vram_patches for a caller that holds the lock.
uint32_t xlate_apply_vram_patches_locked(int x, int y, int w, int h, bool force);
