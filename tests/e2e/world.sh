# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154
# What the tests of a run that is killed or told to end share (sourced by crash.sh and terminate.sh,
# bash, set -euo pipefail): the scratch folder, the checks of a working folder after the end and
# after the run that heals it, and a whole run left alone.
#
# The sourcing script sets, before calling the checks:
#   product_files  the files of the product folder a complete run leaves as the server's
#   sound_files    the product files that must be byte for byte old or new after any end
#   scripts        the number of scripts of the catalogue: one table, then one row per script
# and keeps the old versions in $run/old and the new program in $run/new. The checks of what the
# scripts did are ledger_sound and ledger_complete; the ones here read the table APLICADO that
# fill_catalogue's scripts fill, and a script with other scripts defines its own after sourcing.

: "${ZELTO_SOURCE_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_E2E_DIR:?}"
shared=$ZELTO_SOURCE_DIR/tests/support/shell
# shellcheck source=tests/support/shell/drive.sh
source "$shared/drive.sh"

# A display far from the low numbers that other X servers on a shared machine take first: a server
# started elsewhere without seeing this one's lock would take its socket over.
xvfb_start() { # LOGFILE
    local n deadline
    for n in $(shuf -i 100-999 -n 20); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$1" 2>&1 &
        XVFB_PID=$!
        deadline=$((SECONDS + 30))
        while kill -0 "$XVFB_PID" 2>/dev/null && [[ ! -S /tmp/.X11-unix/X$n ]] && ((SECONDS < deadline)); do
            sleep 0.1
        done
        if [[ -S /tmp/.X11-unix/X$n ]] && kill -0 "$XVFB_PID" 2>/dev/null; then
            export DISPLAY=:$n
            return 0
        fi
        xvfb_stop
    done
    drive_fail "Xvfb did not start, see $1"
}

run=$ZELTO_E2E_DIR
road=setup
product=$run/ftp/tarvessimoro
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)

env_sh() { bash "$shared/env.sh" "$@"; }

drive_fail() {
    echo "FAIL [$road]: $*" >&2
    if [[ -z "${IN_PART:-}" && -n "${APP_LOG:-}" && -s "$APP_LOG" ]]; then
        echo "--- updater output ---" >&2
        cat "$APP_LOG" >&2
    fi
    exit 1
}
expect() { [[ "$2" == "$3" ]] || drive_fail "$1: got '$2', expected '$3'"; }

# Runs each check (a command line in one word) on its own, so that one failing does not hide the
# others; fails once all have run.
all_of() { # CHECK...
    local check failed=0
    for check in "$@"; do
        # shellcheck disable=SC2086 # the words of the check
        (IN_PART=1 && $check) || failed=1
    done
    ((failed == 0)) || drive_fail "see the failures above"
}

cleanup() {
    app_stop
    events_stop
    [[ -z "${SLOW_PID:-}" ]] || kill "$SLOW_PID" 2>/dev/null || true
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

# A fresh scratch folder, and the display, the event record and the servers on it.
start_world() {
    rm -rf "$run"
    mkdir -p "$run/xdg" "$run/old" "$run/new" "$run/logs"
    chmod 700 "$run/xdg"
    trap cleanup EXIT
    xvfb_start "$run/xvfb.log"
    events_start "$run/x-events.log"
    env_sh servers "$run" --owner $$ >/dev/null
    env_sh product "$run"
}

db_value() { # WORK SQL
    env_sh sql "$run" "$1" "SET HEADING OFF; $2" | sed -e 's/^ *//' -e 's/ *$//' | grep -av '^$' | head -1
}

# VERSAO of the working folder's database; empty without the table.
version_of() { env_sh version "$run" "$1" 2>/dev/null || true; }

catalogue_sql() { mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" --database=mssistema; }

# The catalogue: a table, then scripts-1 scripts that each add the row of their version after
# `body` (SQL run before the row; the statement's own text is the row). A script run twice either
# fails (the table exists) or leaves a second row of its version.
fill_catalogue() { # [ROW-STATEMENT-FORMAT]
    local row=${1:-"INSERT INTO APLICADO VALUES (''%04d'');"}
    # shellcheck disable=SC1091
    source "$run/servers.env"
    {
        echo "DELETE FROM scripts;"
        printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '0001', 'CREATE TABLE APLICADO (VERSAO VARCHAR(4));', 'S', NOW());\n"
        for ((v = 2; v <= scripts; ++v)); do
            # shellcheck disable=SC2059
            printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '%04d', '$row', 'S', NOW());\n" "$v" "$v"
        done
    } | catalogue_sql
}

# The catalogue with scripts 0001 to $scripts written by TEXT-FUNCTION VERSION (the script's text on
# its standard output, any characters: it travels in hexadecimal).
fill_catalogue_from() { # TEXT-FUNCTION
    local v
    # shellcheck disable=SC1091
    source "$run/servers.env"
    {
        echo "DELETE FROM scripts;"
        for ((v = 1; v <= scripts; ++v)); do
            printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '%04d', X'%s', 'S', NOW());\n" "$v" \
                "$("$1" "$v" | od -An -v -tx1 | tr -d ' \n')"
        done
    } | catalogue_sql
}

# The unpacker runs on its own and outlives a killed updater: let it finish before looking. Only
# an unpacker working in this test's folders counts: other tests on the machine run theirs.
wait_for_unpacker() {
    local deadline=$((SECONDS + 60))
    while ours_running unar; do
        ((SECONDS < deadline)) || drive_fail "the unpacker did not end"
        sleep 0.1
    done
}

ours_running() { # NAME
    local pid
    for pid in $(pgrep -x "$1"); do
        [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" != "$run"/* ]] || return 0
    done
    return 1
}

# After any end: each product file old or new, the program old or new (or set aside), and every
# script that ran recorded, once.
check_sound() { # WORK
    all_of "check_sound_files $1" "check_sound_ledger $1"
}

# A file taken out of its place by a put-in-place the cut stopped waits in the kept folder, named in
# the journal, for the next start.
kept_aside() { # WORK FILE OLD-COPY
    [[ ! -e "$1/$2" && -e "$1/zeltoupdate.journal" ]] && cmp -s "$1/zeltoupdate.antigo/$2" "$3"
}

check_sound_files() { # WORK
    local work=$1 f
    for f in "${sound_files[@]}"; do
        cmp -s "$work/$f" "$run/old/$f" || cmp -s "$work/$f" "$product/$f" || kept_aside "$work" "$f" "$run/old/$f" ||
            drive_fail "$f is neither its old nor its new version"
    done
    [[ ! -e "$work/Vostrane.rar" ]] || cmp -s "$work/Vostrane.rar" "$product/Vostrane.rar" ||
        drive_fail "Vostrane.rar is not the server's"
    if [[ -e "$work/Vostrane.exe" ]]; then
        cmp -s "$work/Vostrane.exe" "$run/old/Vostrane.exe" || cmp -s "$work/Vostrane.exe" "$run/new/Vostrane.exe" ||
            drive_fail "Vostrane.exe is neither the old nor the new program ($(stat -c %s "$work/Vostrane.exe") bytes;" \
                "old $(stat -c %s "$run/old/Vostrane.exe"), new $(stat -c %s "$run/new/Vostrane.exe"))"
    else
        cmp -s "$work/Vostrane.old" "$run/old/Vostrane.exe" || kept_aside "$work" Vostrane.exe "$run/old/Vostrane.exe" ||
            drive_fail "Vostrane.exe is missing and neither Vostrane.old nor the kept copy is the old program"
    fi
    # The copy set aside takes its name only once whole.
    [[ ! -e "$work/Vostrane.old" ]] || cmp -s "$work/Vostrane.old" "$run/old/Vostrane.exe" ||
        drive_fail "Vostrane.old is not the old program"
}

check_sound_ledger() { # WORK
    local version
    version=$(version_of "$1")
    ledger_sound "$1" "${version:-0}"
}

ledger_sound() { # WORK VERSION
    local version=$2
    ((10#$version > 1)) || return 0
    expect "rows of the scripts up to $version" "$(db_value "$1" 'SELECT COUNT(*) FROM APLICADO;')" \
        $((10#$version - 1))
    expect "scripts applied up to $version" \
        "$(db_value "$1" 'SELECT COUNT(DISTINCT VERSAO) FROM APLICADO;')" $((10#$version - 1))
}

ledger_complete() { # WORK
    expect "rows of the scripts" "$(db_value "$1" 'SELECT COUNT(*) FROM APLICADO;')" $((scripts - 1))
    expect "scripts applied" "$(db_value "$1" 'SELECT COUNT(DISTINCT VERSAO) FROM APLICADO;')" $((scripts - 1))
}

# The names in the working folder other than the product's, the customer's own files, the log, the
# lock that keeps a second updater out and the cache of the local files' digests, less those matching
# the patterns given (e.g. '*.zupart').
leftovers() { # WORK [PATTERN...]
    local work=$1 name pattern
    shift
    while IFS= read -r name; do
        for pattern in "${product_files[@]}" Vostrane.exe Vostrane.old Vostrane.INI atualiza.cfg dados Estoque.fr3 \
            zeltoupdate.log zeltoupdate.lock zeltoupdate.hashes "$@"; do
            # shellcheck disable=SC2053 # a pattern
            [[ $name == $pattern ]] && continue 2
        done
        echo "$name"
    done < <(ls -A "$work")
}

# After a run left alone: the server's files, the new program, every script applied once, and
# nothing else of the updater's in the working folder.
check_complete() { # WORK
    all_of "check_complete_files $1" "check_complete_ledger $1"
}

check_complete_files() { # WORK
    local work=$1 f left
    for f in "${product_files[@]}"; do
        cmp -s "$work/$f" "$product/$f" || drive_fail "$f is not the server's"
    done
    cmp -s "$work/Vostrane.exe" "$run/new/Vostrane.exe" || drive_fail "Vostrane.exe is not the new program"
    compgen -G "$work/SCRIPT_ERRO*" >/dev/null && drive_fail "a script was saved as failing"
    check_nothing_left "$work"
}

# Nothing of the updater's in the working folder but what it keeps between runs (and the names
# given), and no database snapshot.
check_nothing_left() { # WORK [PATTERN...]
    local left
    left=$(leftovers "$@")
    expect "other files in the working folder" "${left//$'\n'/ }" ""
    [[ -z "$(find "$1/dados" -name '*.zusnap*')" ]] || drive_fail "a database's snapshot stayed"
}

check_complete_ledger() { # WORK
    expect "VERSAO" "$(version_of "$1")" "$(printf '%04d' "$scripts")"
    ledger_complete "$1"
}

# A whole run, left alone, from the gate to "Sair"; then its checks. Sets RUN_MS to how long the
# run took. COMMAND, if given, is run (with its arguments) once "Atualizar agora" is pressed.
full_run() { # WORK LOG [COMMAND...]
    local start
    app_start "$1" "$2" "${app_env[@]}"
    operator_confirm_gate
    start=$(date +%s%N)
    operator_start_update
    (($# < 3)) || "${@:3}"
    app_wait_run_end "$RUN_MARK" 180
    RUN_MS=$((($(date +%s%N) - start) / 1000000))
    operator_leave
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker
    check_complete "$1"
}
