#!/usr/bin/env python3
"""SQL the guides quote is the SQL the project runs: the first ```sql block under each heading below
equals its file (the comment lines that open either one left out).

    sql_in_guides.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
QUOTED = [
    ("docs/vendor.md", "Reports: the procedures", "platform/report/procedures.sql"),
    ("docs/reports.md", "The accounts", "platform/report/grants.sql"),
]


def without_opening_comments(lines):
    while lines and (lines[0].startswith("--") or not lines[0].strip()):
        lines = lines[1:]
    return [line.rstrip() for line in lines]


problems = []
for guide, heading, sql in QUOTED:
    text = (root / guide).read_text(encoding="utf-8")
    match = re.search(rf"^#+ {re.escape(heading)}\n.*?^```sql\n(.*?)^```", text, re.M | re.S)
    if not match:
        problems.append(f"{guide}: no ```sql block under '{heading}'")
        continue
    quoted = without_opening_comments(match.group(1).splitlines())
    actual = without_opening_comments((root / sql).read_text(encoding="utf-8").splitlines())
    while actual and not actual[-1]:
        actual.pop()
    while quoted and not quoted[-1]:
        quoted.pop()
    if quoted != actual:
        first = next((i for i, (a, b) in enumerate(zip(quoted, actual)) if a != b), min(len(quoted), len(actual)))
        problems.append(f"{guide} '{heading}' differs from {sql} at its line {first + 1}: "
                        f"{quoted[first] if first < len(quoted) else '(end)'!r} against "
                        f"{actual[first] if first < len(actual) else '(end)'!r}")
for problem in problems:
    print("FAIL:", problem)
if problems:
    sys.exit(1)
print(f"{len(QUOTED)} quoted SQL texts match their files")
