#!/usr/bin/env python3
"""Checks the layers that README.md names under "## Layers".

Every C++ file under src/ and every page module under web/ (its vendored files aside) belongs to
the deepest folder of the layer table that holds it; src/ and web/ themselves hold only the files
directly in them. A file may include or import files of its own folder and of folders
of lower layers only: an include that reaches a folder of its own layer or a higher one is
reported, and so is every cycle between folders. A folder that the table does not name is
reported too, so that a new folder gets its place in the table (and in the README) first.

Exits 0 when nothing is found, 1 otherwise; prints one line per finding.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Static imports (also the multi-line form, whose "from" ends the statement), side-effect imports
# and dynamic imports with a literal name.
IMPORT = re.compile(r'''(?:\bfrom\s*|\bimport\s*\(?\s*)["']([^"']+)["']''')
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def layer_table(readme):
    """{folder: layer} from the table rows of the README's layers section."""
    text = readme.read_text(encoding="utf-8")
    section = re.search(r"^## Layers\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        sys.exit("check_layers: README.md has no \"## Layers\" section")
    table = {}
    for line in section.group(1).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        for folder in re.findall(r"`([^`]+)`", cells[1]):
            table[folder.rstrip("/")] = int(cells[0])
    if not table:
        sys.exit("check_layers: the layers section of README.md lists no folder")
    return table


TOP_FOLDERS = ("src", "web")


def folder_of(path, table):
    """The deepest folder of the table that holds `path` (relative to ROOT), or None. The top
    folders hold only the files directly in them: a folder below them has a row of its own."""
    parent = path.parent
    while True:
        key = parent.as_posix()
        if key in table:
            if key in TOP_FOLDERS and parent != path.parent:
                return None
            return key
        if key in ("", "."):
            return None
        parent = parent.parent


def c_targets(path, text):
    """The files under src/ that the includes of one C++ file name (others are outside ours)."""
    for name in INCLUDE.findall(text):
        for base in (ROOT / "src", path.parent):
            target = (base / name).resolve()
            if target.is_file() and (ROOT / "src") in target.parents:
                yield target
                break


def js_targets(path, text):
    for name in IMPORT.findall(COMMENT.sub("", text)):
        if name.startswith("."):
            target = (path.parent / name).resolve()
        elif name.startswith("/"):
            target = (ROOT / "web" / name.lstrip("/")).resolve()
        else:
            continue  # a bare name is not a file of ours
        if target.is_file():
            yield target


def sources():
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".h", ".inc"):
            yield path, c_targets
    for path in sorted((ROOT / "web").rglob("*")):
        if path.suffix in (".js", ".mjs") and "vendor" not in path.relative_to(ROOT / "web").parts:
            yield path, js_targets


def cycles(edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main():
    table = layer_table(ROOT / "README.md")
    findings = []
    edges = {}
    unplaced = set()
    for path, targets in sources():
        rel = path.relative_to(ROOT)
        here = folder_of(rel, table)
        if here is None:
            unplaced.add(rel.parent.as_posix())
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for target in targets(path, text):
            there = folder_of(target.relative_to(ROOT), table)
            if there is None or there == here:
                continue
            edges.setdefault(here, set()).add(there)
            if table[there] >= table[here]:
                verb = "imports" if path.suffix in (".js", ".mjs") else "includes"
                findings.append(
                    f"{rel}: {verb} {target.relative_to(ROOT)} of layer {table[there]} ({there}) "
                    f"from layer {table[here]} ({here})")
    for folder in sorted(unplaced):
        findings.append(f"{folder}/: not in the layer table of README.md")
    for component in cycles(edges):
        findings.append("cycle between folders: " + " <-> ".join(component))
    for line in findings:
        print("layers: " + line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
