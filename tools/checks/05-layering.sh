#!/usr/bin/env bash
# Folders depend one way: the folder table of docs/ARCHITECTURE.md lists them from the bottom layer up,
# and a folder may include headers of, and link targets of, only its own row and the rows above it.
# Fails naming file and line for every include or link that reaches further down the table, and for a
# source in a folder the table does not place. tests/, bench/ and fuzz/ may use anything.
#   tools/checks/05-layering.sh [tree]    checks the tree given, the repository by default
set -euo pipefail
cd "$(dirname "$0")/../.."
root=${1:-$PWD}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

"$python" - "$root" <<'EOF'
import os
import re
import sys

root = os.path.abspath(sys.argv[1])
exempt = ("tests/", "bench/", "fuzz/")
table_file = "docs/ARCHITECTURE.md"


def read_rows():
    """The folder table: one entry per backticked folder ("video/") or file ("video/VideoControl.h")
    of the first column, ranked by its row."""
    entries = {}
    in_table = False
    rank = 0
    with open(os.path.join(root, table_file), encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                in_table = line.strip() == "## Folders"
                continue
            if not in_table or not line.startswith("|") or line.startswith("|---"):
                continue
            first = line.split("|")[1]
            names = re.findall(r"`([^`]+)`", first)
            if not names:
                continue  # the header row
            rank += 1
            for name in names:
                entries[name] = rank
    if not entries:
        sys.exit(f"05-layering: no folder table under '## Folders' in {table_file}")
    return entries


entries = read_rows()


def entry_of(path):
    """The most specific table entry a repository path belongs to, or None."""
    best = None
    for name in entries:
        if path == name or (name.endswith("/") and path.startswith(name)):
            if best is None or len(name) > len(best):
                best = name
    return best


def tracked(suffixes):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build") and d != "node_modules"]
        for name in files:
            if name.endswith(suffixes) or name in suffixes:
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


failures = []


def fail(path, line, message):
    failures.append(f"{path}:{line}: {message}")


def check_rank(path, line, user, used, what):
    """The folder of user (a path) uses used (a path) at path:line; what says how."""
    mine, theirs = entry_of(user), entry_of(used)
    if theirs is None:
        fail(path, line, f"{mine} {what}, which is in no row of the folder table of {table_file}")
    elif entries[theirs] > entries[mine]:
        fail(path, line, f"{mine} {what}, of the row {theirs} further down the folder table of {table_file}")


include_line = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
for path in tracked((".cpp", ".h", ".hpp", ".c", ".mm")):
    if path.startswith(exempt) or "/" not in path:
        continue
    if entry_of(path) is None:
        fail(path, 1, f"its folder is in no row of the folder table of {table_file}")
        continue
    here = os.path.dirname(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, text in enumerate(source, 1):
            match = include_line.match(text)
            if not match:
                continue
            name = match.group(1)
            # A name next to the file first (quoted form), then from the repository root; anything
            # else is a system, Qt or generated header.
            beside = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
            if '"' in match.group(0) and os.path.isfile(os.path.join(root, beside)):
                used = beside
            elif os.path.isfile(os.path.join(root, name)):
                used = os.path.normpath(name).replace(os.sep, "/")
            else:
                continue
            check_rank(path, number, path, used, f"includes {used}")

# Targets: the folder of the CMakeLists.txt that makes each one.
lists = [p for p in tracked(("CMakeLists.txt",)) if "/" in p]
command = re.compile(r"\b(add_library|add_executable|target_link_libraries|set)\s*\(", re.I)


def calls(text):
    """(name, [(token, line)]) for each command call of a CMake file, arguments split into words."""
    for match in command.finditer(text):
        depth, at = 1, match.end()
        while at < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        body_start = match.end()
        line = text.count("\n", 0, body_start) + 1
        words = []
        for word in re.finditer(r"[^\s$<>:,;(){}\"]+|\$\{[A-Za-z0-9_]+\}", text[body_start:at - 1]):
            words.append((word.group(0), line + text.count("\n", body_start, body_start + word.start())))
        yield match.group(1).lower(), words


def strip_comments(text):
    return "\n".join(re.sub(r"(^|\s)#.*$", "", line) for line in text.split("\n"))


texts = {}
defined = {}
for path in lists:
    with open(os.path.join(root, path), encoding="utf-8") as source:
        texts[path] = strip_comments(source.read())
    for name, words in calls(texts[path]):
        if name in ("add_library", "add_executable") and words and not words[0][0].startswith("${"):
            defined[words[0][0]] = os.path.dirname(path) + "/"

for path in lists:
    if path.startswith(exempt):
        continue
    variables = {}
    for name, words in calls(texts[path]):
        if name == "set" and words:
            variables["${" + words[0][0] + "}"] = words[1:]
    for name, words in calls(texts[path]):
        if name != "target_link_libraries" or not words or words[0][0] not in defined:
            continue
        user = defined[words[0][0]]
        if entry_of(user) is None:
            continue
        for word, line in words[1:]:
            for used, used_line in variables.get(word, [(word, line)]):
                if used in defined:
                    check_rank(path, used_line, user, defined[used], f"links target {used}")

if failures:
    print("\n".join(failures))
    sys.exit(f"05-layering: {len(failures)} problems with the folder table")
print(f"05-layering: includes and links follow the folder table ({len(entries)} entries)")
EOF
