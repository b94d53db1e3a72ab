#!/usr/bin/env bash
# The whole update, end to end: the real updater started as a process of its own in prepared
# working folders, under Xvfb, driven with the keyboard as an operator would, against a real
# MariaDB catalogue and FTP server on 127.0.0.1 and embedded Firebird databases. The results are
# read from disk and from the databases once the updater has let go of them.
#
# Roads: a successful update and a second start that finds nothing to fetch; an unreachable FTP
# server (exit code 2, nothing touched); two updaters started at once in one folder (one refused); a
# failing script (saved file, notice, contact message, the site put back as it was) and the next
# start held at the notice.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTO_SCRAMBLE, ZELTO_MKRAR, ZELTO_SOURCE_DIR,
# ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

: "${ZELTO_SOURCE_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_E2E_DIR:?}"
shared=$ZELTO_SOURCE_DIR/tests/support/shell
# shellcheck source=tests/support/shell/drive.sh
source "$shared/drive.sh"

run=$ZELTO_E2E_DIR
road=setup

env_sh() { bash "$shared/env.sh" "$@"; }

drive_fail() {
    echo "FAIL [$road]: $*" >&2
    if [[ -n "${DISPLAY:-}" ]] && screenshot "$run/failure-$road.png" 2>/dev/null; then
        echo "screen at the failure: $run/failure-$road.png" >&2
    fi
    if [[ -n "${APP_LOG:-}" && -s "$APP_LOG" ]]; then
        echo "--- updater output ---" >&2
        cat "$APP_LOG" >&2
    fi
    exit 1
}

expect() { # WHAT ACTUAL EXPECTED
    [[ "$2" == "$3" ]] || drive_fail "$1: got '$2', expected '$3'"
}

cleanup() {
    app_stop
    events_stop
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

rm -rf "$run"
mkdir -p "$run/xdg"
chmod 700 "$run/xdg"
trap cleanup EXIT

product=$run/ftp/tarvessimoro
ftp_log=$run/logs/ftp-commands.log
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)

# ---------------------------------------------------------------------------------------------
# Reading the results

# The first value of a one-column select on the working folder's database, without padding.
db_value() { # WORK SQL
    env_sh sql "$run" "$1" "SET HEADING OFF; $2" | sed -e 's/^ *//' -e 's/ *$//' | grep -av '^$' | head -1
}

ftp_sessions() { grep -c ' USER ' "$ftp_log" || true; }

# Files fetched by FTP session N.
ftp_fetched() { # N
    sed -n "s/^$1 RETR //p" "$ftp_log" | sort | tr '\n' ' '
}

mtime() { stat -c %Y "$1"; }

# The server's time as its listing shows it: to the minute.
listed_time() { # FILE
    local t
    t=$(mtime "$1")
    echo $((t - t % 60))
}

wait_for_content() { # FILE EXPECTED-FILE SECONDS
    local deadline=$((SECONDS + $3))
    until cmp -s "$1" "$2"; do
        ((SECONDS < deadline)) || drive_fail "$1 did not get its new content within $3 s"
        sleep 0.1
    done
}

# ---------------------------------------------------------------------------------------------
road_success() {
    road=success
    local work=$run/success session old_exe
    env_sh workfolder "$run" "$work"
    old_exe=$run/old-Vostrane.exe
    cp "$work/Vostrane.exe" "$old_exe"
    local fr3_time
    fr3_time=$(mtime "$work/Estoque.fr3")

    app_start "$work" "$run/success.log" "${app_env[@]}"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    session=$(ftp_sessions)

    expect "files fetched" "$(ftp_fetched "$session")" "Leiame.txt Vostrane.rar "
    cmp -s "$product/Leiame.txt" "$work/Leiame.txt" || drive_fail "Leiame.txt is not the server's"
    cmp -s "$product/Vostrane.rar" "$work/Vostrane.rar" || drive_fail "Vostrane.rar is not the server's"
    expect "time of Leiame.txt" "$(mtime "$work/Leiame.txt")" "$(listed_time "$product/Leiame.txt")"
    expect "time of Vostrane.rar" "$(mtime "$work/Vostrane.rar")" "$(listed_time "$product/Vostrane.rar")"
    expect "time of the unchanged Estoque.fr3" "$(mtime "$work/Estoque.fr3")" "$fr3_time"
    [[ ! -e "$work/Arquivos_dlls" ]] || drive_fail "Arquivos_dlls was fetched"

    cmp -s "$old_exe" "$work/Vostrane.old" || drive_fail "Vostrane.old is not the previous Vostrane.exe"
    # The unpacker runs on its own, after the updater may have ended.
    unar -q -f -o "$run/expected" "$product/Vostrane.rar" >/dev/null
    wait_for_content "$work/Vostrane.exe" "$run/expected/Vostrane.exe" 60

    expect "VERSAO" "$(env_sh version "$run" "$work")" 0003
    expect "rows of PRODUTO (0001)" "$(db_value "$work" 'SELECT COUNT(*) FROM PRODUTO;')" 2
    expect "ESTOQUE_MINIMO (0002)" "$(db_value "$work" 'SELECT MIN(ESTOQUE_MINIMO) FROM PRODUTO;')" 10
    expect "procedure of 0003" "$(db_value "$work" \
        "SELECT COUNT(*) FROM RDB\$PROCEDURES WHERE RDB\$PROCEDURE_NAME = 'ABAIXO_DO_MINIMO';")" 1
    # The script's text reaches the database byte for byte, in the 8-bit code page.
    expect "accented text of 0001" \
        "$(db_value "$work" 'SELECT DESCRICAO FROM PRODUTO WHERE CODIGO = 2;' | iconv -f CP1252 -t UTF-8)" \
        "Óleo hidráulico 68"
    compgen -G "$work/SCRIPT_ERRO*" >/dev/null && drive_fail "a script was saved as failing"

    # Second start: everything is up to date; nothing is fetched or unpacked, no script runs.
    road=success-again
    app_start "$work" "$run/success-again.log" "${app_env[@]}"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    expect "FTP sessions" "$(ftp_sessions)" $((session + 1))
    expect "files fetched again" "$(ftp_fetched $((session + 1)))" ""
    cmp -s "$old_exe" "$work/Vostrane.old" || drive_fail "Vostrane.old was replaced"
    cmp -s "$run/expected/Vostrane.exe" "$work/Vostrane.exe" || drive_fail "Vostrane.exe was touched"
    expect "VERSAO" "$(env_sh version "$run" "$work")" 0003
}

road_unreachable_ftp() {
    road=unreachable-ftp
    local work=$run/unreachable
    env_sh workfolder "$run" "$work" --ftp-port "$(env_sh freeport)"
    cp "$work/Leiame.txt" "$run/unreachable-Leiame.txt"

    app_start "$work" "$run/unreachable.log" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    # "Não foi possível estabelecer conexão ftp. ... TENTE MAIS TARDE."
    app_keys ZeltoUpdate Return
    app_wait_exit 30
    expect "exit code" "$APP_EXIT" 2

    cmp -s "$run/unreachable-Leiame.txt" "$work/Leiame.txt" || drive_fail "Leiame.txt changed"
    [[ ! -e "$work/Vostrane.rar" && ! -e "$work/Vostrane.old" ]] || drive_fail "the executable was touched"
    expect "version table (no scripts ran)" "$(db_value "$work" \
        "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'VERSAO';")" 0
}

road_failing_script() {
    road=failing-script
    local work=$run/failing saved sessions
    env_sh catalogue "$run" failing
    env_sh workfolder "$run" "$work"
    local old_exe=$run/failing-old-Vostrane.exe old_leiame=$run/failing-old-Leiame.txt
    cp "$work/Vostrane.exe" "$old_exe"
    cp "$work/Leiame.txt" "$old_leiame"

    app_start "$work" "$run/failing.log" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    # The notice names the saved file ("&Cont.." closes it); then the contact message, and the
    # program ends.
    app_keys Erro alt+c
    app_keys ZeltoUpdate Return
    app_wait_exit 30
    expect "exit code" "$APP_EXIT" 0

    local files=("$work"/SCRIPT_ERRO*)
    expect "saved failing scripts" "${#files[@]}" 1
    saved=${files[0]}
    [[ -f "$saved" && "$(basename "$saved")" == SCRIPT_ERRO_DT_*_HR_*.TXT ]] ||
        drive_fail "unexpected saved file name: $(basename "$saved")"
    expect "first line of the saved file" "$(head -1 "$saved")" $'/* ERRO: \r'
    grep -q 'PRODUTOS' "$saved" || drive_fail "the saved file does not carry the engine's message"
    # After the comment: a blank line, then the script exactly as it was run (CR LF line ends).
    expect "script in the saved file" "$(sed -n '/^\.\.\.\.\.  \*\/\r$/,$p' "$saved" | tail -n +3)" \
        "$(printf 'ALTER TABLE PRODUTO ADD ESTOQUE_MINIMO INTEGER;\r\nUPDATE PRODUTOS SET ESTOQUE_MINIMO = 10;\r')"

    # The site is put back as it was before the run: the database from its snapshot (no VERSAO, no
    # table of 0001, none of 0002's column), the old program and files, nothing of the release.
    grep -q 'restaurado' "$saved" || drive_fail "the saved file does not say the site was put back"
    expect "VERSAO (as before the run: none)" "$(db_value "$work" \
        "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ('VERSAO', 'PRODUTO');")" 0
    cmp -s "$work/Vostrane.exe" "$old_exe" || drive_fail "Vostrane.exe is not the old program"
    cmp -s "$work/Leiame.txt" "$old_leiame" || drive_fail "Leiame.txt is not the old one"
    [[ ! -e "$work/Vostrane.rar" && ! -e "$work/Vostrane.old" ]] || drive_fail "a file of the release stayed"
    [[ ! -e "$work/zeltoupdate.journal" && ! -e "$work/zeltoupdate.novo" && ! -e "$work/zeltoupdate.antigo" ]] ||
        drive_fail "the release's own files stayed"
    [[ -z "$(find "$work/dados" -name '*.zusnap*')" ]] || drive_fail "a snapshot stayed"

    # Next start: the gate gives way to the notice by itself, and the program ends without updating.
    road=failing-script-next-start
    sessions=$(ftp_sessions)
    local mark notice
    mark=$(events_mark)
    app_start "$work" "$run/failing-again.log" "${app_env[@]}"
    notice=$(app_window Erro)
    app_keys Erro alt+c
    app_wait_exit 30
    expect "exit code" "$APP_EXIT" 0
    # The gate (hidden again at once) and the notice, and no other window.
    expect "windows shown" "$(events_mapped "$mark" "$notice")" 2
    expect "FTP sessions" "$(ftp_sessions)" "$sessions"
}

# Two updaters started at once in one folder (an operator's double click): one says the update
# already runs there and ends without touching anything; the other updates as always.
road_second_updater() {
    road=second-updater
    local work=$run/second a b loser winner pid code deadline
    env_sh workfolder "$run" "$work"
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb "${app_env[@]}" "$ZELTOUPDATE") >"$run/second-a.log" 2>&1 &
    a=$!
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb "${app_env[@]}" "$ZELTOUPDATE") >"$run/second-b.log" 2>&1 &
    b=$!
    deadline=$((SECONDS + 60))
    loser=
    while [[ -z "$loser" ]]; do
        for pid in $a $b; do
            APP_PID=$pid
            [[ -z "$(app_search --onlyvisible ZeltoUpdate)" ]] || loser=$pid
        done
        ((SECONDS < deadline)) || drive_fail "neither updater said that the update already runs there"
        sleep 0.1
    done
    winner=$a
    [[ $loser != "$a" ]] || winner=$b
    APP_PID=$loser
    app_keys ZeltoUpdate Return
    code=0
    wait "$loser" || code=$?
    expect "exit code of the second updater" "$code" 0
    expect "runs in the log before the update" "$(grep -c '==== ZeltoUpdate iniciado' "$work/zeltoupdate.log")" 1
    APP_PID=$winner APP_LOG=$run/second-a.log
    [[ $winner == "$a" ]] || APP_LOG=$run/second-b.log
    operator_update
    expect "exit code" "$APP_EXIT" 0
    expect "VERSAO" "$(env_sh version "$run" "$work")" 0003
    expect "runs in the log" "$(grep -c '==== ZeltoUpdate iniciado' "$work/zeltoupdate.log")" 1
}

# ---------------------------------------------------------------------------------------------
xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh servers "$run" --owner $$ >/dev/null
env_sh catalogue "$run" good
env_sh product "$run"

road_success
road_unreachable_ftp
road_second_updater
road_failing_script
road=finished
echo "e2e: all roads passed"
