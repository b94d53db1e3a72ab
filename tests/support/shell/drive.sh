# shellcheck shell=bash
# Driving the updater from outside as an operator would, on an X display, with xdotool. Sourced by
# the end-to-end tests, the download benchmark, the demo and its picture script (bash,
# set -euo pipefail).
#
# Without a window manager a window gets the keyboard only when told to: every key goes to a window
# named by its title, after `xdotool windowfocus`. Waits poll every 0.1 s up to a deadline.
#
#   xvfb_start LOGFILE         start Xvfb on a free display; sets DISPLAY and XVFB_PID
#   xvfb_stop
#   app_start WORK LOG [ENV=VALUE...]
#                              start the updater (ZELTOUPDATE) in WORK; sets APP_PID, APP_LOG
#   app_window TITLE [SECONDS] id of the updater's visible window with exactly that title
#   app_keys TITLE KEY...      focus that window and type
#   app_wait_exit [SECONDS]    wait for the updater to end; sets APP_EXIT
#   events_start LOGFILE       record top-level windows' map and unmap events (xev); events_stop
#   events_mark [ID]           where the record stands (once window ID has been mapped)
#   events_mapped MARK UNMAPPED-ID
#                              how many windows were mapped after MARK, once window UNMAPPED-ID
#                              has been unmapped
#   app_wait_run_end MARK [SECONDS]
#                              wait for the end of an update run that shows no message
#   app_stop                   end the updater if it still runs
#   app_diagnose               what the display and the updater are doing (on stderr), when a wait
#                              for it fails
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
    # The X server hands a later client the window ids of an earlier one: this process's events
    # are those after this point of the record.
    EVENTS_START=0
    [[ -z "${EVENTS_LOG:-}" ]] || EVENTS_START=$(stat -c %s "$EVENTS_LOG")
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
        ((SECONDS < deadline)) || { app_diagnose; drive_fail "no window \"$1\" within ${2:-30} s"; }
        sleep 0.1
    done
}

app_keys() { # TITLE KEY...
    local id
    id=$(app_window "$1")
    shift
    xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers "$@"
}

# The map and unmap events of top-level windows, as they happen: a window may come and go between
# two polls. Without a window manager every top-level window is a child of the root window.
events_start() { # LOGFILE
    EVENTS_LOG=$1
    stdbuf -oL xev -root -event substructure >"$EVENTS_LOG" 2>&1 &
    EVENTS_PID=$!
}

events_stop() {
    [[ -z "${EVENTS_PID:-}" ]] && return 0
    kill "$EVENTS_PID" 2>/dev/null || true
    wait "$EVENTS_PID" 2>/dev/null || true
    EVENTS_PID=
}

# Waits until xev has reported EVENT (map, unmap) of window ID (decimal, as xdotool gives it).
events_wait() { # EVENT ID
    local hex deadline=$((SECONDS + 10))
    hex=$(printf '0x%x' "$2")
    until events_since "${EVENTS_START:-0}" | grep -qx "$1 $hex"; do
        ((SECONDS < deadline)) || drive_fail "xev did not report the $1 of window $hex"
        sleep 0.05
    done
}

# Where the events log stands (its length in bytes); with ID, once it has caught up with the mapping
# of that window, so that the events after the mark come after that window appeared.
events_mark() { # [ID]
    [[ -z "${1:-}" ]] || events_wait map "$1"
    stat -c %s "$EVENTS_LOG"
}

events_mapped() { # MARK UNMAPPED-ID
    events_wait unmap "$2"
    events_since "$1" | grep -c '^map ' || true
}

# "map ID" / "unmap ID" for every event after byte MARK. xev writes an event's name on one line
# and the window on the next. Only what came after the mark is read: the record of a long session
# grows with every window.
events_since() { # MARK
    tail -c +$(($1 + 1)) "$EVENTS_LOG" | awk '
        /^MapNotify/ { kind = "map"; next }
        /^UnmapNotify/ { kind = "unmap"; next }
        kind != "" && match($0, /window 0x[0-9a-f]+/) {
            print kind, substr($0, RSTART + 7, RLENGTH - 7); kind = "" }'
}

# The end of an update run that shows no message: the first window mapped after MARK must be the
# script runner's "Aviso" (a message box or the notice instead is a failure), and the run is over
# once that window is unmapped again.
app_wait_run_end() { # MARK [SECONDS]
    local deadline=$((SECONDS + ${2:-120})) id="" name
    while :; do
        if [[ -z "$id" ]]; then
            id=$(events_since "$1" | awk '$1 == "map" { print $2; exit }')
            if [[ -n "$id" ]]; then
                # A window already gone cannot be named; only the runner's window goes by itself.
                name=$(xdotool getwindowname "$id" 2>/dev/null || true)
                [[ -z "$name" || "$name" == Aviso ]] || drive_fail "the window \"$name\" came up during the run"
            fi
        fi
        if [[ -n "$id" ]] && events_since "$1" | grep -qx "unmap $id"; then
            return 0
        fi
        [[ -z "$(app_search --onlyvisible ZeltoUpdate)" ]] || drive_fail "a message box came up during the run"
        kill -0 "$APP_PID" 2>/dev/null || drive_fail "the updater ended during the run"
        ((SECONDS < deadline)) || drive_fail "the run did not end within ${2:-120} s"
        sleep 0.1
    done
}

app_wait_exit() { # [SECONDS]
    local deadline=$((SECONDS + ${1:-30}))
    while kill -0 "$APP_PID" 2>/dev/null; do
        ((SECONDS < deadline)) || { app_diagnose; drive_fail "the updater did not end within ${1:-30} s"; }
        sleep 0.1
    done
    APP_EXIT=0
    wait "$APP_PID" || APP_EXIT=$?
}

# The windows on the display, the end of the updater's log and where each of its threads is: enough
# to tell a program that waits for something, or shows a message, from a window the test missed.
app_diagnose() {
    {
        echo "--- windows on $DISPLAY ---"
        timeout 10 xwininfo -root -tree 2>&1 | grep -v 'has no name' | head -40 || true
        [[ -n "${APP_PID:-}" && -d /proc/$APP_PID ]] || return 0
        echo "--- the end of the updater's log (its message boxes are there too) ---"
        tail -5 "/proc/$APP_PID/cwd/zeltoupdate.log" 2>&1 || true
        echo "--- threads of the updater (pid $APP_PID): name, state, kernel wait ---"
        local task
        for task in /proc/"$APP_PID"/task/*; do
            echo "$(cat "$task/comm" 2>/dev/null) $(awk '{print $3}' "$task/stat" 2>/dev/null)" \
                "$(cat "$task/wchan" 2>/dev/null)"
        done
        if command -v gdb >/dev/null; then
            echo "--- stacks ---"
            timeout 60 gdb -q -batch -p "$APP_PID" -ex 'thread apply all bt 15' 2>&1 |
                grep -E '^(Thread|#)' | head -200 || true
        fi
    } >&2
}

app_stop() {
    [[ -n "${APP_PID:-}" ]] || return 0
    # The Firebird engine catches SIGTERM for its own shutdown; the process may go on after it.
    kill "$APP_PID" 2>/dev/null || true
    local deadline=$((SECONDS + 5))
    while kill -0 "$APP_PID" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.1
    done
    kill -9 "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
}

screenshot() { # FILE [WINDOW]
    import -window "${2:-root}" "$1"
}

# A picture of the updater's window TITLE once it has had time to paint.
window_picture() { # FILE TITLE
    sleep 0.5
    screenshot "$1" "$(app_window "$2")"
}

# ---------------------------------------------------------------------------------------------
# The operator's steps. With PICTURES set to a folder, each step leaves a picture there.

# Both boxes, then "Continuar". The boxes have blank captions: they take the focus in tab order
# (CheckBox1 first) and toggle with the space bar.
operator_confirm_gate() {
    [[ -z "${PICTURES:-}" ]] || window_picture "$PICTURES/gate.png" 'Atualização'
    app_keys 'Atualização' space Tab space
    [[ -z "${PICTURES:-}" ]] || window_picture "$PICTURES/gate-confirmed.png" 'Atualização'
    app_keys 'Atualização' alt+c
}

# "Atualizar agora" has the focus once the update window is shown (its preparation has run by
# then): Enter starts the run. Sets RUN_MARK for app_wait_run_end.
operator_start_update() {
    [[ -z "${PICTURES:-}" ]] || window_picture "$PICTURES/update-ready.png" 'Atualização de Sistema'
    RUN_MARK=$(events_mark "$(app_window 'Atualização de Sistema')")
    app_keys 'Atualização de Sistema' Return
}

# After a run without messages the window stays open with the outcome; "Sair" ends the program.
operator_leave() {
    [[ -z "${PICTURES:-}" ]] || window_picture "$PICTURES/update-done.png" 'Atualização de Sistema'
    app_keys 'Atualização de Sistema' alt+s
    app_wait_exit 30
}

# The whole road of a successful update.
operator_update() {
    operator_confirm_gate
    operator_start_update
    app_wait_run_end "$RUN_MARK"
    operator_leave
}
