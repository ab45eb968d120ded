#!/usr/bin/env python3
"""check_layers.py: checks the tree's layering from its sources alone.

Reads every `#include "..."` of the C and C++ files and every
target_link_libraries() of the CMakeLists.txt files, and checks:

- layers: a folder uses (includes or links) only itself and the folders
  below it: win16 < abi < interface < pixel < frame < dialog < resources <
  plugins; hostkit sits on abi and win16 alone; an effect folder under
  plugins/ uses no other effect's folder;
- front ends (host, gimp, examples, python) use only hostkit, abi and
  win16, and of those only the public headers;
- no other folder's private headers (win16/src/...) are included, and no
  folder's CMake names another folder's include directory by path (it links
  that folder's target instead);
- no cycle between folders, and no cycle of includes between files.

Tests, benchmarks and fuzz targets may use anything; nothing may use them.
Folders that do not exist are skipped. A finding listed in
KNOWN_VIOLATIONS is reported as known and does not fail the check; one that
no longer occurs fails it, so that the entry is removed.

usage: check_layers.py [--root DIR] | --self-test
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# Folders from the bottom; each may use those before it in the list.
FRAMEWORK_ORDER = ["win16", "abi", "interface", "pixel", "frame", "dialog", "resources", "plugins"]
# The host library and what it may use.
HOST_LIBRARY = {"hostkit": {"abi", "win16"}}
# Front ends: each uses the host library and the interface's headers only.
FRONT_ENDS = ["host", "gimp", "examples", "python"]
FRONT_END_USES = {"hostkit", "abi", "win16"}
# Folders above everything: they may use anything, nothing may use them.
TOP = {"tests", "bench", "fuzz"}
# A folder's public headers, where not every header of it is public: those
# in its include folder, or, where it has none, those directly in it.
PUBLIC_DIRS = {"win16": "win16/include", "abi": "abi/include", "hostkit": "hostkit/include"}

# Findings expected today, as (rule, from folder, to folder). The GIMP bridge
# still uses fxhost's core (host/) until that core moves into hostkit/; once
# it has, this entry must go, and the check fails until it has.
KNOWN_VIOLATIONS = {
    ("front end", "gimp", "host"),
}

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SKIP_DIRS = {".git", ".ci", "docs", "samples"}


def folder_of(path):
    """The folder a file belongs to: its top folder, or plugins/NAME."""
    parts = path.split("/")
    if parts[0] == "plugins" and len(parts) > 2:
        return "plugins/" + parts[1]
    return parts[0]


def component(folder):
    return "plugins" if folder.startswith("plugins/") else folder


def tracked_files(root):
    """Every file below root, build folders left out, as relative paths."""
    files = []
    for directory, subdirs, names in os.walk(root):
        rel = os.path.relpath(directory, root)
        if rel == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIP_DIRS and not d.startswith("build")]
        files.extend(os.path.normpath(os.path.join(rel, n)) for n in names)
    return sorted(files)


def allowed(user, used):
    """Whether folder `user` may use folder `used`, and the rule's name."""
    if user == used or user in TOP:
        return True, None
    if used in TOP:
        return False, "test code"
    cu, cd = component(user), component(used)
    if cu == "plugins" and cd == "plugins":
        # The effects' common CMake (plugins/) is above the effects' folders.
        return (user == "plugins"), "effect folders"
    if cu in FRONT_ENDS:
        return (cd in FRONT_END_USES), "front end"
    if cu in HOST_LIBRARY:
        return (cd in HOST_LIBRARY[cu]), "layers"
    if cu in FRAMEWORK_ORDER:
        if cd not in FRAMEWORK_ORDER:
            return False, "layers"
        return FRAMEWORK_ORDER.index(cd) < FRAMEWORK_ORDER.index(cu) or cd == cu, "layers"
    return True, None


def is_public(header, headers):
    folder = component(folder_of(header))
    public_dir = PUBLIC_DIRS.get(folder)
    if public_dir is None:
        return True
    if any(h.startswith(public_dir + "/") for h in headers):
        return header.startswith(public_dir + "/")
    return os.path.dirname(header) == folder


def resolve(including, name, headers_by_name, headers):
    """The tree header an include names: beside the including file first, as
    the compiler looks, then the one header of that name, or among several
    the one in the including file's own folder or one it may use."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in headers:
        return beside
    candidates = [h for h in headers_by_name.get(os.path.basename(name), []) if h.endswith(name)]
    if len(candidates) <= 1:
        return candidates[0] if candidates else None
    user = folder_of(including)
    own = [h for h in candidates if folder_of(h) == user]
    if len(own) == 1:
        return own[0]
    usable = [h for h in candidates if allowed(user, folder_of(h))[0]]
    if len(usable) == 1:
        return usable[0]
    return candidates[0]


def find_cycles(graph):
    """The strongly connected parts of more than one node (Tarjan)."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(graph.get(node, ())):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == node:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return parts


def cmake_links(root, files):
    """(CMakeLists file, target, linked target) for every link, and the
    folder that defines each target."""
    defined, links = {}, []
    define = re.compile(r"\badd_(?:library|executable)\s*\(\s*([A-Za-z0-9_${}.-]+)")
    link = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.S)
    for path in files:
        if os.path.basename(path) != "CMakeLists.txt":
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        folder = folder_of(path) if "/" in path else "."
        for m in define.finditer(text):
            defined[m.group(1)] = folder
        for m in link.finditer(text):
            words = m.group(1).split()
            for lib in words[1:]:
                if lib not in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    links.append((path, folder, words[0], lib))
    return defined, links


def cmake_include_paths(root, files):
    """(CMakeLists file, folder, named folder) for every include directory
    that names another top folder of the tree."""
    found = []
    include = re.compile(r"\btarget_include_directories\s*\(([^)]*)\)", re.S)
    named = re.compile(r"\$\{(?:PROJECT|CMAKE)_SOURCE_DIR\}/([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)?)")
    for path in files:
        if os.path.basename(path) != "CMakeLists.txt" or "/" not in path:
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in include.finditer(text):
            for n in named.finditer(m.group(1)):
                found.append((path, folder_of(path), folder_of(n.group(1)), n.group(1)))
    return found


def check(root):
    """The findings of the tree at root, as {(rule, from, to): example}, and
    a line that says what was read."""
    files = tracked_files(root)
    sources = [f for f in files if f.endswith(SOURCE_SUFFIXES)]
    headers = {f for f in sources if f.endswith((".h", ".hpp"))}
    headers_by_name = defaultdict(list)
    for h in sorted(headers):
        headers_by_name[os.path.basename(h)].append(h)

    findings = {}

    def note(rule, user, used, example):
        findings.setdefault((rule, user, used), example)

    file_graph = defaultdict(set)
    folder_graph = defaultdict(set)
    include_count = 0
    for path in sources:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(path, m.group(1), headers_by_name, headers)
            if target is None:
                continue  # a system header or a generated one
            include_count += 1
            file_graph[path].add(target)
            user, used = folder_of(path), folder_of(target)
            where = f"{path}:{number} includes {target}"
            if user != used:
                if user not in TOP and used not in TOP:
                    folder_graph[user].add(used)
                ok, rule = allowed(user, used)
                if not ok:
                    note(rule, user, used, where)
                elif user not in TOP and not is_public(target, headers):
                    note("private header", user, used, where)

    defined, links = cmake_links(root, files)
    for path, folder, target, lib in links:
        if lib not in defined:
            continue  # a system library or an imported target
        owner = defined.get(target, folder) if "${" not in target else folder
        used = defined[lib]
        if "." in (owner, used) or owner == used:
            continue
        if owner not in TOP and used not in TOP:
            folder_graph[owner].add(used)
        ok, rule = allowed(owner, used)
        if not ok:
            note(rule, owner, used, f"{path}: {target} links {lib}")

    # A folder reaches another's headers through that folder's target, never
    # through a path of its own to them.
    for path, folder, used, named_dir in cmake_include_paths(root, files):
        if folder != used and folder not in TOP:
            note("include path", folder, used, f"{path} names {named_dir}")

    for part in find_cycles(folder_graph):
        note("folder cycle", part[0], " <-> ".join(part), "folders " + ", ".join(part) + " use each other")
    for part in find_cycles(file_graph):
        note("file cycle", folder_of(part[0]), " <-> ".join(part), "files " + ", ".join(part) + " include each other")

    folders = sorted({folder_of(f) for f in sources})
    summary = (f"{len(sources)} sources, {include_count} includes of the tree's headers, {len(links)} links, "
               f"folders: {', '.join(folders)}")
    return findings, summary


def self_test():
    """Checks the checker on a small tree with one finding of each kind."""
    import tempfile

    tree = {
        "win16/include/win16.h": "",
        "win16/src/internal.h": "",
        "win16/src/memory.cpp": '#include "internal.h"\n#include "fxrecords.h"\n',
        "abi/include/fxrecords.h": '#include "win16.h"\n',
        "interface/entry.cpp": '#include "dialog.h"\n',
        "dialog/dialog.h": "",
        "pixel/a.h": '#include "b.h"\n',
        "pixel/b.h": '#include "a.h"\n',
        "plugins/one/effect.h": "",
        "plugins/two/apply.cpp": '#include "plugins/one/effect.h"\n',
        "host/plugin.cpp": '#include "dialog.h"\n#include "fxrecords.h"\n',
        "gimp/bridge.cpp": '#include "internal.h"\n#include "hostkit/run.h"\n#include "hostkit/detail/state.h"\n',
        "hostkit/run.h": '#include "fxrecords.h"\n',
        "hostkit/detail/state.h": "",
        "tests/test_all.cpp": '#include "internal.h"\n#include "effect.h"\n',
        "resources/CMakeLists.txt": "add_executable(fxrc main.cpp)\n"
        "target_include_directories(fxrc PRIVATE ${PROJECT_SOURCE_DIR}/win16/include)\n",
        "frame/CMakeLists.txt": "add_library(fx_frame STATIC a.cpp)\ntarget_link_libraries(fx_frame PUBLIC fxhost)\n",
        "host/CMakeLists.txt": "add_executable(fxhost main.cpp)\n",
    }
    expected = {
        ("layers", "win16", "abi"),
        ("folder cycle", "abi", "abi <-> win16"),
        ("layers", "interface", "dialog"),
        ("file cycle", "pixel", "pixel/a.h <-> pixel/b.h"),
        ("effect folders", "plugins/two", "plugins/one"),
        ("front end", "host", "dialog"),
        ("private header", "gimp", "win16"),
        ("private header", "gimp", "hostkit"),
        ("include path", "resources", "win16"),
        ("layers", "frame", "host"),
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        findings, _ = check(root)
    got = set(findings)
    for key in sorted(expected - got):
        print(f"FAILED  the checker missed: {key}")
    for key in sorted(got - expected):
        print(f"FAILED  the checker found what is allowed: {key} ({findings[key]})")
    print("check_layers --self-test: " + ("passed" if got == expected else "failed"))
    return 0 if got == expected else 1


def main():
    parser = argparse.ArgumentParser(description="Checks the tree's layering.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--self-test", action="store_true", help="check the checker on a tree of known findings")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    findings, summary = check(os.path.abspath(args.root))

    failed = False
    print("check_layers: " + summary)
    for key in sorted(findings):
        rule, user, used = key
        what = f"{rule}: {used}" if rule.endswith("cycle") else f"{rule}: {user} uses {used}"
        if key in KNOWN_VIOLATIONS:
            print(f"known   {what} ({findings[key]}); to be removed")
        else:
            print(f"FAILED  {what} ({findings[key]})")
            failed = True
    for key in sorted(KNOWN_VIOLATIONS - findings.keys()):
        rule, user, used = key
        print(f"FAILED  known finding no longer occurs, remove it from KNOWN_VIOLATIONS: {rule}: {user} uses {used}")
        failed = True
    print("check_layers: " + ("failed" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
