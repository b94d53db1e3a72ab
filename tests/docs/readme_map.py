#!/usr/bin/env python3
"""The README is the map: its layout table names every top-level folder of the tree and nothing
else, its guides table every guide, and every path its road tables give exists.

    readme_map.py SOURCE_DIR
"""
import fnmatch
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1])
readme = (root / "README.md").read_text(encoding="utf-8")
tracked = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True,
                         check=True).stdout.split()
problems = []


def section(title):
    match = re.search(rf"^#+ {re.escape(title)}\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not match:
        problems.append(f"README has no section '{title}'")
        return ""
    return match.group(1)


def first_table(text):
    """The rows of the first table in `text`, header and rule left out."""
    rows = []
    for line in text.splitlines():
        if line.startswith("|"):
            rows.append(line)
        elif rows:
            break
    return rows[2:]


def first_cells(text):
    return [row.split("|")[1].strip() for row in first_table(text)]


# Every folder of the tree's top, but the hidden ones, in the layout table, and only those.
folders = {path.split("/")[0] for path in tracked if "/" in path and not path.startswith(".")}
listed = {cell.strip("`/") for cell in first_cells(section("Layout"))}
for folder in sorted(folders - listed):
    problems.append(f"the layout table does not name the folder {folder}/")
for folder in sorted(listed - folders):
    problems.append(f"the layout table names {folder}/, which the tree does not hold")

# Every guide (a Markdown file of docs/, or the README of a folder) in the guides table, and every
# guide the table links is there.
guides = {path for path in tracked if re.fullmatch(r"docs/[^/]+\.md", path) or
          (path.endswith("/README.md") and path.count("/") == 1)}
linked = set()
for cell in first_cells(section("Guides")):
    linked.update(re.findall(r"\]\(([^)#]+)", cell))
for guide in sorted(guides - linked):
    problems.append(f"the guides table does not name {guide}")
for guide in sorted(linked - guides):
    problems.append(f"the guides table links {guide}, which is not a guide of the tree")

# Every path the road tables give (`update/updaterun.*`, `platform/ftp`) names something there.
road = section("The road of one update through the code")
for cell in (line.split("|")[2] for line in road.splitlines() if line.startswith("|") and line.count("|") >= 3):
    for path in re.findall(r"`([a-z][\w./*-]*/[\w./*-]*)`", cell):
        pattern = path.rstrip("/")
        if not any(fnmatch.fnmatch(t, pattern) or t.startswith(pattern + "/") for t in tracked):
            problems.append(f"the road tables name {path}, which the tree does not hold")

for problem in problems:
    print("FAIL:", problem)
if problems:
    sys.exit(1)
print(f"README names {len(folders)} folders and {len(guides)} guides, as the tree holds them")
