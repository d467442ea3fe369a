/* Memory, string and number helpers the kernel offers through the A0 table
 * (and uses itself). */
#include "content/bios/kernel/kernel.h"

void* memcpy(void* dst, const void* src, u32 n) {
  u8* d = dst;
  const u8* s = src;
  if ((((u32)d | (u32)s | n) & 3) == 0) {
    u32* dw = dst;
    const u32* sw = src;
    for (n >>= 2; n; n--) *dw++ = *sw++;
    return dst;
  }
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, u32 n) {
  u8* d = dst;
  if ((((u32)d | n) & 3) == 0) {
    u32 v = (u8)c;
    v |= v << 8;
    v |= v << 16;
    u32* dw = dst;
    for (n >>= 2; n; n--) *dw++ = v;
    return dst;
  }
  while (n--) *d++ = (u8)c;
  return dst;
}

void* k_memmove(void* dst, const void* src, u32 n) {
  u8* d = dst;
  const u8* s = src;
  if (d < s) {
    while (n--) *d++ = *s++;
  } else if (d > s) {
    d += n;
    s += n;
    while (n--) *--d = *--s;
  }
  return dst;
}

int k_memcmp(const void* a, const void* b, u32 n) {
  const u8* x = a;
  const u8* y = b;
  for (; n; n--, x++, y++) {
    if (*x != *y) return (int)*x - (int)*y;
  }
  return 0;
}

void* k_memchr(const void* s, int c, u32 n) {
  const u8* p = s;
  for (; n; n--, p++) {
    if (*p == (u8)c) return (void*)p;
  }
  return 0;
}

void k_bzero(void* d, u32 n) { memset(d, 0, n); }
void k_bcopy(const void* s, void* d, u32 n) { k_memmove(d, s, n); }

u32 k_strlen(const char* s) {
  u32 n = 0;
  if (!s) return 0;
  while (s[n]) n++;
  return n;
}

int k_strcmp(const char* a, const char* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (int)(u8)*a - (int)(u8)*b;
}

int k_strncmp(const char* a, const char* b, u32 n) {
  for (; n; n--, a++, b++) {
    if (*a != *b) return (int)(u8)*a - (int)(u8)*b;
    if (!*a) return 0;
  }
  return 0;
}

char* k_strcpy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}

char* k_strncpy(char* d, const char* s, u32 n) {
  char* r = d;
  while (n && *s) {
    *d++ = *s++;
    n--;
  }
  while (n--) *d++ = 0;
  return r;
}

char* k_strcat(char* d, const char* s) {
  k_strcpy(d + k_strlen(d), s);
  return d;
}

char* k_strchr(const char* s, int c) {
  for (;; s++) {
    if (*s == (char)c) return (char*)s;
    if (!*s) return 0;
  }
}

char* k_strrchr(const char* s, int c) {
  const char* hit = 0;
  for (;; s++) {
    if (*s == (char)c) hit = s;
    if (!*s) return (char*)hit;
  }
}

int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int k_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int k_abs(int v) { return v < 0 ? -v : v; }

u32 k_strtoul(const char* s, char** end, int base) {
  u32 v = 0;
  while (*s == ' ' || *s == '\t') s++;
  if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    base = 16;
  } else if (base == 0) {
    base = (s[0] == '0') ? 8 : 10;
  }
  for (;; s++) {
    int d;
    if (*s >= '0' && *s <= '9') d = *s - '0';
    else if (*s >= 'a' && *s <= 'z') d = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'Z') d = *s - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * (u32)base + (u32)d;
  }
  if (end) *end = (char*)s;
  return v;
}

long k_strtol(const char* s, char** end, int base) {
  int neg = 0;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '-' || *s == '+') neg = (*s++ == '-');
  u32 v = k_strtoul(s, end, base);
  return neg ? -(long)v : (long)v;
}

int k_atoi(const char* s) { return (int)k_strtol(s, 0, 10); }

static u32 rand_state = 0x24040001u;
int k_rand(void) {
  rand_state = rand_state * 1103515245u + 12345u;
  return (int)((rand_state >> 16) & 0x7FFF);
}
void k_srand(u32 seed) { rand_state = seed; }
