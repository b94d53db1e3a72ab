#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
# Each run's report, end to end: the real updater under Xvfb against the real catalogue, FTP server
# and Firebird databases; the rows of execucoes are read with the mariadb client afterwards.
#
# Roads: a successful run (row complete: site, program before and after, files, versions); a failing
# script (the script's version, database and the engine's message, no path outside the working
# folder) and the next start held at the notice ("bloqueado"); a run killed while it works (the row
# written at its start stays "interrompido" without an end); an account without the right to insert
# still updates, and the log says why nothing was reported. Last, the fleet page of these reports
# lists the failing site first.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTO_SCRAMBLE, ZELTO_MKRAR, ZELTO_FLEET, ZELTO_SOURCE_DIR,
# ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"

reports() { env_sh reports "$run" "$1"; }
# The newest report of a working folder's run, one column.
latest() { # COLUMN [WHERE]
    reports "SELECT $1 FROM execucoes WHERE ${2:-TRUE} ORDER BY id DESC LIMIT 1;"
}
count_reports() { reports "SELECT COUNT(*) FROM execucoes;"; }
program_of() { echo "sha256:$(sha256sum "$1" | cut -d' ' -f1)"; }
# Each road its own site on the page: the company of its Vostrane.INI.
name_site() { # WORK COMPANY
    sed -i "s/^EMPRESA=.*\r\$/EMPRESA=$2\r/" "$1/Vostrane.INI"
}

road_success() {
    road=success
    local work=$run/success before
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    before=$(program_of "$work/Vostrane.exe")
    app_start "$work" "$run/success.log" "${app_env[@]}"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker

    expect "reports" "$(count_reports)" 1
    expect "outcome" "$(latest resultado)" sucesso
    expect "company ([GERAL] EMPRESA)" "$(latest empresa)" "Almoxarifado Central"
    expect "computer" "$(latest computador)" "$(hostname)"
    expect "ended" "$(latest 'fim IS NOT NULL AND fim >= inicio')" 1
    expect "program before" "$(latest programa_antes)" "$before"
    expect "program after" "$(latest programa_depois)" "$(program_of "$work/Vostrane.exe")"
    expect "files fetched (Leiame.txt, Vostrane.rar)" "$(latest arquivos)" 2
    expect "bytes fetched" "$(latest bytes)" \
        $(($(stat -c %s "$product/Leiame.txt") + $(stat -c %s "$product/Vostrane.rar")))
    expect "database versions" "$(latest "JSON_VALUE(bancos, '\$[0].antes'), JSON_VALUE(bancos, '\$[0].depois')")" \
        "$(printf '0\t0003')"
    expect "no failure" "$(latest "CONCAT_WS('|', script_versao, script_banco, mensagem)")" ""
}

road_failing_script() {
    road=failing-script
    local work=$run/failing
    env_sh catalogue "$run" failing
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Script"
    app_start "$work" "$run/failing.log" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    app_keys Erro alt+c
    app_keys ZeltoUpdate Return
    app_wait_exit 30

    expect "outcome" "$(latest resultado)" erro_script
    expect "company" "$(latest empresa)" "Filial Script"
    expect "failing script" "$(latest script_versao)" 0002
    latest mensagem | grep -q PRODUTOS || drive_fail "the engine's message is not in the report"
    # The database is named inside the working folder; nothing of the folders above it is sent.
    expect "database of the failing script" "$(latest script_banco)" "dados/VOSTRANE.FDB"
    reports "SELECT CONCAT_WS(' ', empresa, mensagem, script_banco, bancos) FROM execucoes;" | grep -qF "$run" &&
        drive_fail "a path outside the working folder reached the reports"

    # The next start stops at the notice, and says so.
    road=failing-script-locked
    app_start "$work" "$run/failing-again.log" "${app_env[@]}"
    app_keys Erro alt+c
    app_wait_exit 30
    expect "outcome of the held start" "$(latest resultado)" bloqueado
    latest mensagem | grep -q '^SCRIPT_ERRO_DT_.*\.TXT$' || drive_fail "the held start does not name the saved file"
}

road_killed() {
    road=killed
    local work=$run/killed deadline
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Interrompida"
    # Something to fetch for a while, so the kill falls inside the run.
    head -c $((150 * 1024 * 1024)) /dev/urandom >"$product/Manual.pdf"
    local before
    before=$(count_reports)
    app_start "$work" "$run/killed.log" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    deadline=$((SECONDS + 60))
    until [[ "$(count_reports)" -gt "$before" ]]; do
        ((SECONDS < deadline)) || drive_fail "no report was written at the start of the run"
        sleep 0.05
    done
    kill -9 "$APP_PID"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    rm -f "$product/Manual.pdf"
    wait_for_unpacker
    expect "ended before the kill" "$(latest 'fim IS NULL')" 1
    expect "outcome of the killed run" "$(latest resultado)" interrompido
}

road_no_insert_right() {
    road=no-insert-right
    local work=$run/no-insert before
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Sem Direito"
    reports "REVOKE INSERT, UPDATE ON mssistema.execucoes FROM 'vendas'@'127.0.0.1';"
    before=$(count_reports)
    app_start "$work" "$run/no-insert.log" "${app_env[@]}"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker
    expect "VERSAO (the run went on)" "$(env_sh version "$run" "$work")" 0003
    expect "reports" "$(count_reports)" "$before"
    grep -q "Relatório da execução não registrado" "$work/zeltoupdate.log" ||
        drive_fail "the log does not say that the report failed"
    reports "GRANT INSERT, UPDATE ON mssistema.execucoes TO 'vendas'@'127.0.0.1';"
}

road_fleet_page() {
    road=fleet-page
    ZELTO_FLEET=${ZELTO_FLEET:?} env_sh fleet "$run" "$run/frota.html" >/dev/null
    # Held first, then the interrupted run, then the success; the site without rights is absent.
    expect "sites on the page, in order" \
        "$(sed -n 's/^<tr class="site" data-resultado="\([a-z_]*\)"><td>\([^<]*\)<.*/\1 \2/p' "$run/frota.html" |
            tr '\n' ';')" "bloqueado Filial Script;interrompido Filial Interrompida;sucesso Almoxarifado Central;"
}

start_world
road_success
road_failing_script
road_killed
road_no_insert_right
road_fleet_page
road=finished
echo "report: all roads passed"
