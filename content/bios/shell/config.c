/* SYSTEM.CNF: "KEY = VALUE" lines; BOOT names the executable (anything after
 * it on the line is its argument text), TCB, EVENT and STACK are hex. Unknown
 * keys and malformed lines are skipped; values that do not fit are cut. */
#include "content/bios/shell/shell.h"

static int is_space(char c) { return c == ' ' || c == '\t'; }

static u32 parse_hex(const char* s) {
  u32 v = 0;
  for (;; s++) {
    char c = *s;
    if (c >= '0' && c <= '9') v = v * 16 + (u32)(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + (u32)(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = v * 16 + (u32)(c - 'a' + 10);
    else return v;
  }
}

static int key_is(const char* s, u32 n, const char* key) {
  u32 i = 0;
  for (; i < n && key[i]; i++) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c != key[i]) return 0;
  }
  return i == n && !key[i];
}

/* Copies a value up to the end of the line (or the first blank when `word`
 * is set), cut to `size` - 1 characters. Returns the characters consumed. */
static u32 copy_value(const char* s, u32 n, char* out, u32 size, int word) {
  u32 i = 0, o = 0;
  while (i < n && s[i] != '\r' && s[i] != '\n' && !(word && is_space(s[i]))) {
    if (o + 1 < size) out[o++] = s[i];
    i++;
  }
  while (o && is_space(out[o - 1])) o--;
  out[o] = 0;
  return i;
}

void shell_parse_config(const char* text, u32 len, BootConfig* cfg) {
  u32 i = 0;
  while (i < len) {
    while (i < len && (is_space(text[i]) || text[i] == '\r' || text[i] == '\n')) i++;
    u32 k = i;
    while (i < len && !is_space(text[i]) && text[i] != '=' && text[i] != '\r' && text[i] != '\n') i++;
    u32 klen = i - k;
    while (i < len && is_space(text[i])) i++;
    if (i >= len || text[i] != '=') {
      while (i < len && text[i] != '\n') i++;
      continue;
    }
    i++;
    while (i < len && is_space(text[i])) i++;
    const char* v = text + i;
    u32 vlen = 0;
    while (i + vlen < len && v[vlen] != '\r' && v[vlen] != '\n') vlen++;
    char tmp[16];
    if (key_is(text + k, klen, "BOOT")) {
      u32 used = copy_value(v, vlen, cfg->boot, sizeof cfg->boot, 1);
      while (used < vlen && is_space(v[used])) used++;
      copy_value(v + used, vlen - used, cfg->args, sizeof cfg->args, 0);
    } else if (key_is(text + k, klen, "TCB")) {
      copy_value(v, vlen, tmp, sizeof tmp, 1);
      cfg->tcb = parse_hex(tmp);
    } else if (key_is(text + k, klen, "EVENT")) {
      copy_value(v, vlen, tmp, sizeof tmp, 1);
      cfg->event = parse_hex(tmp);
    } else if (key_is(text + k, klen, "STACK")) {
      copy_value(v, vlen, tmp, sizeof tmp, 1);
      cfg->stack = parse_hex(tmp);
    }
    i += vlen;
  }
}

