#!/usr/bin/env python3
"""Writes a synthetic guest program in C for the compile benchmark
(bench/compile_bench.sh): many functions of the kinds game code is made of
(integer arithmetic, loops over arrays in RAM, switches through jump tables,
calls between functions), about `--insns` MIPS instructions once compiled
with the guest flags. Deterministic: the same arguments give the same text.

  synth_guest.py --insns 250000 --out synth.c
"""
import argparse
import random

# Instructions one function of each kind compiles to, roughly (-O2, R3000).
PER_FUNCTION = 85


def function(rng, i, out):
    kind = i % 4
    a, b, c = (rng.randrange(1, 1 << 15) for _ in range(3))
    callee = rng.randrange(i) if i else None
    out.append("__attribute__((noinline)) uint32_t f%d(uint32_t x, uint32_t y) {" % i)
    out.append("  uint32_t s = x ^ %du, t = y + %du;" % (a, b))
    if kind == 0:
        for k in range(rng.randrange(6, 10)):
            op = rng.choice(["+", "^", "-", "|", "&"])
            sh = rng.randrange(1, 31)
            out.append("  s = (s %s (t << %d)) + %du; t = t * %du + (s >> %d);" % (op, sh, a + k, (c | 1) + k, 32 - sh))
    elif kind == 1:
        out.append("  for (int j = 0; j < %d; j++) {" % rng.randrange(8, 64))
        out.append("    uint32_t v = g_words[(s + j) & %d];" % (WORDS - 1))
        out.append("    g_words[(t + j) & %d] = v + s;" % (WORDS - 1))
        out.append("    g_bytes[(v ^ j) & %d] = (uint8_t)(t >> 3);" % (BYTES - 1))
        out.append("    s = (s << 3) ^ v ^ g_half[j & %d];" % (HALVES - 1))
        out.append("    if (v & %du) t += s; else t ^= v >> 2;" % (1 << rng.randrange(0, 16)))
        out.append("  }")
    elif kind == 2:
        out.append("  switch ((s ^ t) & 7) {")
        for k in range(8):
            out.append("  case %d: s = s * %du + t; t ^= %du; break;" % (k, rng.randrange(3, 999) | 1, rng.randrange(1 << 16)))
        out.append("  }")
        out.append("  if ((int32_t)s < (int32_t)t) s = (s >> 5) | (t << 27); else t = (t >> 3) - s;")
    else:
        out.append("  for (int j = 0; j < 4; j++) {")
        out.append("    int32_t m = (int32_t)(s * %du) >> 12;" % (a | 1))
        out.append("    s += (uint32_t)(m * (int32_t)(t | 1)) / ((t & 0xFF) + 1u);")
        out.append("    t = (t >> 1) ^ (0xEDB88320u & (0u - (s & 1u)));")
        out.append("  }")
    if callee is not None:
        out.append("  if (s & %du) s += f%d(t, s);" % (1 << rng.randrange(0, 12), callee))
    out.append("  return s ^ t;")
    out.append("}")
    out.append("")


WORDS, BYTES, HALVES = 1024, 4096, 64


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--insns", type=int, default=250000, help="guest instructions to aim for")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    n = max(1, args.insns // PER_FUNCTION)
    out = [
        "/* Synthetic guest program for the compile benchmark; made by",
        "   content/bench/synth_guest.py, do not edit. */",
        "#include <stdint.h>",
        "",
        "uint32_t g_words[%d];" % WORDS,
        "uint8_t g_bytes[%d];" % BYTES,
        "uint16_t g_half[%d];" % HALVES,
        "volatile uint32_t g_result;",
        "",
    ]
    for i in range(n):
        function(rng, i, out)
    out.append("typedef uint32_t (*fn_t)(uint32_t, uint32_t);")
    out.append("static fn_t const table[%d] = {" % n)
    for i in range(n):
        out.append("  f%d," % i)
    out.append("};")
    out.append("")
    out.append('__attribute__((section(".text.start"))) void _start(void) {')
    out.append("  uint32_t s = 1;")
    out.append("  for (int i = 0; i < %d; i++) s = table[i](s, (uint32_t)i);" % n)
    out.append("  g_result = s;")
    out.append("  for (;;) {}")
    out.append("}")
    with open(args.out, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
