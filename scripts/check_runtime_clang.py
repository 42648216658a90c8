#!/usr/bin/env python3
"""Compiles with Debian's clang, syntax only, exactly what `./dev fuzz` compiles: the fuzz tree
(build/fuzz, the `fuzz` preset) is configured here, without building, and every source its
libFuzzer programs are built from (the targets, the runtime's and the application libraries' unity
batches as that tree makes them) is compiled with that tree's own include paths and definitions,
read from its compile_commands.json. The benchmarks, which no sanitized build compiles, are
compiled with the flags the given test build gives them (and the single-instance library, when no
fuzz program links it). Code that gcc takes and clang refuses, a batch whose sources clash only in
the fuzz tree's batches, or a target that includes what its own program's include path does not
reach, fails here and so fails `./dev test`.

    scripts/check_runtime_clang.py <test build folder> [jobs]

The configure step writes the unity batches and the precompiled-header lists and takes seconds;
the application's generated sources (its moc and rcc output) are made by their generators alone,
nothing is compiled for them. The standard, JSON and Qt headers the builds precompile are
precompiled once per set of flags (in <folder>/clang-syntax) and used by every source with those
flags. Prints clang's diagnostics and exits 1 when any source fails to compile; warnings do not
fail the check."""

import concurrent.futures
import glob
import json
import os
import re
import shlex
import subprocess
import sys

CLANG = "clang++"
FUZZ_PRESET = "fuzz"
# What the test build's database adds: the sources no fuzz program is built from that no sanitized
# build compiles either.
TEST_BUILD_FOLDERS = ("src/single_instance/", "bench/")
# The source CMake compiles a target's precompiled header from.
PCH_STEP_SOURCE = "/cmake_pch.hxx.cxx"


def flags_of(command, source):
    """The command's flags that decide what the source means, and its prefix header (gcc's
    -include, or clang's -Xclang -include)."""
    args = shlex.split(command)[1:]
    kept, prefix = [], None
    index = 0
    while index < len(args):
        arg = args[index]
        index += 1
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            index += 1
        elif arg == "-include":
            prefix = args[index]
            index += 1
        elif arg == "-Xclang" and args[index : index + 1] in (["-include-pch"], ["-include"]):
            # -Xclang -include-pch -Xclang <pch>: the build's own PCH, made here again for the
            # check; -Xclang -include -Xclang <header>: the header it was made from.
            if args[index] == "-include":
                prefix = args[index + 2]
            index += 3
        elif arg in ("-c", source) or arg in ("-MD", "-MMD", "-Winvalid-pch") or arg.startswith("-g"):
            continue
        elif arg.startswith(("-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer")):
            continue
        else:
            kept.append(arg)
    return kept, prefix


def run(arguments, directory):
    result = subprocess.run(arguments, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def entry_source(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def load_database(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        return json.load(database)


def configure_fuzz_tree(source_root):
    """Configures the fuzz tree from its preset; returns its folder."""
    status, output = run(["cmake", "--preset", FUZZ_PRESET], source_root)
    if status != 0:
        print(output, end="")
        sys.exit("check_runtime_clang: the %s preset does not configure" % FUZZ_PRESET)
    return os.path.join(source_root, "build", FUZZ_PRESET)


def fuzz_sources(source_root, fuzz):
    """The fuzz tree's compile entries of every source its libFuzzer programs are built from,
    directly or through a library they link; the programs are those of tests/fuzz/*Fuzz.cpp."""
    names = sorted(os.path.basename(path)[: -len("Fuzz.cpp")] for path in glob.glob(os.path.join(source_root, "tests/fuzz/*Fuzz.cpp")))
    targets = ["tavrix_fuzz_" + name for name in names]
    status, output = run(["ninja", "-t", "targets", "all"], fuzz)
    known = set(re.findall(r"^(tavrix_fuzz_\w+): phony$", output, re.M))
    missing = [target for target in targets if target not in known]
    if status != 0 or not targets or missing:
        print(output if status != 0 else "", end="")
        sys.exit("check_runtime_clang: the fuzz tree has no program " + " ".join(missing or ["at all"]))
    status, output = run(["ninja", "-t", "inputs", *targets], fuzz)
    if status != 0:
        print(output, end="")
        sys.exit("check_runtime_clang: ninja cannot list the fuzz programs' inputs")
    inputs = {os.path.normpath(os.path.join(fuzz, line)) for line in output.splitlines() if line}
    # A target's precompiled header is made here for clang again (below): its own step is left out.
    entries = [
        entry
        for entry in load_database(fuzz)
        if entry_source(entry) in inputs and not entry_source(entry).endswith(PCH_STEP_SOURCE)
    ]
    # Sources the build generates before it compiles them (the application's moc and rcc output):
    # made by their generators' own commands alone, not by ninja, which would first build every
    # library the generating target links.
    generated = sorted({os.path.relpath(entry_source(entry), fuzz) for entry in entries if not os.path.exists(entry_source(entry))})
    for path in generated:
        status, output = run(["ninja", "-t", "commands", "-s", path], fuzz)
        for command in output.splitlines() if status == 0 else []:
            status, output = run(["/bin/sh", "-c", command], fuzz)
            if status != 0:
                break
        if status != 0 or not os.path.exists(os.path.join(fuzz, path)):
            print(output, end="")
            sys.exit("check_runtime_clang: the fuzz tree cannot generate " + path)
    return entries, len(targets)


def test_build_sources(source_root, build, checked):
    """The test build's compile entries of the sources no sanitized build compiles, but for those
    the fuzz tree compiles (checked)."""
    chosen = []
    for entry in load_database(build):
        relative = os.path.relpath(entry_source(entry), source_root)
        if relative.startswith(TEST_BUILD_FOLDERS) and relative.endswith(".cpp") and entry_source(entry) not in checked:
            chosen.append(entry)
    return chosen


def group_order(item):
    """Groups in a stable order; a group without a prefix header sorts before one with."""
    (flags, prefix, directory), _ = item
    return flags, prefix or "", directory


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check_runtime_clang.py <test build folder> [jobs]")
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else (os.cpu_count() or 2)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    fuzz = configure_fuzz_tree(source_root)
    entries, programs = fuzz_sources(source_root, fuzz)
    entries += test_build_sources(source_root, build, {entry_source(entry) for entry in entries})

    # Sources grouped by their flags; each group with a prefix header gets one clang PCH.
    groups = {}
    for entry in entries:
        source = entry_source(entry)
        flags, prefix = flags_of(entry["command"], entry["file"])
        groups.setdefault((tuple(flags), prefix, entry["directory"]), set()).add(source)
    if not groups:
        sys.exit("check_runtime_clang: no sources to check")

    scratch = os.path.join(build, "clang-syntax")
    os.makedirs(scratch, exist_ok=True)
    failures = 0
    checked = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for number, ((flags, prefix, directory), sources) in enumerate(sorted(groups.items(), key=group_order)):
            base = [CLANG, *flags, "-fsyntax-only"]
            if prefix:
                pch = os.path.join(scratch, "group-%d.pch" % number)
                status, output = run([CLANG, *flags, "-x", "c++-header", prefix, "-o", pch], directory)
                if status != 0:
                    print(output, end="")
                    sys.exit("check_runtime_clang: clang cannot precompile " + prefix)
                base += ["-include-pch", pch]
            runs = {pool.submit(run, [*base, source], directory): source for source in sorted(sources)}
            for done in concurrent.futures.as_completed(runs):
                status, output = done.result()
                checked += 1
                if output:
                    print(output, end="")
                if status != 0:
                    failures += 1
                    print("check_runtime_clang: clang refuses " + os.path.relpath(runs[done], source_root))
    if failures:
        print("check_runtime_clang: %d of %d sources do not compile with clang" % (failures, checked))
        return 1
    print("check_runtime_clang: %d sources compile with clang (those of %d fuzz programs as build/%s makes them, "
          "and the benchmarks)" % (checked, programs, FUZZ_PRESET))
    return 0


if __name__ == "__main__":
    sys.exit(main())
