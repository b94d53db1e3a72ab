#!/usr/bin/env bash
# Each program given loads no library of Qt's Gui, Widgets or D-Bus (nor X11's client library):
# the vendor's commands run on a machine without a display.
#   nowidgets.sh PROGRAM...
set -uo pipefail
failed=0
for program in "$@"; do
  libraries=$(ldd "$program") || { echo "FAIL: ldd $program"; exit 1; }
  if found=$(grep -E 'libQt6(Gui|Widgets|DBus)|libX11|libxcb' <<<"$libraries"); then
    echo "FAIL: $(basename "$program") loads:"
    echo "$found"
    failed=1
  else
    echo "$(basename "$program"): no Gui, Widgets or D-Bus"
  fi
done
exit $failed
