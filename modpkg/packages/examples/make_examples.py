#!/usr/bin/env python3
"""Builds the example mod packages of the demo as ZIP archives.

make_examples.py <source folder> <demo.exe> <demo.bin> <output folder> [<discimage-patch> <xdelta3>]
                 [--texture-pack <folder>]

The guards and digests come from the demo as this build made it: the text
and the instruction pair the patches replace are found in demo.exe, and the
level file the overlay replaces is found in the ISO9660 volume of demo.bin.
With the sector tool and xdelta3 given, the derived-disc example's delta
turns demo.bin into an image whose first level has two more gems. With the
demo's hashed texture pack given, the texture-swap example carries it.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

EXE_HEADER = 0x800


def exe_address(exe, offset):
    load = struct.unpack_from('<I', exe, 0x18)[0]
    return load + offset - EXE_HEADER


def find_text(exe, text):
    at = exe.find(text)
    if at < EXE_HEADER:
        sys.exit('make_examples: %r not found in demo.exe' % text)
    return at


def find_lui_ori(exe, upper, lower):
    for i in range(EXE_HEADER, len(exe) - 8, 4):
        lui, ori = struct.unpack_from('<II', exe, i)
        rt = (lui >> 16) & 31
        if lui >> 26 == 0x0F and lui & 0xFFFF == upper and (lui >> 21) & 31 == 0 and rt != 0 and \
                ori >> 26 == 0x0D and ori & 0xFFFF == lower and (ori >> 21) & 31 == rt and (ori >> 16) & 31 == rt:
            return i
    sys.exit('make_examples: LUI/ORI pair %04x%04x not found in demo.exe' % (upper, lower))


def user_sector(image, lba):
    raw = image[lba * 2352:(lba + 1) * 2352]
    if len(raw) < 2352:
        sys.exit('make_examples: disc image too short')
    start = 24 if raw[15] == 2 else 16
    return raw[start:start + 2048]


def find_file(image, name):
    pvd = user_sector(image, 16)
    if pvd[1:6] != b'CD001':
        sys.exit('make_examples: no ISO9660 volume in the disc image')
    root = pvd[156:156 + 34]
    lba, size = struct.unpack_from('<I', root, 2)[0], struct.unpack_from('<I', root, 10)[0]
    data = b''.join(user_sector(image, lba + i) for i in range((size + 2047) // 2048))
    at = 0
    while at < len(data):
        length = data[at]
        if length == 0:
            at = (at // 2048 + 1) * 2048
            continue
        rec = data[at:at + length]
        ident = rec[33:33 + rec[32]].decode('ascii', 'replace').split(';')[0]
        if ident == name:
            return struct.unpack_from('<I', rec, 2)[0], struct.unpack_from('<I', rec, 10)[0]
        at += length
    sys.exit('make_examples: %s not on the disc' % name)


def fill(template, values):
    for k, v in values.items():
        template = template.replace('@%s@' % k, v)
    if '@' in template:
        sys.exit('make_examples: unfilled placeholder in a manifest')
    return template


def disc_rebuild(src, out, disc, level, lba, tmpl):
    """The rebuilt disc: LEVEL1.DAT with two more gems on its last floor row,
    its sectors rebuilt with their EDC and ECC; the package carries the
    delta from the stock image to it."""
    patch_tool, xdelta3 = sys.argv[5:7]
    rows = level.split(b'\n')
    for i in range(len(rows) - 1, -1, -1):
        if rows[i].startswith(b'#..............#'):
            rows[i] = b'#....G....G....#' + rows[i][16:]
            break
    else:
        sys.exit('make_examples: no open floor row in LEVEL1.DAT')
    rebuilt_level = b'\n'.join(rows)
    if len(rebuilt_level) != len(level):
        sys.exit('make_examples: rebuilt level does not fit in place')
    sha = lambda b: hashlib.sha256(b).hexdigest()
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, 'rebuilt.bin')
        data = os.path.join(tmp, 'LEVEL1.DAT')
        delta = os.path.join(tmp, 'demo.vcdiff')
        with open(image, 'wb') as f:
            f.write(disc)
        with open(data, 'wb') as f:
            f.write(rebuilt_level)
        subprocess.run([patch_tool, image, str(lba), data], check=True)
        subprocess.run([xdelta3, '-e', '-9', '-f', '-s', sys.argv[3], image, delta], check=True)
        rebuilt = open(image, 'rb').read()
        payload = open(delta, 'rb').read()
    write_zip(os.path.join(out, 'demo.disc-rebuild.zip'), [
        ('manifest.toml', fill(tmpl('disc-rebuild'), {
            'DISC_SHA256': sha(disc), 'PATCH_SHA256': sha(payload), 'OUTPUT_SIZE': str(len(rebuilt)),
            'OUTPUT_SHA256': sha(rebuilt)})),
        ('demo.vcdiff', payload),
        ('LEVEL1.DAT', rebuilt_level)])


def write_zip(path, files):
    tmp = path + '.tmp'
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    os.replace(tmp, path)


def texture_swap(out, pack, tmpl):
    """The demo's hashed texture pack as the package's own "textures"
    folder, in file-name order so the archive is the same each build."""
    files = [('manifest.toml', tmpl('texture-swap'))]
    for root, dirs, names in os.walk(pack):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, pack).replace(os.sep, '/')
            files.append(('textures/' + rel, open(path, 'rb').read()))
    if not any(n.startswith('textures/replacements/') for n, _ in files):
        sys.exit('make_examples: no replacements in the texture pack ' + pack)
    write_zip(os.path.join(out, 'demo.texture-swap.zip'), files)


def main():
    args = sys.argv[1:]
    pack = None
    if '--texture-pack' in args:
        at = args.index('--texture-pack')
        pack = args[at + 1]
        del args[at:at + 2]
    sys.argv[1:] = args
    src, exe_path, disc_path, out = sys.argv[1:5]
    tools = sys.argv[5:7]
    exe = open(exe_path, 'rb').read()
    disc = open(disc_path, 'rb').read()
    os.makedirs(out, exist_ok=True)
    sha = lambda b: hashlib.sha256(b).hexdigest()
    tmpl = lambda name: open(os.path.join(src, name, 'manifest.toml.in')).read()

    line = b'STICK/ARROWS MOVE  L1/R1 TURN'
    at = find_text(exe, line)
    write_zip(os.path.join(out, 'demo.turn-labels.zip'), [('manifest.toml', fill(tmpl('turn-labels'), {
        'TEXT_ADDRESS': '0x%08X' % exe_address(exe, at), 'TEXT_HEX': line.hex(),
        'DIGIT1': str(line.index(b'1')), 'DIGIT2': str(line.rindex(b'1'))}))])

    lba, size = find_file(disc, 'LEVEL1.DAT')
    original = b''.join(user_sector(disc, lba + i) for i in range((size + 2047) // 2048))[:size]
    rows = original.split(b'\n')
    remixed = []
    for r in rows:
        # Two more gems on each of two floor rows: the count shown grows by four.
        if r.startswith(b'#......#') and remixed.count(None) < 2:
            r = r[:2] + b'G' + r[3:9] + b'G' + r[10:]
            remixed.append(None)
        remixed.append(r)
    payload = b'\n'.join(x for x in remixed if x is not None)
    if len(payload) != size or payload == original:
        sys.exit('make_examples: remixed level does not fit in place')
    write_zip(os.path.join(out, 'demo.level-remix.zip'), [
        ('manifest.toml', fill(tmpl('level-remix'), {
            'DISC_SHA256': sha(disc), 'LEVEL_OFFSET': str(lba * 2048), 'PAYLOAD_SHA256': sha(payload),
            'ORIGINAL_SHA256': sha(original)})),
        ('LEVEL1.DAT', payload)])

    if len(tools) == 2:
        disc_rebuild(src, out, disc, original, lba, tmpl)

    if pack:
        texture_swap(out, pack, tmpl)

    hud = find_lui_ori(exe, 0x0080, 0xC0FF)
    write_zip(os.path.join(out, 'demo.gem-hunt.zip'), [('manifest.toml', fill(tmpl('gem-hunt'), {
        'HUD_ADDRESS': '0x%08X' % exe_address(exe, hud), 'HUD_HEX': exe[hud:hud + 8].hex()}))])


if __name__ == '__main__':
    main()
