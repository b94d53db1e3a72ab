# Driving the updater from outside as an operator would, on an X display, with xdotool. Sourced by
# the end-to-end test and the screenshot script (bash, set -euo pipefail).
#
# Without a window manager a window gets the keyboard only when told to: every key goes to a window
# named by its title, after `xdotool windowfocus`. Waits poll every 0.1 s up to a deadline.
#
#   xvfb_start LOGFILE         start Xvfb on a free display; sets DISPLAY and XVFB_PID
#   xvfb_stop
#   app_start WORK LOG [ENV=VALUE...]
#                              start the updater (ZELTOUPDATE) in WORK; sets APP_PID, APP_LOG
#   app_window TITLE [SECONDS] id of the updater's visible window with exactly that title
#   app_no_window TITLE        true when the updater never made a window with that title
#   app_keys TITLE KEY...      focus that window and type
#   app_wait_exit [SECONDS]    wait for the updater to end; sets APP_EXIT
#   app_wait_gone TITLE [SECONDS]
#                              wait until a window of that title was shown and is no longer
#   app_stop                   end the updater if it still runs
#   screenshot FILE [WINDOW]   picture of one window, or of the whole screen

drive_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

xvfb_start() { # LOGFILE
    local displayfile=$1.display
    : >"$displayfile"
    # -displayfd: the server picks a free display and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >"$1" 2>&1 &
    XVFB_PID=$!
    local deadline=$((SECONDS + 30))
    until [[ -s "$displayfile" ]]; do
        kill -0 "$XVFB_PID" 2>/dev/null || drive_fail "Xvfb did not start, see $1"
        ((SECONDS < deadline)) || drive_fail "Xvfb did not report its display, see $1"
        sleep 0.1
    done
    DISPLAY=:$(head -1 "$displayfile")
    export DISPLAY
}

xvfb_stop() {
    [[ -z "${XVFB_PID:-}" ]] && return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
}

app_start() { # WORK LOG [ENV=VALUE...]
    local work=$1
    APP_LOG=$2
    shift 2
    : "${ZELTOUPDATE:?ZELTOUPDATE names the updater executable}"
    # The process keeps this shell's pid through exec, so windows can be told apart by their pid.
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb "$@" "$ZELTOUPDATE") >"$APP_LOG" 2>&1 &
    APP_PID=$!
    APP_EXIT=
}

app_search() { # [--onlyvisible] TITLE
    local visible=()
    [[ "$1" == --onlyvisible ]] && visible=(--onlyvisible) && shift
    xdotool search --all "${visible[@]}" --pid "$APP_PID" --name "^$1\$" 2>/dev/null | head -1 || true
}

app_window() { # TITLE [SECONDS]
    local deadline=$((SECONDS + ${2:-30})) id
    while :; do
        id=$(app_search --onlyvisible "$1")
        [[ -n "$id" ]] && echo "$id" && return 0
        kill -0 "$APP_PID" 2>/dev/null || drive_fail "the updater ended while waiting for the window \"$1\""
        ((SECONDS < deadline)) || drive_fail "no window \"$1\" within ${2:-30} s"
        sleep 0.1
    done
}

app_no_window() { # TITLE
    [[ -z "$(app_search "$1")" ]]
}

app_keys() { # TITLE KEY...
    local id
    id=$(app_window "$1")
    shift
    xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers "$@"
}

app_wait_gone() { # TITLE [SECONDS]
    # A window once shown keeps its X window while hidden: found but not visible means shown and
    # gone again. Twice in a row, so a window caught between its creation and its mapping does
    # not count.
    local deadline=$((SECONDS + ${2:-60})) quiet=0
    while ((quiet < 2)); do
        if [[ -n "$(app_search "$1")" && -z "$(app_search --onlyvisible "$1")" ]]; then
            quiet=$((quiet + 1))
        else
            quiet=0
        fi
        [[ -z "$(app_search --onlyvisible ZeltoUpdate)" ]] ||
            drive_fail "a message box came up while waiting for \"$1\" to close"
        kill -0 "$APP_PID" 2>/dev/null || drive_fail "the updater ended while waiting for \"$1\" to close"
        ((SECONDS < deadline)) || drive_fail "the window \"$1\" did not come and go within ${2:-60} s"
        sleep 0.1
    done
}

app_wait_exit() { # [SECONDS]
    local deadline=$((SECONDS + ${1:-30}))
    while kill -0 "$APP_PID" 2>/dev/null; do
        ((SECONDS < deadline)) || drive_fail "the updater did not end within ${1:-30} s"
        sleep 0.1
    done
    APP_EXIT=0
    wait "$APP_PID" || APP_EXIT=$?
}

app_stop() {
    [[ -n "${APP_PID:-}" ]] || return 0
    if kill -0 "$APP_PID" 2>/dev/null; then
        kill "$APP_PID" 2>/dev/null || true
        wait "$APP_PID" 2>/dev/null || true
    fi
    APP_PID=
}

screenshot() { # FILE [WINDOW]
    import -window "${2:-root}" "$1"
}
