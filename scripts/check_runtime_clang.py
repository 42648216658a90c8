#!/usr/bin/env python3
"""Compiles with Debian's clang, syntax only, every source the fuzz targets link (the runtime, the
application's libraries the app-reading targets link, the targets themselves), the single-instance
library and the benchmarks, with the include paths and definitions the build gives it (from the
build folder's compile_commands.json): a library's unity batches as the build compiles them. The
fuzz build compiles these sources with clang; code that gcc takes and clang refuses would otherwise
show only there. The sanitized test build does not build the benchmarks, so this is where a
benchmark that no longer compiles shows.

    scripts/check_runtime_clang.py <build folder> [jobs]

What the fuzz targets link is read from the build itself (ninja's inputs of the replay program
`tavrix_fuzz`, which links every target), so a library a target starts to link is checked without
a change here. The standard, JSON and Qt headers the build precompiles for gcc are precompiled once
per set of flags for clang (in <build folder>/clang-syntax) and used by every source with those
flags. Prints clang's diagnostics and exits 1 when any source fails to compile; warnings do not
fail the check."""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

CLANG = "clang++"
CHECKED_FOLDERS = ("src/runtime/", "src/single_instance/", "bench/")
FUZZ_REPLAY_TARGET = "tavrix_fuzz"
# The definition each fuzz target's source gets alone (its entry point's name in the replay
# program): kept out of the flags that share a precompiled header.
PER_SOURCE_DEFINITIONS = ("-DLLVMFuzzerTestOneInput=",)


def flags_of(command, source):
    """The command's flags that decide what the source means (shared ones, then the source's own
    definitions), and its gcc prefix header."""
    args = shlex.split(command)[1:]
    kept, own, prefix = [], [], None
    skip_next = False
    for index, arg in enumerate(args):
        if skip_next:
            skip_next = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
        elif arg == "-include":
            prefix = args[index + 1]
            skip_next = True
        elif arg in ("-c", source) or arg in ("-MD", "-MMD", "-Winvalid-pch") or arg.startswith("-g"):
            continue
        elif arg.startswith(("-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer")):
            continue
        elif arg.startswith(PER_SOURCE_DEFINITIONS):
            own.append(arg)
        else:
            kept.append(arg)
    return kept, own, prefix


def fuzz_linked_sources(build):
    """Every file the fuzz replay program is built from, directly or through a library it links."""
    status, output = run(["ninja", "-C", build, "-t", "inputs", FUZZ_REPLAY_TARGET], build)
    if status != 0:
        print(output, end="")
        sys.exit("check_runtime_clang: the build in %s has no target %s" % (build, FUZZ_REPLAY_TARGET))
    return {os.path.normpath(os.path.join(build, line)) for line in output.splitlines() if line}


def group_order(item):
    """Groups in a stable order; a group without a prefix header sorts before one with."""
    (flags, prefix, directory), _ = item
    return flags, prefix or "", directory


def run(arguments, directory):
    result = subprocess.run(arguments, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check_runtime_clang.py <build folder> [jobs]")
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else (os.cpu_count() or 2)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)

    linked = fuzz_linked_sources(build)

    # Sources grouped by their flags; each group with a prefix header gets one clang PCH.
    groups = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(source, source_root)
        # A unity batch (build/<preset>/<folder>/CMakeFiles/<target>.dir/Unity/unity_N_cxx.cxx)
        # counts as a source of the folder whose target it belongs to.
        batch = "/Unity/" in source and source.endswith(".cxx")
        if batch:
            relative = os.path.relpath(source, build)
        in_folder = relative.startswith(CHECKED_FOLDERS) and (batch or source.endswith(".cpp"))
        if not in_folder and source not in linked:
            continue
        flags, own, prefix = flags_of(entry["command"], entry["file"])
        groups.setdefault((tuple(flags), prefix, entry["directory"]), []).append((source, tuple(own)))
    if not groups:
        sys.exit("check_runtime_clang: no runtime sources in " + os.path.join(build, "compile_commands.json"))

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
            runs = {pool.submit(run, [*base, *own, source], directory): source for source, own in sorted(sources)}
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
    print("check_runtime_clang: %d sources compile with clang" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
