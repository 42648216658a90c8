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
import time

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


# A translation unit's cost before its own code: the headers every source parses (or reads from a
# precompiled header), in bytes of source, for the estimate below.
UNIT_BASE_BYTES = 40000
# The measured seconds of every compile of the last run, by command: a later run orders by them.
TIMES_FILE = "times.json"
# The sources a generated source includes by absolute path (a unity batch, the replay program's
# target batches, moc's collection): its cost is theirs.
ABSOLUTE_INCLUDE = re.compile(r'^#include\s*"(/[^"]+)"', re.M)


def estimated_cost(source):
    """A compile's cost without a measurement: the bytes of the source and of the sources it
    includes by absolute path, and the headers every unit parses."""
    try:
        with open(source, encoding="utf-8", errors="replace") as text:
            contents = text.read()
    except OSError:
        return UNIT_BASE_BYTES
    size = len(contents)
    for included in ABSOLUTE_INCLUDE.findall(contents):
        try:
            size += os.path.getsize(included)
        except OSError:
            pass
    return UNIT_BASE_BYTES + size


def load_times(scratch):
    try:
        with open(os.path.join(scratch, TIMES_FILE), encoding="utf-8") as times:
            known = json.load(times)
        return known if isinstance(known, dict) else {}
    except (OSError, ValueError):
        return {}


def save_times(scratch, times):
    path = os.path.join(scratch, TIMES_FILE)
    with open(path + ".new", "w", encoding="utf-8") as out:
        json.dump(times, out, sort_keys=True)
    os.replace(path + ".new", path)


class Compile:
    """One clang run: a group's precompiled header, or one source."""

    def __init__(self, arguments, directory, source, group, key, header=False):
        self.header = header
        self.arguments = arguments
        self.directory = directory
        self.source = source
        self.group = group
        self.key = key
        self.cost = 0.0
        self.behind = 0.0


def plan(groups, scratch, known):
    """Every group's compiles. A group of more than one source with a prefix header gets its own
    clang PCH, made before its sources; a lone source reads its prefix header itself (a PCH would
    parse the same headers for one user). Returns the PCH steps and, by group, the sources that
    wait for them (those of groups without a PCH are ready at once)."""
    headers, waiting, ready = [], {}, []
    for number, ((flags, prefix, directory), sources) in enumerate(sorted(groups.items(), key=group_order)):
        base = [CLANG, *flags, "-fsyntax-only"]
        header = None
        if prefix and len(sources) > 1:
            pch = os.path.join(scratch, "group-%d.pch" % number)
            arguments = [CLANG, *flags, "-x", "c++-header", prefix, "-o", pch]
            header = Compile(arguments, directory, prefix, number, "\0".join(["pch", *flags, prefix]), header=True)
            base += ["-include-pch", pch]
        elif prefix:
            base += ["-include", prefix]
        units = []
        for source in sorted(sources):
            unit = Compile([*base, source], directory, source, number, "\0".join([*flags, prefix or "", source]))
            unit.cost = known.get(unit.key, estimated_cost(source) / BYTES_PER_SECOND)
            units.append(unit)
        if header:
            header.cost = known.get(header.key, estimated_cost(prefix) / BYTES_PER_SECOND)
            # A group's header goes first when the work behind it is largest.
            header.behind = sum(unit.cost for unit in units)
            headers.append(header)
            waiting[number] = units
        else:
            ready += units
    headers.sort(key=lambda header: -(header.cost + header.behind))
    return headers, waiting, ready


# The estimate's rate; only the order of the estimates matters, not their size.
BYTES_PER_SECOND = 20000.0


def check(groups, scratch, jobs, source_root):
    """Compiles every group on `jobs` workers, none idle while a compile can start: the precompiled
    headers first (the group with the most work behind its header first), each group's sources as
    soon as its header exists, the longest compile among those ready first, so that the run does
    not end on one long compile. Returns (failures, sources checked)."""
    known = load_times(scratch)
    headers, waiting, ready = plan(groups, scratch, known)
    measured = {}
    failures = checked = 0

    def timed(step):
        start = time.monotonic()
        status, output = run(step.arguments, step.directory)
        return status, output, time.monotonic() - start

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        running = {}
        while headers or ready or running:
            while len(running) < jobs and (headers or ready):
                if headers:
                    step = headers.pop(0)
                else:
                    ready.sort(key=lambda unit: unit.cost)
                    step = ready.pop()
                running[pool.submit(timed, step)] = step
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                step = running.pop(future)
                status, output, seconds = future.result()
                measured[step.key] = round(seconds, 2)
                if step.header:
                    if status != 0:
                        print(output, end="")
                        for other in running:
                            other.cancel()
                        sys.exit("check_runtime_clang: clang cannot precompile " + step.source)
                    ready += waiting.pop(step.group)
                    continue
                checked += 1
                if output:
                    print(output, end="")
                if status != 0:
                    failures += 1
                    print("check_runtime_clang: clang refuses " + os.path.relpath(step.source, source_root))
    save_times(scratch, measured)
    return failures, checked


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check_runtime_clang.py <test build folder> [jobs]")
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else (os.cpu_count() or 2)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    fuzz = configure_fuzz_tree(source_root)
    entries, programs = fuzz_sources(source_root, fuzz)
    entries += test_build_sources(source_root, build, {entry_source(entry) for entry in entries})

    # Sources grouped by their flags; a source given twice with the same flags is checked once.
    groups = {}
    for entry in entries:
        source = entry_source(entry)
        flags, prefix = flags_of(entry["command"], entry["file"])
        groups.setdefault((tuple(flags), prefix, entry["directory"]), set()).add(source)
    if not groups:
        sys.exit("check_runtime_clang: no sources to check")

    scratch = os.path.join(build, "clang-syntax")
    os.makedirs(scratch, exist_ok=True)
    failures, checked = check(groups, scratch, jobs, source_root)
    if failures:
        print("check_runtime_clang: %d of %d sources do not compile with clang" % (failures, checked))
        return 1
    print("check_runtime_clang: %d sources compile with clang (those of %d fuzz programs as build/%s makes them, "
          "and the benchmarks)" % (checked, programs, FUZZ_PRESET))
    return 0


if __name__ == "__main__":
    sys.exit(main())
