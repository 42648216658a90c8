#!/usr/bin/env python3
"""Checks that the fuzz programs of the fuzz tree hold only the code their targets reach.

    scripts/fuzz_link_check.py <fuzz build folder> <target>...

libFuzzer walks every coverage counter a program holds after each input, whether the target can
reach its code or not: linked against the whole instrumented runtime, a program walked some
650,000 counters per input and ran a trivial target 81 times slower than that target alone. So,
once the programs are built (`./dev test`, beside the fuzz build of its clang check):

- Each target's program, run once (-runs=0), loads one module, itself, and libFuzzer counts in it
  at most a quarter of the whole runtime's counters. Printed: the smallest, median and largest
  count, and the runtime's own (its archive's counter sections, each function counted once).
  The largest target reads through a tenth of the runtime; a program holding a quarter holds
  code its target never reaches (or a library shared whole), and walking it costs it more per
  input than most targets spend.
- The trivial target (tests/fuzz/TrivialFuzzProgram.cpp) linked as the runtime's targets are
  makes at least half the executions per CPU-second of the same target alone. Both run at the
  same time for the same seconds, twice, each starting first once, so that what load there is
  hits both; each one's rate is its executions over the CPU time it got, so a machine that gives
  one of them less time does not change the verdict.

Prints one line per part, with what it measured; exits 1 when a part fails.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

LOADED = re.compile(r'Loaded (\d+) modules?\s+\((\d+) inline 8-bit counters\)')
EXECUTED = re.compile(r'stat::number_of_executed_units: (\d+)')
SECTION = re.compile(r'^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)')
GROUP = re.compile(r"^(COMDAT )?group section \[\s*\d+\] `[^']*' \[(.*)\] contains")
MEMBER = re.compile(r'^\s+\[\s*(\d+)\]\s+(\S+)')

SECONDS = 3
ROUNDS = 2
# Rounds go on, up to this many, while the program alone has had less CPU time than this.
MAX_ROUNDS = 10
MIN_CPU_SECONDS = 1.0


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def runtime_counters(build):
    """The coverage counters of the whole runtime: its archive's counter sections, those of an
    inline function counted once however many of the archive's modules hold a copy."""
    build = os.path.abspath(build)
    archive = os.path.join(build, 'src/runtime/libtavrix_runtime.a')
    # A thin archive: it names its modules (relative to the folder ar runs in).
    members = run(['ar', 't', archive], cwd=build).split()
    seen = set()
    total = 0
    for member in members:
        path = os.path.join(build, member)
        sizes = {}
        for line in run(['readelf', '-S', '-W', path]).splitlines():
            match = SECTION.match(line)
            if match and match.group(2) == '__sancov_cntrs':
                sizes[match.group(1)] = int(match.group(3), 16)
        grouped = {}
        signature = None
        for line in run(['readelf', '-g', '-W', path]).splitlines():
            match = GROUP.match(line)
            if match:
                # The linker keeps one of the COMDAT groups of a name (an inline function's copies).
                signature = match.group(2) if match.group(1) else None
                continue
            match = MEMBER.match(line)
            if match and signature is not None and match.group(1) in sizes:
                grouped[match.group(1)] = signature
        for index, size in sizes.items():
            key = grouped.get(index, (member, index))
            if key not in seen:
                seen.add(key)
                total += size
    return total


def loaded(program, scratch):
    """The modules and counters libFuzzer reports for the program at its start."""
    env = dict(os.environ, TAVRIX_FUZZ_SCRATCH=scratch, ASAN_OPTIONS='detect_leaks=0')
    # It runs the empty input once; what a target breaking on it would write stays in the scratch.
    result = subprocess.run([program, '-runs=0', f'-artifact_prefix={scratch}/'], capture_output=True,
                            text=True, env=env)
    match = LOADED.search(result.stderr)
    if not match:
        return None
    return int(match.group(1)), int(match.group(2))


def start(program, log):
    return subprocess.Popen([program, f'-max_total_time={SECONDS}', '-print_final_stats=1', '-seed=1',
                             '-max_len=64'], stdout=subprocess.DEVNULL, stderr=log)


def rates(alone, linked):
    """Executions and CPU seconds of each program over the rounds, both run at the same time."""
    totals = {alone: [0, 0.0, 0], linked: [0, 0.0, 0]}
    rounds = 0
    while rounds < ROUNDS or (totals[alone][1] < MIN_CPU_SECONDS and rounds < MAX_ROUNDS):
        order = (alone, linked) if rounds % 2 == 0 else (linked, alone)
        logs = {program: tempfile.TemporaryFile(mode='w+') for program in order}
        processes = {program: start(program, logs[program]) for program in order}
        for program, process in processes.items():
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            logs[program].seek(0)
            text = logs[program].read()
            logs[program].close()
            match = EXECUTED.search(text)
            if process.returncode != 0 or not match:
                sys.exit(f'dev: {os.path.basename(program)} failed (exit {process.returncode}):\n{text}')
            totals[program][0] += int(match.group(1))
            totals[program][1] += usage.ru_utime + usage.ru_stime
        rounds += 1
    for program in totals:
        totals[program][2] = rounds * SECONDS
    return totals[alone], totals[linked]


def main():
    build = sys.argv[1]
    targets = sys.argv[2:]
    programs = os.path.join(build, 'tests/fuzz')
    failed = False

    whole = runtime_counters(build)
    bound = whole // 4
    with tempfile.TemporaryDirectory(prefix='tavrix-fuzz-link-check.') as scratch:
        with ThreadPoolExecutor(max_workers=max(1, min(4, os.cpu_count() or 1))) as pool:
            counts = dict(zip(targets, pool.map(
                lambda name: loaded(os.path.join(programs, f'tavrix_fuzz_{name}'), scratch), targets)))
    wrong = [(name, count) for name, count in counts.items()
             if count is None or count[0] != 1 or count[1] > bound]
    held = sorted(count[1] for count in counts.values() if count is not None)
    if wrong or not held:
        failed = True
        print(f'dev: fuzz programs that hold more than their own code (more than one module, or more '
              f'than {bound:,} counters, a quarter of the runtime\'s {whole:,}):')
        for name, count in wrong:
            told = 'no "Loaded ... modules" line' if count is None else f'{count[0]} modules, {count[1]:,} counters'
            print(f'dev:     {name}: {told}')
    else:
        largest = max(counts, key=lambda name: counts[name][1])
        print(f'dev: the {len(held)} fuzz programs each load one module holding {held[0]:,} to {held[-1]:,} '
              f'coverage counters (median {int(statistics.median(held)):,}; largest {largest}), at most a '
              f'quarter ({bound:,}) of the whole runtime\'s {whole:,}')

    alone = os.path.join(programs, 'tavrix_fuzz_trivial_alone')
    linked = os.path.join(programs, 'tavrix_fuzz_trivial_linked')
    with tempfile.TemporaryDirectory(prefix='tavrix-fuzz-link-check.') as scratch:
        linked_count = loaded(linked, scratch)
        alone_count = loaded(alone, scratch)
    (alone_runs, alone_cpu, wall), (linked_runs, linked_cpu, _) = rates(alone, linked)
    alone_rate = alone_runs / max(alone_cpu, 1e-6)
    linked_rate = linked_runs / max(linked_cpu, 1e-6)
    ratio = linked_rate / max(alone_rate, 1e-6)
    told = (f'linked ({f"{linked_count[1]:,}" if linked_count else "?"} counters) {linked_runs:,} runs in '
            f'{linked_cpu:.2f} CPU-s ({linked_rate:,.0f}/s), alone ({f"{alone_count[1]:,}" if alone_count else "?"} '
            f'counters) {alone_runs:,} in {alone_cpu:.2f} CPU-s ({alone_rate:,.0f}/s), side by side over the '
            f'same {wall} s')
    if ratio >= 0.5:
        print(f'dev: the trivial fuzz program linked as the targets are keeps {ratio * 100:.0f} % of its speed alone '
              f'(at least 50 %): {told}')
    else:
        failed = True
        print(f'dev: the trivial fuzz program linked as the targets are runs at {ratio * 100:.0f} % of its speed alone, '
              f'less than half: {told}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
