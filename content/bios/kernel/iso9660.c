/* ISO9660 path lookup on the data track: walks the directory records from
 * the root named in the primary volume descriptor (sector 16). Names match
 * case-insensitively and without their ";1" version suffix. */
#include "content/bios/kernel/kernel.h"

u8 kernel_sector_buf[2048] __attribute__((aligned(4)));

static u32 root_lbn, root_size, volume_sectors;
static int root_known;
static int no_volume_told;

static u32 le32(const u8* p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

void iso_forget(void) {
  root_known = 0;
  no_volume_told = 0;
}

/* Says once per disc why no file can be found on it. */
static int no_volume(const char* why) {
  if (!no_volume_told) tty_printf("kernel: no ISO9660 volume on the disc (%s)\n", why);
  no_volume_told = 1;
  return 0;
}

static int load_root(void) {
  if (cd_read_sectors(16, 1, kernel_sector_buf) != 1) return no_volume("sector 16 cannot be read");
  const u8* s = kernel_sector_buf;
  if (s[0] != 1 || s[1] != 'C' || s[2] != 'D' || s[3] != '0' || s[4] != '0' || s[5] != '1')
    return no_volume("no primary volume descriptor in sector 16");
  volume_sectors = le32(s + 80);
  root_lbn = le32(s + 156 + 2);
  root_size = le32(s + 156 + 10);
  root_known = 1;
  return 1;
}

/* Sectors of the disc's ISO9660 volume (the end of its data), 0 when the
   disc has no readable volume. */
u32 iso_volume_end(void) {
  if (!root_known && !load_root()) return 0;
  return volume_sectors;
}

/* Length of a name without its version suffix and a trailing dot. */
static u32 base_len(const char* s, u32 n) {
  u32 i = 0;
  while (i < n && s[i] != ';') i++;
  if (i && s[i - 1] == '.') i--;
  return i;
}

static int name_equal(const char* a, u32 alen, const char* b, u32 blen) {
  alen = base_len(a, alen);
  blen = base_len(b, blen);
  if (alen != blen) return 0;
  for (u32 i = 0; i < alen; i++) {
    if (k_toupper((u8)a[i]) != k_toupper((u8)b[i])) return 0;
  }
  return 1;
}

/* Looks one name up in a directory; fills its extent and size. */
static int dir_lookup(u32 lbn, u32 size, const char* name, u32 nlen, u32* out_lbn, u32* out_size, u32* out_flags) {
  u32 sectors = (size + 2047) / 2048;
  if (sectors > 256) sectors = 256;
  for (u32 sec = 0; sec < sectors; sec++) {
    if (cd_read_sectors(lbn + sec, 1, kernel_sector_buf) != 1) return 0;
    const u8* s = kernel_sector_buf;
    u32 off = 0;
    while (off + 34 <= 2048) {
      u32 len = s[off];
      if (len == 0) break;
      if (len < 34 || off + len > 2048) break;
      u32 flen = s[off + 32];
      if (33 + flen <= len && !(flen == 1 && s[off + 33] <= 1) &&
          name_equal(name, nlen, (const char*)s + off + 33, flen)) {
        *out_lbn = le32(s + off + 2);
        *out_size = le32(s + off + 10);
        *out_flags = s[off + 25];
        return 1;
      }
      off += len;
    }
  }
  return 0;
}

int iso_find(const char* path, u32* lbn, u32* size) {
  if (!root_known && !load_root()) return 0;
  u32 dlbn = root_lbn, dsize = root_size, flags = 2;
  const char* p = path;
  while (*p == '\\' || *p == '/') p++;
  if (!*p) return 0;
  while (*p) {
    const char* comp = p;
    while (*p && *p != '\\' && *p != '/') p++;
    u32 clen = (u32)(p - comp);
    while (*p == '\\' || *p == '/') p++;
    if (!(flags & 2)) return 0; /* a file in the middle of the path */
    if (!clen || !dir_lookup(dlbn, dsize, comp, clen, &dlbn, &dsize, &flags)) return 0;
  }
  *lbn = dlbn;
  *size = dsize;
  return 1;
}
