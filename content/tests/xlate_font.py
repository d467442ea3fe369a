#!/usr/bin/env python3
"""Writes the text test program's font as a C header: the ASCII glyphs of
the host's built-in 8x8 font (read from base/font8x8.cpp) and a few
katakana drawn here, each eight rows with bit c lighting column c from the
left."""
import re
import sys

KANA = {
    0x8358: ["..######", ".......#", "......#.", ".....#..", "....#.#.", "...#...#", "..#.....", "........"],  # su
    0x835E: ["...#....", "..######", ".#....#.", "#.#..#..", "...##...", "...#....", "..#.....", "........"],  # ta
    0x8367: ["..#.....", "..#.....", "..###...", "..#..##.", "..#.....", "..#.....", "..#.....", "........"],  # to
    0x836E: ["........", "..#..#..", "..#...#.", ".#....#.", ".#.....#", "#......#", "........", "........"],  # ha
    0x838D: ["........", ".######.", ".#....#.", ".#....#.", ".#....#.", ".######.", "........", "........"],  # ro
    0x8368: ["..#.#.#.", "..#..#.#", "..###...", "..#..##.", "..#.....", "..#.....", "..#.....", "........"],  # do
    0x8341: ["########", "......#.", "...#.#..", "...##...", "...#....", "..#.....", ".#......", "........"],  # a
    0x815B: ["........", "........", "........", ".######.", "........", "........", "........", "........"],  # long vowel
}


def row_bits(text):
    return sum(1 << c for c, ch in enumerate(text) if ch == "#")


def main():
    font_cpp, out = sys.argv[1], sys.argv[2]
    rows = re.findall(r"\{((?:\s*0x[0-9A-Fa-f]{2},?){8})\s*\}", open(font_cpp).read())
    if len(rows) != 95:
        sys.exit("xlate_font.py: expected 95 glyphs in %s, found %d" % (font_cpp, len(rows)))
    lines = ["/* Made by xlate_font.py: ASCII 32..126, then the katakana listed in",
             "   xlate_kana_codes, 8 rows a glyph, bit c = column c from the left. */",
             "#define XLATE_ASCII_GLYPHS 95",
             "#define XLATE_KANA_GLYPHS %d" % len(KANA),
             "static const uint16_t xlate_kana_codes[%d] = {%s};" % (len(KANA), ", ".join("0x%04X" % c for c in KANA)),
             "static const uint8_t xlate_glyphs[%d][8] = {" % (95 + len(KANA))]
    for r in rows:
        lines.append("  {%s}," % ", ".join(v.strip() for v in r.split(",") if v.strip()))
    for code, glyph in KANA.items():
        lines.append("  {%s}, /* %04X */" % (", ".join("0x%02X" % row_bits(t) for t in glyph), code))
    lines.append("};")
    open(out, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
