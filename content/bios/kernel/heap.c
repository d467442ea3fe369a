/* The malloc heap of A33h..A39h: first fit over blocks with a one-word
 * header holding the block's size in bytes (header included), bit 0 set while
 * in use. A zero header ends the heap. Free neighbours merge when an
 * allocation walks over them. */
#include "content/bios/kernel/kernel.h"

static u32* heap_start;
static u32* heap_end;

void heap_init(void* addr, u32 size) {
  uptr a = ((uptr)addr + 3) & ~(uptr)3;
  if (!addr || size < 16 + (u32)(a - (uptr)addr)) {
    heap_start = heap_end = 0;
    return;
  }
  size -= (u32)(a - (uptr)addr);
  size &= ~3u;
  heap_start = (u32*)a;
  heap_end = (u32*)(a + size);
  heap_start[0] = size - 4;
  heap_end[-1] = 0;
}

void* heap_alloc(u32 size) {
  if (!heap_start || size == 0 || size > 0x800000u) return 0;
  u32 need = ((size + 3) & ~3u) + 4;
  u32* b = heap_start;
  while (b < heap_end - 1 && *b) {
    u32 bsize = *b & ~3u;
    if (bsize < 4 || bsize > (u32)((u8*)(heap_end - 1) - (u8*)b)) return 0; /* damaged heap */
    if (!(*b & 1)) {
      /* merge the free blocks that follow */
      u32* n = (u32*)((u8*)b + bsize);
      while (n < heap_end - 1 && *n && !(*n & 1)) {
        if (*n < 4 || *n > (u32)((u8*)(heap_end - 1) - (u8*)n)) return 0;
        bsize += *n;
        n = (u32*)((u8*)b + bsize);
      }
      *b = bsize;
      if (bsize >= need) {
        if (bsize - need >= 8) {
          *(u32*)((u8*)b + need) = bsize - need;
          bsize = need;
        }
        *b = bsize | 1;
        return b + 1;
      }
    }
    b = (u32*)((u8*)b + bsize);
  }
  return 0;
}

void heap_free(void* p) {
  if (!p) return;
  u32* b = (u32*)p - 1;
  if (b < heap_start || b >= heap_end - 1) return;
  *b &= ~1u;
}

void* heap_calloc(u32 n, u32 size) {
  u32 total = n * size;
  if (size && total / size != n) return 0;
  void* p = heap_alloc(total);
  if (p) memset(p, 0, total);
  return p;
}

void* heap_realloc(void* p, u32 size) {
  if (!p) return heap_alloc(size);
  if (!size) {
    heap_free(p);
    return 0;
  }
  u32 old = (((u32*)p)[-1] & ~3u) - 4;
  if (old >= size) return p;
  void* n = heap_alloc(size);
  if (!n) return 0;
  memcpy(n, p, old);
  heap_free(p);
  return n;
}
