#!/usr/bin/env python3
"""Checks that includes point down the repository's layers.

The rules live in scripts/layering.toml:
  - `top`: the top folders, top to bottom; a file includes only from its own top folder or
    one listed below it.
  - `[rooms]`: per folder, its rooms top to bottom. A room is a sub-folder or a module (a
    header and its sources: `ffi_model` holds ffi_model.h, ffi_model.cpp and
    ffi_model_events.cpp). Names on one line separated by spaces are rooms of one level,
    which do not include each other. A file may include from its own room or one below.
  - `[forbid]`: per folder, include prefixes that no file below it may use.
  - `[doors]`: per folder, the only sub-folders that files outside it may include from.
  - `folders_only`: folders whose list may name only their own sub-folders and the modules
    directly in them, never a name with a path ("common/theme", "common/widgets/"): there a
    folder is a layer, so a file's folder tells what it may include.
  - `[allow]`: per folder, the arrows that still break a rule, "from -> to" as repository
    paths. The lists may only shrink: an entry that no longer breaks a rule is an error too.
  - In a folder without a list, its children (modules and sub-folders) must not include each
    other in a loop.

Usage:
  check_includes.py [--root DIR]             check; exit status 1 on any error
  check_includes.py --graph FOLDER [--root]  print the module arrows and loops inside FOLDER
"""

from __future__ import annotations

import argparse
import os
import re
import sys
import tomllib
from collections import defaultdict
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)
PLATFORM_SUFFIXES = ("_linux", "_macos", "_posix", "_win")


class Layout:
    def __init__(self, root: Path, config: dict):
        self.root = root
        self.top: list[str] = config.get("top", [])
        self.include_roots: list[str] = config.get("include_roots", [])
        self.skip: list[str] = config.get("skip", [])
        self.test_dirs: list[str] = config.get("test_dirs", [])
        self.test_places: list[str] = config.get("test_places", [])
        self.rooms: dict[str, list[list[str]]] = {
            folder: [line.split() for line in lines] for folder, lines in config.get("rooms", {}).items()
        }
        self.forbid: dict[str, list[str]] = config.get("forbid", {})
        self.doors: dict[str, list[str]] = config.get("doors", {})
        self.folders_only: list[str] = config.get("folders_only", [])
        # Grouped per folder only for reading; one list in effect.
        self.allow: list[str] = [e for entries in config.get("allow", {}).values() for e in entries]

    # --- files and includes -------------------------------------------------------------

    def is_test(self, rel: str) -> bool:
        """Test programs, fixtures and benchmarks: they stand above everything they test."""
        return any(p in self.test_dirs for p in rel.split("/")[:-1]) or any(
            rel.startswith(t.rstrip("/") + "/") for t in self.test_places
        )

    def skipped(self, rel: str) -> bool:
        parts = rel.split("/")
        return any(p in ("build", ".git", "node_modules") for p in parts) or any(
            rel == s or rel.startswith(s.rstrip("/") + "/") for s in self.skip
        )

    def source_files(self) -> list[str]:
        files = []
        for dirpath, dirnames, filenames in os.walk(self.root):
            rel_dir = os.path.relpath(dirpath, self.root)
            rel_dir = "" if rel_dir == "." else rel_dir
            dirnames[:] = sorted(d for d in dirnames if not self.skipped(f"{rel_dir}/{d}".lstrip("/")))
            for name in sorted(filenames):
                if Path(name).suffix in SOURCE_SUFFIXES:
                    rel = f"{rel_dir}/{name}".lstrip("/")
                    if not self.skipped(rel):
                        files.append(rel)
        return files

    def includes(self, rel: str) -> list[tuple[str, str]]:
        """(kind, text) of every include in the file; kind is '"' or '<'."""
        text = (self.root / rel).read_text(errors="replace")
        return [(m.group(1), m.group(2)) for m in INCLUDE_RE.finditer(text)]

    def resolve(self, rel: str, text: str, known: set[str]) -> str | None:
        candidates = [os.path.normpath(os.path.join(os.path.dirname(rel), text))]
        candidates += [os.path.normpath(os.path.join(r, text)) for r in self.include_roots]
        for c in candidates:
            if c in known:
                return c
        return None

    # --- rooms ----------------------------------------------------------------------------

    @staticmethod
    def module_of(name: str) -> str:
        stem = Path(name).stem
        for suffix in PLATFORM_SUFFIXES:
            if stem.endswith(suffix):
                return stem[: -len(suffix)]
        return stem

    def room_in(self, folder: str, rel: str) -> tuple[str, bool] | None:
        """The room of `rel` in `folder`'s list: (name, is_folder), or None when unlisted.

        A name that ends in '/' is a folder; any other name is a module, and may carry a
        path ("common/theme"). Of the names that match, the longest wins, so "common/widgets/"
        can stand elsewhere in the list than the rest of "common/".
        """
        prefix = folder + "/" if folder else ""
        rest = rel[len(prefix):]
        rest_dir, rest_name = os.path.split(rest)
        stem = self.module_of(rest_name)
        best = None
        for line in self.rooms[folder]:
            for name in line:
                if name.endswith("/"):
                    hit = rest.startswith(name)
                else:
                    d, b = os.path.split(name)
                    hit = rest_dir == d and (stem == b or stem.startswith(b + "_"))
                if hit and (best is None or len(name) > len(best)):
                    best = name
        return (best, best.endswith("/")) if best is not None else None

    def level(self, folder: str, room: str) -> int:
        for i, line in enumerate(self.rooms[folder]):
            if room in line:
                return i
        raise KeyError(room)

    def check_edge(self, src: str, dst: str) -> tuple[str | None, tuple[str, str, str] | None]:
        """(why the arrow src -> dst breaks a rule, or None; and where no list rules it, the
        folder and the two children it joins, for the loop check)."""
        for folder, doors in self.doors.items():
            inside = folder + "/"
            if dst.startswith(inside) and not src.startswith(inside):
                if not any(dst.startswith(f"{inside}{d}/") for d in doors):
                    return f"{folder}/ is entered only through {', '.join(doors)}/", None
        src_top, dst_top = src.split("/")[0], dst.split("/")[0]
        if src_top != dst_top and src_top in self.top and dst_top in self.top:
            if self.top.index(dst_top) < self.top.index(src_top):
                return f"{src_top}/ includes {dst_top}/, which lies above it", None
            return None, None
        folder = ""
        while True:
            prefix = folder + "/" if folder else ""
            if folder in self.rooms:
                a, b = self.room_in(folder, src), self.room_in(folder, dst)
                where = folder or "the repository"
                if a is None:
                    return f"{src} has no room in {where}'s list", None
                if b is None:
                    return f"{dst} has no room in {where}'s list", None
                if a[0] != b[0]:
                    la, lb = self.level(folder, a[0]), self.level(folder, b[0])
                    if lb < la:
                        return f"in {where}: {a[0]} includes {b[0]}, which lies above it", None
                    if lb == la:
                        return f"in {where}: {a[0]} includes {b[0]}, which stands beside it", None
                    return None, None
                if not a[1]:
                    return None, None
                folder = prefix + a[0].rstrip("/")
                continue
            # No list here: descend while both files share the next sub-folder; otherwise the
            # arrow joins two children of this folder, which must not form a loop.
            sa, sb = src[len(prefix):].split("/"), dst[len(prefix):].split("/")
            if len(sa) > 1 and len(sb) > 1 and sa[0] == sb[0]:
                folder = prefix + sa[0]
                continue
            child = lambda parts: parts[0] + "/" if len(parts) > 1 else self.module_of(parts[0])
            a, b = child(sa), child(sb)
            return None, ((folder, a, b) if a != b else None)

    # --- the whole check ------------------------------------------------------------------

    def edges(self) -> tuple[list[tuple[str, str]], list[tuple[str, str]]]:
        """(resolved arrows between repository files, (file, system include) pairs)."""
        files = self.source_files()
        known = set(files)
        arrows, system = [], []
        for f in files:
            for kind, text in self.includes(f):
                target = self.resolve(f, text, known) if kind == '"' else None
                if target is None and kind == "<":
                    target = self.resolve(f, text, known)
                if target is not None:
                    if target != f:
                        arrows.append((f, target))
                else:
                    system.append((f, text))
        return arrows, system

    def list_errors(self) -> list[str]:
        """Names that a folders-only list may not hold."""
        errors = []
        for folder in self.folders_only:
            if folder not in self.rooms:
                errors.append(f"{folder} is marked folders-only but has no list")
                continue
            for line in self.rooms[folder]:
                for name in line:
                    if "/" in name.rstrip("/"):
                        errors.append(f"{folder}'s list names only its own folders and files, "
                                      f"but {name} lies deeper: give it a folder of its own")
        return errors

    def errors(self) -> list[str]:
        arrows, system = self.edges()
        allowed = set()
        errors = self.list_errors()
        for entry in self.allow:
            src, sep, dst = (p.strip() for p in entry.partition("->"))
            if not sep:
                errors.append(f"allow-list entry without an arrow: {entry!r}")
                continue
            allowed.add((src, dst))
        broken: dict[tuple[str, str], str] = {}
        unruled: dict[str, dict[str, set[str]]] = defaultdict(lambda: defaultdict(set))
        joins: dict[tuple[str, str, str], list[tuple[str, str]]] = defaultdict(list)
        for src, dst in arrows:
            if self.is_test(src):
                continue
            if self.is_test(dst):
                broken[(src, dst)] = "code that ships includes test code"
                continue
            why, join = self.check_edge(src, dst)
            if why is not None:
                broken[(src, dst)] = why
            elif join is not None:
                folder, a, b = join
                unruled[folder][a].add(b)
                joins[join].append((src, dst))
        for folder, out in unruled.items():
            nodes = set(out) | {b for bs in out.values() for b in bs}
            for comp in strongly_connected(nodes, out):
                members = set(comp)
                where = folder or "the repository"
                for a in comp:
                    for b in out[a] & members:
                        for arrow in joins[(folder, a, b)]:
                            broken[arrow] = f"in {where}: {a} and {b} include each other (loop of {' '.join(comp)})"
        for (src, dst), why in sorted(broken.items()):
            if (src, dst) not in allowed:
                errors.append(f"{src} -> {dst}: {why}")
        for src, dst in sorted(allowed - set(broken)):
            errors.append(f"allow-list entry no longer needed, remove it: {src} -> {dst}")
        for f, text in system:
            if self.is_test(f):
                continue
            for folder, prefixes in self.forbid.items():
                if f.startswith(folder + "/") and any(text.startswith(p) for p in prefixes):
                    errors.append(f"{f} includes <{text}>, which {folder}/ may not use")
        return errors


def strongly_connected(nodes: set[str], out: dict[str, set[str]]) -> list[list[str]]:
    index, low, stack, on, result = {}, {}, [], set(), []
    counter = [0]

    def visit(v: str) -> None:
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(out.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                result.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return result


def print_graph(layout: Layout, folder: str) -> None:
    arrows, _ = layout.edges()
    prefix = folder.rstrip("/") + "/"

    def node(rel: str) -> str:
        rest = rel[len(prefix):]
        first, _, tail = rest.partition("/")
        return first + "/" if tail else layout.module_of(first)

    out: dict[str, set[str]] = defaultdict(set)
    nodes = set()
    for src, dst in arrows:
        if src.startswith(prefix) and dst.startswith(prefix) and not layout.is_test(src):
            a, b = node(src), node(dst)
            nodes.update((a, b))
            if a != b:
                out[a].add(b)
    for a in sorted(out):
        print(f"{a} -> {' '.join(sorted(out[a]))}")
    for comp in strongly_connected(nodes, out):
        print(f"loop of {len(comp)}: {' '.join(comp)}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent))
    parser.add_argument("--config", default=None)
    parser.add_argument("--graph", default=None)
    args = parser.parse_args()
    root = Path(args.root)
    config_path = Path(args.config) if args.config else root / "scripts" / "layering.toml"
    with open(config_path, "rb") as f:
        layout = Layout(root, tomllib.load(f))
    if args.graph is not None:
        print_graph(layout, args.graph)
        return 0
    errors = layout.errors()
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} layering error(s); rules and allow-list: {config_path.relative_to(root) if config_path.is_relative_to(root) else config_path}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
