#!/usr/bin/env python3
"""Compile cost of generated code, with the flags the build gives it.

  bench/compile_bench.py [--build DIR] [--insns N] [--jobs J] [--flags "..."]

1. The bundled demo (game and level overlays) and the BIOS, generated as the
   build generates them, each unit compiled with the build's own command:
   CPU seconds (user + system of the compilers) per thousand guest
   instructions. Goal: 3 s (a tenth of the 30 s of one -O2 -g file).
2. A synthetic guest program of N instructions (default 250,000;
   content/bench/synth_guest.py writes its C, the guest cross compiler builds
   it as the build builds guest programs): the wall time to generate its code
   and compile every unit into a library with J jobs (default: every core).

The header the generated units share is precompiled once per build: it is
built here once, with the units' command, and its CPU time is counted once
in the totals. Each report lists the units that cost the most.

Needs a configured and built folder (scripts/build build). --flags replaces
the generated code's compile options (e.g. "-O2 -g") to compare.
"""
import argparse
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ninja_command(build, pattern):
    """The COMMAND of the build.ninja edge whose command matches pattern."""
    text = open(os.path.join(build, "build.ninja")).read()
    for m in re.finditer(r"^  COMMAND = (.*)$", text, re.M):
        if re.search(pattern, m.group(1)):
            cmd = m.group(1)
            return cmd.split(" && ", 1)[1] if cmd.startswith("cd ") else cmd
    sys.exit("compile_bench: no build step matches %r in %s/build.ninja (build the folder first)" % (pattern, build))


def unit_compile_command(build, flags):
    """The compile command of a generated unit, as a template of {src} and {obj}."""
    for e in json.load(open(os.path.join(build, "compile_commands.json"))):
        if re.search(r"generated/guest/demo_1\.cpp$", e["file"]):
            argv = shlex.split(e["command"])
            break
    else:
        sys.exit("compile_bench: the build has no generated demo units")
    argv = [a for a in argv if not a.endswith("ccache")]
    out, i = [], 0
    while i < len(argv):
        if argv[i] in ("-o", "-c"):
            i += 2
            continue
        out.append(argv[i])
        i += 1
    if flags:
        out += shlex.split(flags)
    return out


def precompile_header(cmd, work):
    """Builds the units' shared precompiled header in work with their own command.

    Returns (command that uses it, CPU seconds of building it); the command is
    unchanged (and the time 0) when the build does not precompile it."""
    if "-include" not in cmd:
        return cmd, 0.0
    i = cmd.index("-include")
    header = cmd[i + 1]
    if not os.path.exists(header + ".gch"):
        return cmd, 0.0
    local = os.path.join(work, "gen_pch.hxx")
    with open(header) as src, open(local, "w") as dst:
        dst.write(src.read())
    out = cmd[:i] + cmd[i + 2:]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(out + ["-x", "c++-header", local, "-o", local + ".gch"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode:
        sys.exit("compile_bench: precompiling %s failed:\n%s" % (header, r.stderr[-4000:]))
    return out[:i] + ["-include", local] + out[i:], (after.ru_utime - before.ru_utime) + (
        after.ru_stime - before.ru_stime)


def compile_all(cmd, sources, jobs):
    """Compiles every source; returns (wall seconds, CPU seconds of the compilers, CPU seconds per source)."""
    t0 = time.monotonic()

    def one(src):
        # Each compile's own CPU time: wait4 on the one child, so that
        # compiles running beside it in other threads are not counted in it.
        p = subprocess.Popen(cmd + ["-c", src, "-o", src + ".o"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        p.stderr.close()
        if p.returncode:
            sys.exit("compile_bench: compiling %s failed:\n%s" % (src, err[-4000:]))
        if "invalid-pch" in err or "precompiled header" in err:
            sys.exit("compile_bench: the compiler did not use the precompiled header for %s:\n%s" % (src, err[-4000:]))
        return usage.ru_utime + usage.ru_stime

    with ThreadPoolExecutor(max_workers=jobs) as ex:
        per = list(ex.map(one, sources))
    wall = time.monotonic() - t0
    return wall, sum(per), dict(zip(sources, per))


def print_costliest(per, sizes, count=3):
    """The units that cost the most, with their size: where a split or a flag would pay."""
    for src, cpu in sorted(per.items(), key=lambda kv: -kv[1])[:count]:
        print("      %-14s %7.1f s CPU, %4d KiB of C++, %5.1f ms per KiB" % (
            os.path.basename(src), cpu, sizes[src] // 1024, 1000 * cpu / max(1, sizes[src] / 1024)))


def generate(cmd, out, units, unit_bytes):
    """Runs a generator command with its output in out; returns its report."""
    argv = shlex.split(cmd)
    if "--out" in argv:
        i = argv.index("--out")
        del argv[i:i + 2]
    for opt in ("--units", "--unit-bytes"):
        if opt in argv:
            i = argv.index(opt)
            del argv[i:i + 2]
    argv += ["--out", out, "--units", str(units), "--unit-bytes", str(unit_bytes), "--report"]
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode:
        sys.exit("compile_bench: %s failed:\n%s" % (argv[0], r.stderr))
    m = re.search(r"(\d+) functions, (\d+) instructions, (\d+) bytes.*?; (\d+) unit", r.stdout)
    return {"functions": int(m.group(1)), "instructions": int(m.group(2)), "bytes": int(m.group(3)),
            "needed": int(m.group(4))}


def sources_of(out, units):
    base = out[:-4]
    return [out] + ["%s_%d.cpp" % (base, i) for i in range(1, units + 1)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--insns", type=int, default=250000, help="size of the synthetic program; 0 skips it")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--flags", default="")
    ap.add_argument("--unit-bytes", type=int, default=196608)
    ap.add_argument("--synthetic-only", action="store_true", help="skip the demo and the BIOS")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cxx = unit_compile_command(build, args.flags)
    print("generated code compiled with: %s" % " ".join(a for a in cxx[1:] if a.startswith(("-O", "-g", "-f"))))
    work = tempfile.mkdtemp(prefix="qv_compile_bench_")
    cxx, pch_cpu = precompile_header(cxx, work)
    if pch_cpu:
        print("shared header precompiled once: %.1f s CPU" % pch_cpu)

    # 1. The demo and the BIOS, as the build generates them.
    total_cpu, total_insns = pch_cpu, 0
    for name, pattern in (("demo", r"qv-recomp .*--stem demo "), ("bios", r"qv-recomp --bios .*--stem bios ")):
        if args.synthetic_only:
            break
        cmd = ninja_command(build, pattern)
        out = os.path.join(work, name + ".cpp")
        rep = generate(cmd, out, 1, args.unit_bytes)
        units = max(1, rep["needed"])
        rep = generate(cmd, out, units, args.unit_bytes)
        srcs = sources_of(out, units)
        wall, cpu, per = compile_all(cxx, srcs, args.jobs)
        total_cpu += cpu
        total_insns += rep["instructions"]
        print("%-5s %6d instructions, %5d functions, %2d units: %7.1f s CPU, %5.2f s per 1000 instructions, "
              "%6.1f s wall with %d jobs" % (name, rep["instructions"], rep["functions"], units + 1, cpu,
                                            1000 * cpu / rep["instructions"], wall, args.jobs))
        print_costliest(per, {s: os.path.getsize(s) for s in srcs})
    if total_insns:
        print("demo and BIOS: %.2f s CPU per 1000 guest instructions (goal: 3.00)" % (1000 * total_cpu / total_insns))

    # 2. The synthetic program: guest build (not timed), then generate and compile.
    if args.insns <= 0:
        subprocess.run(["rm", "-rf", work])
        return
    cc = ninja_command(build, r"mipsel-linux-gnu-gcc .*exec_guest_work\.c ")
    ld = ninja_command(build, r"mipsel-linux-gnu-gcc .*-o \S*exec_guest_work\.elf ")
    src, obj, elf = (os.path.join(work, "synth" + e) for e in (".c", ".o", ".elf"))
    subprocess.run([sys.executable, os.path.join(ROOT, "content", "bench", "synth_guest.py"), "--insns",
                    str(args.insns), "--out", src], check=True)
    cc_argv, skip = [], False
    for a in shlex.split(cc.split(" && ")[0]):
        if skip:
            skip = False
        elif a in ("-MF", "-MT"):
            skip = True
        elif a != "-MD":
            cc_argv.append(a)
    cc_argv[cc_argv.index("-c") + 1] = src
    cc_argv[cc_argv.index("-o") + 1] = obj
    subprocess.run(cc_argv, check=True)
    ld_argv = shlex.split(ld.split(" && ")[0])
    ld_argv = [a for a in ld_argv if not a.endswith(".o") and not a.endswith(".a") and not a.startswith("-Wl,-Map")]
    ld_argv[ld_argv.index("-o") + 1] = elf
    ld_argv.insert(ld_argv.index("-o"), obj)
    subprocess.run(ld_argv, check=True)
    recomp = os.path.join(build, "tools", "recomp", "qv-recomp")
    gen_cmd = shlex.join([recomp, "--elf", elf, "--stem", "synth"])
    out = os.path.join(work, "synth.cpp")
    units = generate(gen_cmd, out, 1, args.unit_bytes)["needed"]
    t0 = time.monotonic()
    rep = generate(gen_cmd, out, units, args.unit_bytes)
    gen_wall = time.monotonic() - t0
    srcs = sources_of(out, units)
    wall, cpu, per = compile_all(cxx, srcs, args.jobs)
    objs = [s + ".o" for s in srcs]
    t1 = time.monotonic()
    subprocess.run(["ar", "rcs", os.path.join(work, "libsynth.a")] + objs, check=True)
    ar_wall = time.monotonic() - t1
    print("synthetic program: %d instructions, %d functions, %d units" % (rep["instructions"], rep["functions"],
                                                                         units + 1))
    print("  generate %.1f s + compile %.1f s + archive %.1f s = %.1f s wall with %d jobs; %.1f s CPU, "
          "%.2f s per 1000 instructions" % (gen_wall, wall, ar_wall, gen_wall + wall + ar_wall, args.jobs, cpu,
                                            1000 * cpu / rep["instructions"]))
    print_costliest(per, {s: os.path.getsize(s) for s in srcs})
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
