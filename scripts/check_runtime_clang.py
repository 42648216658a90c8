#!/usr/bin/env python3
"""Compiles with Debian's clang, syntax only, what no build of `./dev test` compiles: the
benchmarks, with the flags the given test build gives them (its compile_commands.json), which
its sanitized build leaves out (`./dev bench` builds them optimised with gcc). Code that gcc
takes and clang refuses fails here and so fails `./dev test`. (The fuzz programs are not checked
here: `./dev test` builds and links them in the fuzz tree, as `./dev fuzz` does.)

    scripts/check_runtime_clang.py <test build folder> [jobs]

The standard, JSON and Qt headers the build precompiles are precompiled once per set of flags (in
<folder>/clang-syntax) and used by every source with those flags; a source alone with its flags
reads its prefix header itself, never a precompiled header that another build left beside it.
Prints clang's diagnostics and exits 1 when any source fails to compile; warnings do not fail the
check."""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time

CLANG = "clang++"
# The sources of the test build's database that its sanitized build does not compile.
TEST_BUILD_FOLDERS = ("bench/",)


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


def test_build_sources(source_root, build):
    """The test build's compile entries of the sources its sanitized build does not compile."""
    chosen = []
    for entry in load_database(build):
        relative = os.path.relpath(entry_source(entry), source_root)
        if relative.startswith(TEST_BUILD_FOLDERS) and relative.endswith(".cpp"):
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
    parse the same headers for one user), given to the compiler proper: the driver's -include
    would take a PCH lying beside the header instead, such as one another build made with other
    flags. Returns the PCH steps and, by group, the sources that wait for them (those of groups
    without a PCH are ready at once)."""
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
            base += ["-Xclang", "-include", "-Xclang", prefix]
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

    entries = test_build_sources(source_root, build)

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
    print("check_runtime_clang: the %d benchmark sources compile with clang" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
