#!/usr/bin/env python3
"""Draws and synthesises the demo's media from nothing but this script:

  make_assets.py intro <dir>   the intro movie's pictures (intro_NN.png,
                               256x160) and its sound (intro.wav, 37800 Hz
                               stereo)
  make_assets.py title <file>  the title screen's CD audio track (raw 44.1 kHz
                               16-bit stereo little-endian)

Standard library only, deterministic output."""
import math
import os
import struct
import sys
import zlib

W, H = 256, 160
FRAMES = 48


def write_png(path, width, height, rows):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def rng(seed):
    state = [seed]

    def next_value():
        state[0] = (state[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return state[0] / 0x7FFFFFFF

    return next_value


def intro_frame(n):
    """A gem of light opening out of the dark: a star field drifting toward
    the viewer, rings spreading from the centre and a four-pointed diamond
    that grows and turns its colour from blue to gold."""
    t = n / (FRAMES - 1)
    rows = [bytearray(W * 3) for _ in range(H)]
    cx, cy = W / 2, H / 2
    # Background: a vertical gradient, brighter as the gem appears.
    for y in range(H):
        g = y / H
        r, gg, b = 6 + 20 * t * g, 8 + 14 * t * g, 24 + 40 * (1 - g) * (0.4 + t)
        row = rows[y]
        for x in range(W):
            row[3 * x], row[3 * x + 1], row[3 * x + 2] = clamp(r), clamp(gg), clamp(b)
    # Stars.
    rnd = rng(7)
    for _ in range(90):
        sx, sy, sz = rnd() * 2 - 1, rnd() * 2 - 1, rnd()
        z = 1.0 - ((sz + t * 0.8) % 1.0)
        px, py = cx + sx * 60 / (z + 0.15), cy + sy * 40 / (z + 0.15)
        if 0 <= px < W - 1 and 0 <= py < H - 1:
            v = 255 * (1 - z)
            for dx, dy in ((0, 0), (1, 0), (0, 1), (1, 1)) if z < 0.4 else ((0, 0),):
                o = 3 * (int(px) + dx)
                row = rows[int(py) + dy]
                row[o] = row[o + 1] = row[o + 2] = clamp(max(row[o], v))
    # Rings.
    for k in range(3):
        radius = (t * 1.6 - k * 0.25) * 150
        if radius <= 0:
            continue
        fade = max(0.0, 1 - radius / 150)
        for a in range(0, 360, 2):
            px = cx + radius * math.cos(math.radians(a))
            py = cy + radius * 0.6 * math.sin(math.radians(a))
            if 0 <= px < W and 0 <= py < H:
                o = 3 * int(px)
                row = rows[int(py)]
                row[o] = clamp(row[o] + 120 * fade)
                row[o + 1] = clamp(row[o + 1] + 160 * fade)
                row[o + 2] = clamp(row[o + 2] + 220 * fade)
    # The diamond: four facets lit from the upper left.
    size = 10 + 55 * min(1.0, t * 1.3)
    turn = t * 1.2
    warm = min(1.0, t * 1.5)
    base = (40 + 215 * warm, 90 + 120 * warm, 255 - 150 * warm)
    for y in range(max(0, int(cy - size)), min(H, int(cy + size) + 1)):
        row = rows[y]
        dy = (y - cy) / size
        for x in range(max(0, int(cx - size)), min(W, int(cx + size) + 1)):
            dx = (x - cx) / size
            u = dx * math.cos(turn) - dy * math.sin(turn)
            v = dx * math.sin(turn) + dy * math.cos(turn)
            d = abs(u) + abs(v) * 1.3
            if d > 1:
                continue
            facet = (0.55 if u < 0 else 0.85) * (1.15 if v < 0 else 0.7)
            glow = 1.0 + 0.6 * (1 - d)
            o = 3 * x
            row[o] = clamp(base[0] * facet * glow)
            row[o + 1] = clamp(base[1] * facet * glow)
            row[o + 2] = clamp(base[2] * facet * glow)
    # A soft halo around it.
    halo = 30 + 40 * t
    for y in range(max(0, int(cy - halo * 1.5)), min(H, int(cy + halo * 1.5))):
        row = rows[y]
        for x in range(max(0, int(cx - halo * 1.5)), min(W, int(cx + halo * 1.5))):
            d2 = ((x - cx) ** 2 + (y - cy) ** 2) / (halo * halo)
            if d2 < 2.25:
                k = (1 - d2 / 2.25) * 60 * t
                o = 3 * x
                row[o] = clamp(row[o] + k)
                row[o + 1] = clamp(row[o + 1] + k * 0.8)
                row[o + 2] = clamp(row[o + 2] + k * 0.5)
    return rows


def write_wav(path, rate, frames):
    data = b"".join(struct.pack("<hh", l, r) for l, r in frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def note_hz(n):
    return 440.0 * 2 ** ((n - 69) / 12)


def intro_sound(seconds=2.2, rate=37800):
    """A rising swell: a noise sweep under an A major chord that opens up."""
    out = []
    rnd = rng(3)
    low = 0.0
    chord = [note_hz(n) for n in (57, 61, 64, 69, 73)]
    for i in range(int(seconds * rate)):
        t = i / rate
        env = min(1.0, t / 1.2) * (1 - max(0.0, (t - 1.8) / 0.4))
        cutoff = 0.02 + 0.3 * min(1.0, t / 1.5)
        low += cutoff * ((rnd() * 2 - 1) - low)
        tone = sum(math.sin(2 * math.pi * f * t + k) for k, f in enumerate(chord)) / len(chord)
        s = (0.35 * low + 0.5 * tone * min(1.0, t / 0.8)) * env
        pan = 0.5 + 0.3 * math.sin(t * 3)
        out.append((int(20000 * s * (1 - pan) * 2 * 0.7), int(20000 * s * pan * 2 * 0.7)))
    return out


def title_track(path, seconds=12.0, rate=44100):
    """The title tune: a slow chord progression with a plucked arpeggio and
    a soft bass, looping cleanly after `seconds`."""
    chords = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]
    bar = seconds / 4
    step = bar / 8
    buf = bytearray()
    for i in range(int(seconds * rate)):
        t = i / rate
        b = int(t / bar) % 4
        chord = chords[b]
        tb = t - int(t / bar) * bar
        k = int(tb / step)
        ts = tb - k * step
        arp = note_hz(chord[k % 3] + 12 * (1 + (k // 3) % 2))
        pluck = math.sin(2 * math.pi * arp * t) * math.exp(-ts * 6)
        pad = sum(math.sin(2 * math.pi * note_hz(n) * t) for n in chord) / 3
        bass = math.sin(2 * math.pi * note_hz(chord[0] - 12) * t)
        fade = min(1.0, t / 0.5, (seconds - t) / 0.5)
        l = (0.32 * pluck + 0.22 * pad + 0.28 * bass) * fade
        r = (0.26 * pluck + 0.26 * pad + 0.28 * bass) * fade
        buf += struct.pack("<hh", int(26000 * l), int(26000 * r))
    with open(path, "wb") as f:
        f.write(bytes(buf))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("intro", "title"):
        sys.stderr.write(__doc__)
        return 2
    if sys.argv[1] == "intro":
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        for n in range(FRAMES):
            write_png(os.path.join(out, "intro_%02d.png" % n), W, H, intro_frame(n))
        write_wav(os.path.join(out, "intro.wav"), 37800, intro_sound())
    else:
        title_track(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
