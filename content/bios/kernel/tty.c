/* TTY output: characters go to the expansion-port debug terminal's transmit
 * register. Line feeds become CR LF and tabs advance to the next multiple of
 * eight, as the console's std_out does. */
#include "content/bios/kernel/kernel.h"

static u32 tty_column;

#ifdef QV_BIOS_HOST_TEST
void tty_host_byte(int c);
static void tty_raw(int c) { tty_host_byte(c); }
#else
static void tty_raw(int c) { TTY_TX = (u8)c; }
#endif

void tty_putchar(int c) {
  c &= 0xFF;
  if (c == '\n') {
    tty_raw('\r');
    tty_raw('\n');
    tty_column = 0;
  } else if (c == '\t') {
    do {
      tty_raw(' ');
      tty_column++;
    } while (tty_column & 7);
  } else {
    tty_raw(c);
    if (c == '\r') tty_column = 0;
    else if (c == '\b') {
      if (tty_column) tty_column--;
    } else tty_column++;
  }
}

void tty_puts(const char* s) {
  if (!s) s = "<NULL>";
  while (*s) tty_putchar(*s++);
}

/* Number formatting for printf: digits of v in base, written backwards. */
static int fmt_digits(char* buf, u32 v, u32 base, int upper) {
  const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  do {
    buf[n++] = dig[v % base];
    v /= base;
  } while (v);
  return n;
}

int tty_vprintf(const char* fmt, __builtin_va_list ap) {
  int count = 0;
  for (; *fmt; fmt++) {
    if (*fmt != '%') {
      tty_putchar(*fmt);
      count++;
      continue;
    }
    fmt++;
    int left = 0, zero = 0, plus = 0, space = 0, alt = 0, width = 0, prec = -1;
    for (;; fmt++) {
      if (*fmt == '-') left = 1;
      else if (*fmt == '0') zero = 1;
      else if (*fmt == '+') plus = 1;
      else if (*fmt == ' ') space = 1;
      else if (*fmt == '#') alt = 1;
      else break;
    }
    if (*fmt == '*') {
      width = __builtin_va_arg(ap, int);
      if (width < 0) {
        left = 1;
        width = -width;
      }
      fmt++;
    } else {
      while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
    }
    if (*fmt == '.') {
      fmt++;
      prec = 0;
      if (*fmt == '*') {
        prec = __builtin_va_arg(ap, int);
        fmt++;
      } else {
        while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
      }
    }
    int half = 0;
    while (*fmt == 'l' || *fmt == 'h' || *fmt == 'L') {
      if (*fmt == 'h') half = 1;
      fmt++;
    }
    char buf[16];
    const char* text = buf;
    int len = 0;
    const char* prefix = "";
    int rev = 0; /* buf holds digits backwards */
    switch (*fmt) {
      case 0:
        return count;
      case 'c':
        buf[0] = (char)__builtin_va_arg(ap, int);
        len = 1;
        break;
      case 's':
        text = __builtin_va_arg(ap, const char*);
        if (!text) text = "<NULL>";
        len = (int)k_strlen(text);
        if (prec >= 0 && len > prec) len = prec;
        break;
      case 'd': case 'i': case 'D': {
        int v = __builtin_va_arg(ap, int);
        if (half) v = (short)v;
        u32 mag = v < 0 ? 0u - (u32)v : (u32)v;
        prefix = v < 0 ? "-" : plus ? "+" : space ? " " : "";
        len = fmt_digits(buf, mag, 10, 0);
        rev = 1;
        break;
      }
      case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'p': {
        u32 v = __builtin_va_arg(ap, u32);
        u32 base = 10;
        if (*fmt == 'o' || *fmt == 'O') base = 8;
        if (*fmt == 'x' || *fmt == 'X' || *fmt == 'p') base = 16;
        if (half) v &= 0xFFFF;
        len = fmt_digits(buf, v, base, *fmt == 'X');
        rev = 1;
        if (alt && base == 16) prefix = (*fmt == 'X') ? "0X" : "0x";
        if (alt && base == 8) prefix = "0";
        break;
      }
      case 'n':
        *__builtin_va_arg(ap, int*) = count;
        continue;
      default:
        buf[0] = *fmt;
        len = 1;
        break;
    }
    int digits_pad = (rev && prec > len) ? prec - len : 0;
    int plen = (int)k_strlen(prefix);
    int total = plen + digits_pad + len;
    int pad = width > total ? width - total : 0;
    if (rev && zero && !left && prec < 0) {
      digits_pad += pad;
      pad = 0;
    }
    if (!left) {
      for (; pad; pad--, count++) tty_putchar(' ');
    }
    for (int i = 0; i < plen; i++, count++) tty_putchar(prefix[i]);
    for (; digits_pad; digits_pad--, count++) tty_putchar('0');
    for (int i = 0; i < len; i++, count++) tty_putchar(rev ? buf[len - 1 - i] : text[i]);
    for (; pad; pad--, count++) tty_putchar(' ');
  }
  return count;
}

int tty_printf(const char* fmt, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, fmt);
  int n = tty_vprintf(fmt, ap);
  __builtin_va_end(ap);
  return n;
}
