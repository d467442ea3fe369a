// DMA controller: seven channels at 0x1F801080-0x1F8010FF, DPCR and DICR,
// completions on interrupt line 3.
#pragma once
#include <cstddef>
#include <cstdint>

enum DmaChannel : uint32_t {
    DMA_MDEC_IN = 0,
    DMA_MDEC_OUT = 1,
    DMA_GPU = 2,
    DMA_CDROM = 3,
    DMA_SPU = 4,
    DMA_PIO = 5,
    DMA_OTC = 6,
};

constexpr uint32_t DMA_DPCR_RESET = 0x07654321u;
constexpr uint32_t DMA_MAX_BLOCK_WORDS = 0x80000u;
constexpr uint32_t DMA_LIST_NODE_LIMIT = 0x40000u;
constexpr uint32_t DMA_STATE_SIZE = 253;

struct DmaChannelRegs {
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
};

// Paced transfer record (MDEC in/out, CD-ROM).
struct DmaPaced {
    uint8_t active;
    uint8_t started;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;
    uint32_t start_address;
};

struct DmaListWalk {
    uint8_t active;
    uint8_t phase;  // 1 read header, 2 begin packet, 3 send words
    uint8_t send;
    uint8_t error;
    uint32_t start;
    uint32_t current;
    uint32_t next;
    uint32_t packet_words;
    uint32_t words_sent;
    uint32_t wait;
    uint32_t nodes;
    uint32_t node_limit;
    uint32_t total_words;
    uint32_t packets;
};

struct DmaPending {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles_left;
};

// Callbacks of a list walk, in this order.
struct DmaListOps {
    uint32_t (*translate)(uint32_t address);
    uint32_t (*read_word)(uint32_t address);
    void (*header_seen)(void *user, uint32_t address, uint32_t header);
    int (*packet_begin)(void *user, uint32_t address, uint32_t words);
    void (*packet_word)(void *user, uint32_t address, uint32_t word);
    void (*finished)(void *user, int error);
};
extern const DmaListOps dma_gpu_list_ops;

struct DmaState {
    DmaChannelRegs ch[7];
    uint32_t dpcr;
    uint32_t dicr;  // bit 31 not stored
    uint32_t start_pc[7];
    DmaPaced mdec[2];
    DmaPaced cdrom;
    DmaListWalk walk;
    DmaPending pending[7];
    int32_t current_channel;  // channel being served for traces, -1 none
    uint32_t current_pc;
};
extern DmaState dma;

struct DmaStats {
    uint64_t walks;
    uint64_t walk_words;
    uint64_t walk_errors;
    uint64_t drain_passes;
    uint64_t drain_cycles;
    uint64_t completions[7];
    uint64_t starts[7];
};

// Register trace: channel starts (kind 83), completions (67), DICR writes (87).
struct DmaTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t channel;
    uint32_t value;       // word count at a start, written value at a DICR write
    uint32_t address;
    uint32_t lanes;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_after;  // I_STAT before and after the event
    uint32_t func;
    uint32_t store_pc;
};
constexpr uint32_t DMA_TRACE_SIZE = 16384;
uint64_t dma_trace_total();
const DmaTraceRecord *dma_trace_get(uint64_t seq);  // null when not held
void dma_trace_reset();

// Finished CD-ROM transfers into RAM: the drive's last LBA, RAM offset, bytes.
struct DmaCdromRead {
    int32_t lba;
    uint32_t address;
    uint32_t length;
};
constexpr uint32_t DMA_CDROM_READ_LOG_SIZE = 65536;
uint64_t dma_cdrom_read_log_count();
const DmaCdromRead *dma_cdrom_read_log(uint64_t index);  // null when not held

// Finished list walks, newest last (at most DMA_WALK_HISTORY kept).
struct DmaWalkRecord {
    uint32_t start;
    uint32_t nodes;
    uint32_t words;
    uint32_t packets;
    uint64_t start_cycle;
    uint64_t end_cycle;
    uint8_t error;
    uint8_t stopped;  // ended by a CHCR write, not by the list end
};
constexpr uint32_t DMA_WALK_HISTORY = 8;
uint32_t dma_walk_history(DmaWalkRecord out[DMA_WALK_HISTORY]);

// CD-ROM transfers into RAM, one record each, opened at the start and
// closed at completion or stop.
struct DmaCdromHistory {
    uint64_t start_cycle;
    uint64_t end_cycle;  // 0 while open
    uint32_t address;
    uint32_t words;
    uint32_t moved;
    int32_t lba;
    uint8_t stopped;
};
constexpr uint32_t DMA_CDROM_HISTORY_SIZE = 8192;
uint64_t dma_cdrom_history_count();
const DmaCdromHistory *dma_cdrom_history_get(uint64_t index);  // null when not held

// CPU stall of list transfers: drain passes, cycles charged, host time.
void dma_drain_stats(uint64_t *passes, uint64_t *cycles, uint64_t *host_ns);

// One wait of the CPU for a GPU list transfer (a "hold"): the guest cycles
// and host time it took, the words moved and drain passes, the store that
// started it, the list address, whether a handler ran and whether the
// transfer was still going when the wait ended.
struct DmaHoldRecord {
    uint64_t seq, cycle;
    uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
    uint8_t in_exc, still_active;
};
struct DmaHoldStats {
    uint64_t count, held_cycles, host_us, words, steps, exc_count, exc_held_cycles, exc_host_us;
};
constexpr uint64_t DMA_HOLD_RING = 4096;
// The totals (count = the ring's total) and the ring (null before the first hold).
void dma_hold_stats_get(DmaHoldStats *out, const DmaHoldRecord **ring);
const DmaHoldRecord *dma_hold_get(uint64_t seq);  // null when not held
void dma_state_snapshot(DmaState *out);

// A channel's transfer in progress as the reports show it: words the
// transfer still owes (the paced channels' words left to move, or the words
// of a transfer whose completion waits for its cycles) and the cycles
// accumulated toward it (the paced channels' cycle credit, the running GPU
// list's cycles since its start).
struct DmaChannelProgress {
    uint32_t remaining_words;
    uint32_t cycles_accum;
};
DmaChannelProgress dma_channel_progress(uint32_t channel);

// One GPU list walk ended by a CHCR write while it ran: the store's pc, the
// value written, the walk's nodes, words and cycles, and the guest's reads
// of the channel's CHCR during it.
struct DmaGpuOtCancel {
    uint32_t pc, chcr, nodes, words, cycles, polls;
};
constexpr uint32_t DMA_GPU_OT_CANCEL_RING = 8;
// GPU ordering-table (list) walks: starts, starts refused because a walk
// was running, walks that reached the list's end, walks stopped by a CHCR
// write; the last and largest walk's nodes, words and cycles; guest reads of
// the channel's CHCR in all and during walks; the pc of the store that
// started the running walk, and the last eight cancels (slot = count mod 8).
struct DmaGpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint32_t active;
    uint64_t chcr_reads, chcr_reads_in_walk;
    uint32_t cancel_count;
    uint32_t initiator_pc;
    DmaGpuOtCancel cancel_ring[DMA_GPU_OT_CANCEL_RING];
};
void dma_get_gpu_ot_stats(DmaGpuOtStats *out);

uint32_t dma_reg_read(uint32_t address);
void dma_reg_write(uint32_t address, uint32_t value, uint32_t lanes);
void dma_reg_write32(uint32_t address, uint32_t value);
uint32_t dma_dicr_read();
uint32_t dma_dpcr_get();
void dma_channel_run(uint32_t i);
void dma_stop_channel(uint32_t i);
void dma_complete(uint32_t i);
void dma_step(uint32_t n);
void dma_mdec_step(uint32_t i, uint32_t n);
void dma_mdec_transfer(uint32_t channel, uint32_t cycles);
void dma_gpu_list_drain();
uint32_t dma_next_event();
// dma_next_event when nothing nearer than `horizon` matters: while the CPU
// waits for a GPU list, the walk counts only its end, read ahead from RAM up
// to the horizon (and at most 1024 cycles ahead).
uint32_t dma_next_event_within(uint32_t horizon);
// Forget the cached PSX_DMA_LIST_SLICES and PSX_CD_DMA_SLICES values (tests).
void dma_list_slices_reread();
uint32_t dma_next_irq_event(uint32_t mask);
uint32_t dma_next_event_masked(uint32_t mask);
int dma_cdrom_busy();
int dma_gpu_list_active();
void dma_reset();
uint32_t dma_state_size();
void dma_state_save(uint8_t *buffer);
int dma_state_load(const uint8_t *buffer, size_t size);
// Why a saved DMA body holds a value the controller never has (a flag
// other than 0 or 1, a walk phase above 3, more words sent than the packet
// holds, a paced transfer with more left than its total), or null.
const char *dma_state_problem(const uint8_t *buffer, size_t size);
void dma_stats_get(DmaStats *out);

void dma_list_start(DmaListWalk *walk, uint32_t start, uint32_t limit);
void dma_list_step(DmaListWalk *walk, uint32_t cycles, const DmaListOps *ops, void *user);
// 1 (the default, and after dma_reset): a step sends every packet word its
// cycles reach in one run; 0: one word per turn of the step loop. The same
// words, calls and walk state either way.
void dma_list_set_word_runs(int on);
// While the CPU waits for a GPU list, the walk's end read ahead from RAM is
// kept for the walk's position until a device steps or the host's frame
// work runs (dma_list_read_ahead_forget). 0 reads it every time (tests);
// dma_reset turns the memory back on and clears the counts of answers read
// and answers kept.
void dma_list_read_ahead_forget();
void dma_list_set_read_ahead_memory(int on);
void dma_list_read_ahead_counts(uint64_t *read, uint64_t *kept);
uint32_t dma_list_distance(const DmaListWalk *walk);
// Cycles until the step that ends the walk, at most `horizon`, with the
// list's headers read from RAM as they stand (0xFFFFFFFF when inactive).
uint32_t dma_list_cycles_to_end(const DmaListWalk *walk, uint32_t horizon);
void dma_list_reset(DmaListWalk *walk);
