#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
# The updater replacing itself, end to end: the real updater (version A, installed in a folder of its
# own with its settings file there) against a signed release whose trusted comment offers
# updater=B and whose SHA256SUMS lists the package under zeltoupdate/; B is the same source built
# one version later (zeltoupdate-next). Under Xvfb, against the real catalogue, FTP server and
# Firebird databases; the operator confirms the gate once.
#
# Roads: A takes B, B carries on with the run by itself and installs the release (its files are B's
# package byte for byte, the settings file is untouched, the report row and the fleet page read
# A → B); a tampered B and an older one are not taken; a B that exits with an error, and one that
# never confirms its start, are put back and not fetched again; a power cut (A and every process it
# started) while the new updater starts heals at the next start.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTOUPDATE_NEXT, ZELTO_SCRAMBLE, ZELTO_MKRAR, ZELTO_FLEET,
# ZELTO_SOURCE_DIR, ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"
: "${ZELTOUPDATE_NEXT:?}"
built_a=$ZELTOUPDATE
built_b=$ZELTOUPDATE_NEXT
version_a=$(strings "$built_a" | sed -n 's/^@(#)ZeltoUpdate //p' | head -1)
version_b=$(strings "$built_b" | sed -n 's/^@(#)ZeltoUpdate //p' | head -1)
scripts=3
powercut=(/usr/bin/python3 "$ZELTO_SOURCE_DIR/tests/support/powercut.py")
inst=$run/programa
product_files=(Leiame.txt Vostrane.rar Estoque.fr3)
# The updater's settings beside it, where a site keeps them: no ZELTOUPDATE_INI.
site_env=(FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg" LANG=C.UTF-8 LC_ALL=C.UTF-8)

reports() { env_sh reports "$run" "$1"; }
latest() { reports "SELECT $1 FROM execucoes ORDER BY id DESC LIMIT 1;"; }

# The vendor's key and the packages: A as installed, B as published.
make_packages() {
    minisign -G -W -p "$run/vendor.pub" -s "$run/vendor.key" >/dev/null 2>&1 || drive_fail "minisign -G failed"
    mkdir -p "$run/pacote-a" "$run/pacote-b"
    cp "$built_a" "$run/pacote-a/zeltoupdate"
    cp "$built_b" "$run/pacote-b/zeltoupdate"
    for p in a b; do
        cp "$ZELTO_SCRAMBLE" "$run/pacote-$p/zeltoupdate-scramble"
        printf 'ZeltoUpdate %s\r\n' "$p" >"$run/pacote-$p/LEIAME.txt"
    done
    {
        cat "$run/zeltoupdate.ini"
        printf '[trust]\npublic_key=%s\n' "$(sed -n 2p "$run/vendor.pub")"
    } >"$run/site.ini"
}

# A fresh installation of A, with the site's settings (start limit TIMEOUT seconds).
install_a() { # [TIMEOUT]
    rm -rf "$inst"
    cp -a "$run/pacote-a" "$inst"
    { cat "$run/site.ini"; printf '[updater]\nstart_timeout=%s\n' "${1:-60}"; } >"$inst/zeltoupdate.ini"
    chmod 600 "$inst/zeltoupdate.ini"
    cp -p "$inst/zeltoupdate.ini" "$run/site-settings.ini"
}

# The product folder's signed list, with the package of FOLDER under zeltoupdate/ offered as
# updater=VERSION (none without arguments); each signature a release number higher than the last.
release_number=0
publish() { # [VERSION FOLDER]
    rm -rf "$product/zeltoupdate"
    local comment
    release_number=$((release_number + 1))
    comment="release=2027.1.$release_number date=$(date -u +%F)"
    (cd "$product" && sha256sum "${product_files[@]}" >"$run/SHA256SUMS")
    if (($#)); then
        cp -a "$2" "$product/zeltoupdate"
        comment+=" updater=$1"
        (cd "$product" && find zeltoupdate -type f | sort | xargs sha256sum >>"$run/SHA256SUMS")
    fi
    mv "$run/SHA256SUMS" "$product/SHA256SUMS"
    rm -f "$product/SHA256SUMS.minisig"
    minisign -S -s "$run/vendor.key" -m "$product/SHA256SUMS" -t "$comment" >/dev/null 2>&1 ||
        drive_fail "cannot sign the release"
}

# The one updater process running from the installation.
installed_pid() {
    local deadline=$((SECONDS + 60)) pid
    while ((SECONDS < deadline)); do
        pid=$(pgrep -f -x "$inst/zeltoupdate" | head -1 || true)
        [[ -n "$pid" ]] && echo "$pid" && return 0
        sleep 0.1
    done
    drive_fail "no updater runs from $inst"
}

wait_gone() { # PID SECONDS
    local deadline=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        ((SECONDS < deadline)) || drive_fail "process $1 did not end within $2 s"
        sleep 0.1
    done
}

# The run is over once its report row is complete.
wait_report_end() { # BEFORE-COUNT
    local deadline=$((SECONDS + 180))
    until [[ "$(reports "SELECT COUNT(*) FROM execucoes WHERE fim IS NOT NULL;")" -gt "$1" ]]; do
        ((SECONDS < deadline)) || drive_fail "the run did not end within 180 s"
        sleep 0.2
    done
}
ended_runs() { reports "SELECT COUNT(*) FROM execucoes WHERE fim IS NOT NULL;"; }

new_site() { # NAME
    work=$run/$1
    env_sh workfolder "$run" "$work"
    sed -i "s/^EMPRESA=.*\r\$/EMPRESA=$1\r/" "$work/Vostrane.INI"
    cp "$work/Vostrane.exe" "$run/old/Vostrane.exe"
}

installed_is() { # PACKAGE-FOLDER: the installation holds that package's files, and the site's settings
    local f
    for f in zeltoupdate zeltoupdate-scramble LEIAME.txt; do
        cmp -s "$inst/$f" "$1/$f" || drive_fail "$f of the installation is not the one of $1"
    done
    cmp -s "$inst/zeltoupdate.ini" "$run/site-settings.ini" || drive_fail "the settings file changed"
    [[ ! -e "$inst/zeltoupdate.troca" && ! -e "$inst/zeltoupdate.nova" ]] ||
        drive_fail "the replacement's record or staging folder stayed"
}

# A run of A left alone that keeps its updater: the release installed by A.
run_keeping_a() { # ROAD
    local before
    before=$(ended_runs)
    APP_LOG=$run/$1.log
    ZELTOUPDATE=$inst/zeltoupdate app_start "$work" "$APP_LOG" "${site_env[@]}"
    operator_confirm_gate
    operator_start_update
    wait_report_end "$before"
    operator_leave
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker
    check_complete "$work"
    installed_is "$run/pacote-a"
    expect "updater after the run" "$(latest "IFNULL(atualizador_depois, '-')")" -
}

road_handover() {
    road=handover
    install_a
    publish "$version_b" "$run/pacote-b"
    new_site FilialTroca
    local before a b
    before=$(ended_runs)
    ZELTOUPDATE=$inst/zeltoupdate app_start "$work" "$run/handover-a.log" "${site_env[@]}"
    a=$APP_PID
    operator_confirm_gate
    operator_start_update
    # A ends once B confirmed its start; B carries on without a gate.
    app_wait_exit 120
    expect "exit code of A" "$APP_EXIT" 0
    b=$(installed_pid)
    [[ "$b" != "$a" ]] || drive_fail "the updater did not hand over"
    wait_report_end "$before"
    APP_PID=$b
    app_keys 'Atualização de Sistema' alt+s
    wait_gone "$b" 30
    APP_PID=
    wait_for_unpacker
    check_complete "$work"
    installed_is "$run/pacote-b"
    cmp -s "$inst/zeltoupdate.anterior/zeltoupdate" "$run/pacote-a/zeltoupdate" || drive_fail "A is not kept aside"
    expect "rows of the run" "$(reports "SELECT COUNT(*) FROM execucoes WHERE empresa = 'FilialTroca';")" 1
    expect "updater before and after" "$(latest "CONCAT(versao_atualizador, ' ', atualizador_depois)")" \
        "$version_a $version_b"
    expect "outcome" "$(latest resultado)" sucesso
    grep -q "Atualizador $version_b confirmou o início" "$work/zeltoupdate.log" ||
        drive_fail "the log does not tell the hand-over"
    # The next run finds nothing newer: the updater stays.
    road=handover-again
    new_site FilialTroca2
    local files_before
    files_before=$(grep -c 'RETR zeltoupdate/' "$run/logs/ftp-commands.log" || true)
    before=$(ended_runs)
    ZELTOUPDATE=$inst/zeltoupdate app_start "$work" "$run/handover-again.log" "${site_env[@]}"
    operator_confirm_gate
    operator_start_update
    wait_report_end "$before"
    operator_leave
    expect "package fetched again" "$(grep -c 'RETR zeltoupdate/' "$run/logs/ftp-commands.log" || true)" \
        "$files_before"
    installed_is "$run/pacote-b"
}

# Packages that are not taken: the run goes on with A and installs the release.
road_not_taken() { # ROAD WHAT
    road=$1
    install_a
    case $2 in
        tampered)
            publish "$version_b" "$run/pacote-b"
            printf 'x' >>"$product/zeltoupdate/zeltoupdate"
            ;;
        older)
            publish 0.0.9 "$run/pacote-b"
            ;;
        unsigned)
            publish
            cp -a "$run/pacote-b" "$product/zeltoupdate"
            ;;
    esac
    new_site "Filial-$1"
    run_keeping_a "$1"
    case $2 in
        tampered) expect "refused" "$(latest atualizador_recusado)" "$version_b" ;;
        older) expect "refused" "$(latest atualizador_recusado)" 0.0.9 ;;
        unsigned) expect "refused" "$(latest "IFNULL(atualizador_recusado, '-')")" - ;;
    esac
}

# A signed B that does not start: put back, refused, and not fetched by the next run.
road_broken_start() { # ROAD SCRIPT TIMEOUT
    road=$1
    install_a "$3"
    rm -rf "$run/pacote-$1"
    cp -a "$run/pacote-b" "$run/pacote-$1"
    printf '#!/bin/sh\n%s\n' "$2" >"$run/pacote-$1/zeltoupdate"
    chmod +x "$run/pacote-$1/zeltoupdate"
    publish "$version_b" "$run/pacote-$1"
    new_site "Filial-$1"
    run_keeping_a "$1"
    expect "refused" "$(latest atualizador_recusado)" "$version_b"
    grep -q "^$version_b " "$inst/zeltoupdate.recusadas" || drive_fail "the version is not recorded as refused"
    pgrep -f "$inst/zeltoupdate" >/dev/null && drive_fail "the new updater still runs"
    road=$1-again
    local fetched
    fetched=$(grep -c 'RETR zeltoupdate/' "$run/logs/ftp-commands.log" || true)
    new_site "Filial-$1-2"
    run_keeping_a "$1-again"
    expect "package fetched again" "$(grep -c 'RETR zeltoupdate/' "$run/logs/ftp-commands.log" || true)" "$fetched"
}

# The power goes while B starts: A and B die in the same instant. The next start undoes the
# replacement (the installed program is then B: it puts A back and starts it) or, when B had
# confirmed already, keeps B; either way the next run completes.
road_power_cut() {
    road=power-cut
    install_a
    publish "$version_b" "$run/pacote-b"
    new_site FilialCorte
    local group cut deadline
    ZELTOUPDATE=$inst/zeltoupdate app_start "$work" "$run/cut.log" "${site_env[@]}"
    group=$("${powercut[@]}" join "$APP_PID")
    operator_confirm_gate
    operator_start_update
    deadline=$((SECONDS + 60))
    until [[ -e "$inst/zeltoupdate.troca" ]]; do
        ((SECONDS < deadline)) || drive_fail "no replacement began"
        sleep 0.01
    done
    cut=$("${powercut[@]}" watch --pid "$APP_PID" --work "$work" --cgroup "$group" --at start)
    echo "power cut: $cut ($(sed -n 's/^etapa=//p' "$inst/zeltoupdate.troca" 2>/dev/null || echo 'no record'))"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    [[ -z "$group" ]] || rmdir "$group" 2>/dev/null || true
    pgrep -f "$inst/zeltoupdate" >/dev/null && drive_fail "an updater survived the cut"

    # The next start, as the operator makes it.
    road=power-cut-next
    local before
    before=$(ended_runs)
    ZELTOUPDATE=$inst/zeltoupdate app_start "$work" "$run/cut-next.log" "${site_env[@]}"
    local first=$APP_PID
    # Undone under B, the start hands the screen to A, which the operator confirms.
    deadline=$((SECONDS + 60))
    while kill -0 "$first" 2>/dev/null && [[ -z "$(app_search --onlyvisible 'Atualização')" ]]; do
        ((SECONDS < deadline)) || drive_fail "no gate after the cut"
        sleep 0.1
    done
    if ! kill -0 "$first" 2>/dev/null; then
        APP_PID=$(installed_pid)
        cmp -s "$inst/zeltoupdate" "$run/pacote-a/zeltoupdate" || drive_fail "the updater put back is not A"
    fi
    operator_confirm_gate
    operator_start_update
    wait_report_end "$before"
    local last
    last=$(installed_pid)
    APP_PID=$last
    app_keys 'Atualização de Sistema' alt+s
    wait_gone "$last" 30
    APP_PID=
    wait_for_unpacker
    check_complete "$work"
    installed_is "$run/pacote-b"
}

road_fleet_page() {
    road=fleet-page
    env_sh fleet "$run" "$run/frota.html" >/dev/null
    grep -q "<td>$version_a → $version_b</td>" "$run/frota.html" || drive_fail "the page does not show A → B"
    grep -q "Atualizadores em uso" "$run/frota.html" || drive_fail "the page does not count the updaters"
}

start_world
fill_catalogue
unar -q -f -o "$run/new" "$product/Vostrane.rar" >/dev/null
make_packages
road_handover
road_not_taken tampered tampered
road_not_taken older older
road_not_taken unsigned unsigned
road_broken_start error-at-start 'exit 3' 60
road_broken_start silent-start 'exec sleep 600' 3
road_power_cut
road_fleet_page
road=finished
echo "selfupdate: all roads passed"
