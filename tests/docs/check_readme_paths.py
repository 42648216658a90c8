#!/usr/bin/env python3
"""The README names only what exists: every path of the tree it names is there, every `./dev`
command is one `./dev` knows, every script it names is executable, every option of `Tavrix` it
names (after the program's name, or alone outside the command-line tool's section) is in the
program's --help, and every picture it shows is in the tree and small.

    check_readme_paths.py <source folder> <Tavrix program> [README]

Paths in the data root (the README's record and data sections name them) are told by their first
folder; the screenshot walk (scripts/screenshots) waits for the files it writes there. Paths with a
placeholder ("<version>", "*", "…"), absolute ones, and those under "~" or "$" are not the tree's.
Prints one line per fault and exits 1 when there is one.
"""
import json
import os
import re
import subprocess
import sys

# First folders of the data root that the README names.
DATA_ROOT_FOLDERS = {"studio", "task-execution-approvals", "sdk-runtime", "observations", "state", "updates"}
# Pictures stay small enough for a repository.
PICTURE_LIMIT = 300 * 1024


def dev_commands(source):
    with open(os.path.join(source, "dev"), encoding="utf-8") as handle:
        text = handle.read()
    body = text[text.index('case "$cmd" in') :]
    return set(re.findall(r"^  ([a-z]+)\)$", body, re.MULTILINE))


def presets(source):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as handle:
        return {preset["name"] for preset in json.load(handle)["configurePresets"]}


def spans(readme):
    # Code spans, and the indented code lines (each as one span).
    found = re.findall(r"`([^`\n]+)`", readme)
    found += [line.strip() for line in readme.splitlines() if line.startswith("    ") and line.strip()]
    return found


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit("usage: check_readme_paths.py <source folder> <Tavrix program> [README]")
    source, program = argv[1], argv[2]
    readme_path = argv[3] if len(argv) == 4 else os.path.join(source, "README.md")
    with open(readme_path, encoding="utf-8") as handle:
        readme = handle.read()
    faults = []
    commands = dev_commands(source)
    known_presets = presets(source)
    top = set(os.listdir(source))
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=False).stdout

    for span in spans(readme):
        words = span.split()
        for index, word in enumerate(words):
            if word == "./dev":
                command = words[index + 1] if index + 1 < len(words) else ""
                if command not in commands:
                    faults.append(f"`{span}`: ./dev has no command {command!r} (it has {', '.join(sorted(commands))})")
            if word == "Tavrix" and index == 0:
                for option in (w for w in words[1:] if w.startswith("--")):
                    if option not in help_text:
                        faults.append(f"`{span}`: Tavrix --help does not list {option}")
        command_like = " " in span
        if command_like:
            if span.startswith("#") or not span.startswith(("./", "scripts/", "docs/", "tests/", "src/", "bench/")):
                continue
            span = words[0]
        path = span.rstrip("/")
        if "/" not in span or path.startswith(("/", "~", "$", "http", "…")) or re.search(r"[<>*…]", path):
            continue
        first = path.split("/")[0]
        if first == "build":
            parts = path.split("/")
            if len(parts) > 1 and parts[1] not in known_presets:
                faults.append(f"`{span}`: no preset {parts[1]!r} builds into build/{parts[1]}")
            continue
        if first in DATA_ROOT_FOLDERS:
            continue
        if first not in top and first not in (".", ".."):
            faults.append(f"`{span}`: names {first!r}, which is neither in the tree nor a data root folder")
            continue
        full = os.path.join(source, path)
        if not os.path.exists(full):
            faults.append(f"`{span}`: {path} does not exist")
        elif (command_like or "." not in os.path.basename(path)) and path.startswith(("scripts/", "./")) \
                and os.path.isfile(full) and not os.access(full, os.X_OK):
            faults.append(f"`{span}`: {path} is not executable")

    # A lone option outside the command-line tool's section is the application's.
    outside_tool = re.sub(r"^## The command-line tool$.*?(?=^## )", "", readme, flags=re.MULTILINE | re.DOTALL)
    for option in re.findall(r"`(--[a-z][a-z-]*)`", outside_tool):
        if option not in help_text:
            faults.append(f"`{option}`: Tavrix --help does not list it")

    for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", readme):
        full = os.path.join(source, picture)
        if not os.path.isfile(full):
            faults.append(f"picture {picture} does not exist")
        elif os.path.getsize(full) > PICTURE_LIMIT:
            faults.append(f"picture {picture} is {os.path.getsize(full)} bytes, over {PICTURE_LIMIT}")
        else:
            with open(full, "rb") as handle:
                if handle.read(8) != b"\x89PNG\r\n\x1a\n":
                    faults.append(f"picture {picture} is not a PNG")

    for fault in faults:
        print(f"README: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
