#!/usr/bin/env bash
# Makes tools/windows/package/LEIAME.txt, the site engineer's guide in the Windows package, from
# docs/instalacao.md, so that the guide is written once. The text file is plain (headings
# underlined, code indented, mark-up removed), UTF-8 with CR LF line ends; build.sh turns it into
# Windows-1252 for the package, so the guide may hold only characters that code page has.
#   tools/windows/leiame.sh           write LEIAME.txt
#   tools/windows/leiame.sh --check   fail when the checked-in LEIAME.txt is not what the guide gives
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
guide=$root/docs/instalacao.md
target=$root/tools/windows/package/LEIAME.txt
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 - "$guide" >"$made" <<'PY'
import re
import sys

path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")


def fail(number, why):
    sys.exit(f"{path}:{number}: {why}")


def plain(text):
    # Code spans lose their backticks and keep their text as it stands; outside them, links keep
    # their address in brackets and emphasis marks go.
    pieces = re.split(r"(`[^`]*`)", text)
    for i, piece in enumerate(pieces):
        if i % 2:
            pieces[i] = piece[1:-1]
        else:
            piece = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", piece)
            pieces[i] = piece.replace("**", "")
    return "".join(pieces)


out = []
fence = False
for number, line in enumerate(lines, 1):
    if line.startswith("```"):
        fence = not fence
        continue
    if fence:
        out.append(("    " + line).rstrip())
        continue
    if line.startswith("|") or line.lstrip().startswith("!["):
        fail(number, "tables and pictures have no plain-text form; write them as lists")
    heading = re.match(r"(#{1,3}) (.*)", line)
    if heading:
        title = plain(heading.group(2))
        out += [title, "=-~"[len(heading.group(1)) - 1] * len(title)]
        continue
    out.append(plain(line).rstrip())
if fence:
    fail(len(lines), "a code block is not closed")

text = re.sub(r"\n{3,}", "\n\n", "\n".join(out).strip("\n") + "\n")
sys.stdout.buffer.write(text.replace("\n", "\r\n").encode("utf-8"))
PY

if ! iconv -f UTF-8 -t WINDOWS-1252 "$made" >/dev/null; then
  echo "leiame.sh: $guide holds characters that Windows-1252 cannot hold" >&2
  exit 1
fi
if ((check)); then
  if ! cmp -s "$made" "$target"; then
    echo "leiame.sh: $target is out of date; run bash tools/windows/leiame.sh" >&2
    exit 1
  fi
else
  cp "$made" "$target"
fi
