#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
# Each run's report, end to end: the real updater under Xvfb against the real catalogue (set up as
# the vendor's guide says: the procedures, the sites' grants), FTP server and Firebird databases;
# the rows of execucoes are read with the mariadb client afterwards.
#
# Roads: a successful run (row complete: site, account, program before and after, files, versions);
# a failing script (the script's version, database and the engine's message) and the next start
# held at the notice ("bloqueado": the same script, database and message, and the saved file); a run
# killed while it works (the row written at its start stays without an end); a site whose working
# folder and database folders hold blanks and accents, its database first inside the working folder,
# then beside it, through a success, a failing script and a held start; an account without the right
# to call the procedures still updates, and the log says once why nothing was reported. Then no row
# holds a path outside a working folder, whole or with its separators made "_". Last, the fleet page
# of these reports: the held sites first, the killed run under way, then interrupted once it is old.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTO_SCRAMBLE, ZELTO_MKRAR, ZELTO_FLEET, ZELTO_SOURCE_DIR,
# ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"

reports() { env_sh reports "$run" "$1"; }
# The newest report, one column.
latest() { # COLUMN [WHERE]
    reports "SELECT $1 FROM execucoes WHERE ${2:-TRUE} ORDER BY id DESC LIMIT 1;"
}
count_reports() { reports "SELECT COUNT(*) FROM execucoes;"; }
program_of() { echo "sha256:$(sha256sum "$1" | cut -d' ' -f1)"; }
# Each road its own site on the page: the company of its Vostrane.INI.
name_site() { # WORK COMPANY
    sed -i "s/^EMPRESA=.*\r\$/EMPRESA=$2\r/" "$1/Vostrane.INI"
}
# Moves the working folder's database from FROM to TO and names it there in Vostrane.INI, whose text
# is the system's 8-bit code page.
move_database() { # WORK FROM TO
    local ini=$1/Vostrane.INI
    mkdir -p "$(dirname "$3")"
    mv "$2" "$3"
    { printf '[BANCO]DADOS=1%s\r\n' "$3" | iconv -f UTF-8 -t CP1252; tail -n +2 "$ini"; } >"$ini.new"
    mv "$ini.new" "$ini"
}
run_to_the_end() { # WORK LOG
    app_start "$1" "$2" "${app_env[@]}"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker
}
run_failing() { # WORK LOG
    app_start "$1" "$2" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    app_keys Erro alt+c
    app_keys ZeltoUpdate Return
    app_wait_exit 30
}
run_held() { # WORK LOG
    app_start "$1" "$2" "${app_env[@]}"
    app_keys Erro alt+c
    app_wait_exit 30
}

road_success() {
    road=success
    local work=$run/success before
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    before=$(program_of "$work/Vostrane.exe")
    run_to_the_end "$work" "$run/success.log"

    expect "reports" "$(count_reports)" 1
    expect "outcome" "$(latest resultado)" sucesso
    expect "company ([GERAL] EMPRESA)" "$(latest empresa)" "Almoxarifado Central"
    expect "computer" "$(latest computador)" "$(hostname)"
    expect "the calling account, as the server saw it" "$(latest "CONCAT(conta, '@', origem)")" vendas@127.0.0.1
    expect "ended" "$(latest 'fim IS NOT NULL AND fim >= inicio')" 1
    expect "program before" "$(latest programa_antes)" "$before"
    expect "program after" "$(latest programa_depois)" "$(program_of "$work/Vostrane.exe")"
    expect "files fetched (Leiame.txt, Vostrane.rar)" "$(latest arquivos)" 2
    expect "bytes fetched" "$(latest bytes)" \
        $(($(stat -c %s "$product/Leiame.txt") + $(stat -c %s "$product/Vostrane.rar")))
    expect "database versions" \
        "$(latest "JSON_VALUE(bancos, '\$[0].banco'), JSON_VALUE(bancos, '\$[0].antes'), JSON_VALUE(bancos, '\$[0].depois')")" \
        "$(printf 'dados/VOSTRANE.FDB\t0\t0003')"
    expect "no failure" "$(latest "CONCAT_WS('|', script_versao, script_banco, mensagem)")" ""
}

road_failing_script() {
    road=failing-script
    local work=$run/failing
    env_sh catalogue "$run" failing
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Script"
    run_failing "$work" "$run/failing.log"

    expect "outcome" "$(latest resultado)" erro_script
    expect "company" "$(latest empresa)" "Filial Script"
    expect "failing script" "$(latest script_versao)" 0002
    latest mensagem | grep -q PRODUTOS || drive_fail "the engine's message is not in the report"
    expect "database of the failing script" "$(latest script_banco)" "dados/VOSTRANE.FDB"

    # The next start stops at the notice, and says why: the same script, database and message.
    road=failing-script-held
    run_held "$work" "$run/failing-again.log"
    expect "outcome of the held start" "$(latest resultado)" bloqueado
    expect "held by" "$(latest "CONCAT_WS('|', script_versao, script_banco)")" "0002|dados/VOSTRANE.FDB"
    latest mensagem | grep -q PRODUTOS || drive_fail "the held start does not carry the engine's message"
    latest arquivo_salvo | grep -q '^SCRIPT_ERRO_DT_.*_HR_.* M-dados_VOSTRANE\.FDB\.TXT$' ||
        drive_fail "the held start does not name the saved file by its relative database: $(latest arquivo_salvo)"
}

road_killed() {
    road=killed
    local work=$run/killed deadline before
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Interrompida"
    # Something to fetch for a while, so the kill falls inside the run.
    head -c $((150 * 1024 * 1024)) /dev/urandom >"$product/Manual.pdf"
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

# A site of a customer whose folders have blanks and accents: the working folder, a database folder
# inside it, then one beside it.
road_blanks() {
    road=blanks
    local work="$run/Cliente Secreto Ltda/Estação 1" beside="$run/Cliente Secreto Ltda/dados da empresa"
    mkdir -p "$run/Cliente Secreto Ltda"
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    name_site "$work" "Cliente Secreto"
    move_database "$work" "$work/dados/VOSTRANE.FDB" "$work/dados novos/BASE.FDB"
    run_to_the_end "$work" "$run/blanks-success.log"
    expect "outcome" "$(latest resultado)" sucesso
    expect "database inside the working folder" "$(latest "JSON_VALUE(bancos, '\$[0].banco')")" \
        "dados novos/BASE.FDB"

    road=blanks-failing
    env_sh catalogue "$run" failing
    move_database "$work" "$work/dados novos/BASE.FDB" "$beside/BASE.FDB"
    # The database reached 0003 inside; in its new place it is back before the failing script.
    printf "UPDATE VERSAO SET VERSAO = '0001';\nCOMMIT;\n" |
        FIREBIRD_LOCK=$run/fblock isql-fb -q -user root -bail "$beside/BASE.FDB" >/dev/null
    run_failing "$work" "$run/blanks-failing.log"
    expect "outcome" "$(latest resultado)" erro_script
    expect "database beside the working folder: its name only" "$(latest script_banco)" "…/BASE.FDB"
    expect "the same in the versions" "$(latest "JSON_VALUE(bancos, '\$[0].banco')")" "…/BASE.FDB"

    road=blanks-held
    run_held "$work" "$run/blanks-held.log"
    expect "outcome" "$(latest resultado)" bloqueado
    expect "held by" "$(latest "CONCAT_WS('|', script_versao, script_banco)")" "0002|…/BASE.FDB"
    latest arquivo_salvo | grep -q '^SCRIPT_ERRO_DT_.*_HR_.* M-…_BASE\.FDB\.TXT$' ||
        drive_fail "the saved file's name carries its database's folders: $(latest arquivo_salvo)"
    ls "$work" | grep -q "SCRIPT_ERRO_.*Cliente Secreto Ltda_dados da empresa_BASE.FDB.TXT" ||
        drive_fail "the saved file does not hold the whole path, so this road proves nothing"
}

road_no_execute_right() {
    road=no-execute-right
    local work=$run/no-right before
    env_sh catalogue "$run" good
    env_sh workfolder "$run" "$work"
    name_site "$work" "Filial Sem Direito"
    reports "REVOKE EXECUTE ON PROCEDURE mssistema.execucao_inicio FROM 'vendas'@'127.0.0.1';"
    before=$(count_reports)
    run_to_the_end "$work" "$run/no-right.log"
    expect "VERSAO (the run went on)" "$(env_sh version "$run" "$work")" 0003
    expect "reports" "$(count_reports)" "$before"
    expect "lines in the log on the report" "$(grep -c "Relatório da execução não registrado" "$work/zeltoupdate.log")" 1
    reports "GRANT EXECUTE ON PROCEDURE mssistema.execucao_inicio TO 'vendas'@'127.0.0.1';"
}

# Whatever the road, no row names a folder of the site outside its working folder: not whole, not
# with its separators made "_" as in a saved file's name.
road_no_paths() {
    road=no-paths
    local rows mangled
    rows=$(reports "SELECT CONCAT_WS(' ', empresa, computador, programa_antes, programa_depois, liberacao, bancos,
                           script_versao, script_banco, mensagem, conta, origem, arquivo_salvo) FROM execucoes;")
    mangled=${run//\//_}
    [[ -n "$rows" ]] || drive_fail "no report to look at"
    for outside in "$run" "${mangled#_}" "Cliente Secreto Ltda" "dados da empresa" "Estação 1"; do
        ! grep -qF -- "$outside" <<<"$rows" || drive_fail "a report holds '$outside': $(grep -F -- "$outside" <<<"$rows")"
    done
}

road_fleet_page() {
    road=fleet-page
    local sites
    sites() {
        ZELTO_FLEET=${ZELTO_FLEET:?} env_sh fleet "$run" "$run/frota.html" >/dev/null
        sed -n 's/^<tr class="site" data-resultado="\([a-z_]*\)"><td>[^<]*<span[^>]*>[^<]*<\/span><\/td><td>\([^<]*\)<.*/\1 \2/p' \
            "$run/frota.html" | tr '\n' ';'
    }
    # Held first, then the killed run, under way for all the page can tell, then the successes; the
    # site without rights is absent.
    expect "sites on the page, in order" "$(sites)" \
        "bloqueado Cliente Secreto;bloqueado Filial Script;em_andamento Filial Interrompida;sucesso Almoxarifado Central;"
    grep -q 'id="identidades"' "$run/frota.html" || drive_fail "the page does not say the identities are declared"
    # Hours later the same run reads as interrupted.
    reports "UPDATE execucoes SET inicio = inicio - INTERVAL 4 HOUR WHERE fim IS NULL;"
    expect "sites on the page, hours later" "$(sites)" \
        "bloqueado Cliente Secreto;bloqueado Filial Script;interrompido Filial Interrompida;sucesso Almoxarifado Central;"
}

start_world
road_success
road_failing_script
road_killed
road_blanks
road_no_execute_right
road_no_paths
road_fleet_page
road=finished
echo "report: all roads passed"
