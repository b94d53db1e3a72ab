#!/usr/bin/env bash
# The vendor's guide (docs/vendor.md, sections 1 to 10) followed literally on a fresh world of this
# machine: its fenced blocks are taken from the guide itself and run in order, so that the guide and
# this test cannot drift apart. `sh` blocks run in bash from the folder the guide has reached, `sql`
# blocks on the catalogue as its administrator, `ini` blocks are written to the file their first
# line names. The guide's placeholders (the passwords in capitals, the example host names) and the
# ports of an INI block are filled with the world's; `sudo` is the test's own user, and `mariadb`
# reaches the world's catalogue as its administrator.
#
# Blocks the guide marks "Not run by the guide's test" are the machine's set-up (the test runs on
# the build it tests: its checkout is a folder whose build/, tools/ and platform/ are this build's), the key
# pairs made with a password (made here by the same command with -W, no password), and the
# Windows package (the Windows SDK; CI's Windows stage builds it). The site the guide installs is
# the Linux build of the updater in a working folder of the world, started under Xvfb and driven as
# an operator: once after the first release, once after the key's rotation.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTO_SOURCE_DIR, ZELTO_BINARY_DIR, ZELTO_SCRAMBLE,
# ZELTO_MKRAR, ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

: "${ZELTO_SOURCE_DIR:?}" "${ZELTO_BINARY_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_E2E_DIR:?}" "${ZELTO_MKRAR:?}"
shared=$ZELTO_SOURCE_DIR/tests/support/shell
# shellcheck source=tests/support/shell/drive.sh
source "$shared/drive.sh"

run=$ZELTO_E2E_DIR
guide=$ZELTO_SOURCE_DIR/docs/vendor.md
step=setup
drive_fail() {
    echo "FAIL [$step]: $*" >&2
    for log in "${BLOCK_LOG:-}" "${APP_LOG:-}"; do
        if [[ -n "$log" && -s "$log" ]]; then
            echo "--- $log ---" >&2
            tail -40 "$log" >&2
        fi
    done
    exit 1
}
expect() { [[ "$2" == "$3" ]] || drive_fail "$1: got '$2', expected '$3'"; }
env_sh() { bash "$shared/env.sh" "$@"; }
cleanup() {
    app_stop
    events_stop
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

rm -rf "$run"
mkdir -p "$run/logs" "$run/xdg" "$run/cache" "$run/tmp" "$run/blocks"
chmod 700 "$run/xdg"
trap cleanup EXIT
xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh servers "$run" --owner $$ --bare >/dev/null
env_sh writable-ftp "$run" fornecedor --owner $$ >/dev/null
# shellcheck disable=SC1091
source "$run/servers.env"
mariadb_admin() { mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" "$@"; }
sites_password=$(LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c 20 || true)
vendor_password=$(LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c 20 || true)

# ---- The guide's blocks ----------------------------------------------------------------------
# Each block of sections 1 to 10 as a file NNN.INFO, with NNN.skip beside it when the prose before
# it marks it, NNN.prose with that prose, and NNN.section with its section's heading.
/usr/bin/python3 - "$guide" "$run/blocks" <<'PY'
import pathlib, re, sys
text = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
out = pathlib.Path(sys.argv[2])
text = text[: text.index("\n# Reference")]
start = text.index("\n## 1. ")
heading, prose, number = "", [], 0
lines = text[start:].split("\n")
i = 0
while i < len(lines):
    line = lines[i]
    if line.lstrip().startswith("```"):
        indent = len(line) - len(line.lstrip())
        info = line.strip()[3:].strip()
        body = []
        i += 1
        while not lines[i].lstrip().startswith("```"):
            body.append(lines[i][indent:])
            i += 1
        number += 1
        stem = out / f"{number:03d}"
        stem.with_suffix("." + info).write_text("\n".join(body) + "\n", encoding="utf-8")
        said = "\n".join(prose)
        stem.with_suffix(".prose").write_text(said, encoding="utf-8")
        stem.with_suffix(".section").write_text(heading, encoding="utf-8")
        if "*Not run by the guide's test" in said:
            stem.with_suffix(".skip").write_text("", encoding="utf-8")
        prose = []
    elif line.startswith("## "):
        heading, prose = line[3:], []
    else:
        prose.append(line)
    i += 1
PY

# The blocks the guide leaves out must be exactly these, by their first command: a block marked by
# mistake would go untried.
skipped=$(for f in "$run"/blocks/*.skip; do head -1 "${f%.skip}".sh | cut -d' ' -f1-3; done | tr '\n' '|')
expect "blocks not run" "$skipped" \
    "sudo apt-get install|minisign -G -p|bash ../zeltoupdate/tools/windows/sdk.sh i686|minisign -G -p|"

# Section 1 is not run, but what it installs is what CI installs: each package is in the list of
# tools/packages.txt (git and the certificates for the clone are on every CI machine already).
first=$(ls "$run"/blocks/*.sh | head -1)
for package in $(awk '/apt-get install/ { on = 1 } on { print; if ($0 !~ /\\$/) exit }' "$first" | tr ' \\' '\n\n' |
    grep -E '^[a-z0-9][a-z0-9.+-]+$' | grep -vxE 'sudo|apt-get|install|git|ca-certificates'); do
    grep -qx "$package" "$ZELTO_SOURCE_DIR/tools/packages.txt" ||
        drive_fail "section 1 installs $package, which tools/packages.txt does not list"
done

# ---- What the vendor has at hand --------------------------------------------------------------
# The checkout the guide builds, as this build: its build/ and tools/ folders.
checkout=$run/zeltoupdate
mkdir -p "$checkout"
ln -s "$ZELTO_BINARY_DIR" "$checkout/build"
ln -s "$ZELTO_SOURCE_DIR/tools" "$checkout/tools"
# The catalogue's reports: its tables and procedures, which the guide loads from the checkout.
ln -s "$ZELTO_SOURCE_DIR/platform" "$checkout/platform"
vendor=$run/publicacao
# A release folder: the program (a shell script the site runs as Vostrane.exe) packed in
# Vostrane.rar, and a readme.
make_release() { # FOLDER TEXT
    local folder=$1 stage=$run/stage
    rm -rf "$stage"
    mkdir -p "$folder" "$stage"
    printf '#!/bin/sh\necho "%s"\n' "$2" >"$stage/Vostrane.exe"
    (cd "$stage" && "$ZELTO_MKRAR" "$folder/Vostrane.rar" Vostrane.exe)
    cp "$stage/Vostrane.exe" "$folder.exe"
    printf 'Tarvessimoro %s\r\n' "$2" >"$folder/Leiame.txt"
}
mkdir -p "$vendor/scripts" "$vendor/referencia"
make_release "$vendor/release-2027.01.3" "Vostrane 2027.01.3"
make_release "$vendor/release-2027.01.4" "Vostrane 2027.01.4"
printf 'CREATE TABLE PRODUTO (CODIGO INTEGER NOT NULL, DESCRICAO VARCHAR(60));\n' >"$vendor/scripts/0001.sql"
# A reference database as a site has it (owned by root, the sites' local user).
env_sh workfolder "$run" "$run/referencia" >/dev/null
cp "$run/referencia/dados/VOSTRANE.FDB" "$vendor/referencia/VOSTRANE.FDB"

# ---- Running the blocks -----------------------------------------------------------------------
fill() { # FILE: the guide's placeholders filled with the world's values
    sed -e "s/SENHA-DO-FTP-DAS-ESTACOES/$FTP_PASSWORD/g" -e "s/SENHA-DO-FTP-DO-FORNECEDOR/$WRITABLE_FTP_PASSWORD/g" \
        -e "s/SENHA-DAS-ESTACOES/$sites_password/g" -e "s/SENHA-DO-CATALOGO/$vendor_password/g" \
        -e "s/ftp\.exemplo\.com\.br:21/127.0.0.1:$WRITABLE_FTP_PORT/g" \
        -e "s/ftp\.exemplo\.com\.br/127.0.0.1/g" -e "s/scripts\.exemplo\.com\.br/127.0.0.1/g" "$1"
}
cat >"$run/prelude.sh" <<SH
sudo() { "\$@"; }
mariadb() { command mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" "\$@"; }
export FIREBIRD_LOCK=$run/fblock XDG_CACHE_HOME=$run/cache TMPDIR=$run/tmp
SH
cwd=$checkout
run_sh() { # BLOCK-FILE LOG
    BLOCK_LOG=$2
    fill "$1" >"$run/block.sh"
    (cd "$cwd" && bash -euo pipefail -c "source '$run/prelude.sh'; source '$run/block.sh'; pwd >'$run/cwd'") \
        >"$BLOCK_LOG" 2>&1 || drive_fail "the block of section '$(cat "${1%.*}.section")' failed"
    cwd=$(cat "$run/cwd")
}
run_sql() { # FILE
    fill "$1" | mariadb_admin --database=mysql || drive_fail "the SQL of $1 failed"
}
# The SQL blocks of one section of docs/reports.md, to which the guide sends the vendor.
run_reports_section() { # HEADING
    /usr/bin/python3 - "$ZELTO_SOURCE_DIR/docs/reports.md" "$1" >"$run/reports.sql" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
start = text.find("\n## " + sys.argv[2] + "\n")
if start < 0:
    sys.exit("docs/reports.md has no section " + sys.argv[2])
end = text.find("\n## ", start + 1)
part = text[start : end if end > 0 else len(text)]
print("USE mssistema;")
for block in re.findall(r"```sql\n(.*?)```", part, re.S):
    print(block)
PY
    mariadb_admin <"$run/reports.sql" || drive_fail "the SQL of reports.md's '$1' failed"
}
# An INI block: written under the name its first line gives, each port the world's own.
write_ini() { # BLOCK-FILE TARGET
    fill "$1" | awk -v ftp="$WRITABLE_FTP_PORT" -v db="$MARIADB_PORT" '
        /^\[/ { group = $0 }
        group == "[ftp]" && /^port=/ { sub(/=[0-9]+/, "=" ftp) }
        (group == "[catalogue]" || group == "[scripts]") && /^port=/ { sub(/=[0-9]+/, "=" db) }
        { print }' >"$2"
}
sums_release() { sed -n 's/^trusted comment: release=\([0-9.]*\) .*/\1/p' "$run/ftp/tarvessimoro/SHA256SUMS.minisig"; }
signed_by() { (cd "$run/ftp/tarvessimoro" && minisign -Vqm SHA256SUMS -p "$vendor/$1" >/dev/null 2>&1); }
reports() { mariadb_admin --database=mssistema -N -e "SELECT resultado FROM execucoes ORDER BY id" | tr '\n' ' '; }

# The site: a working folder of the world, its settings from the guide's INI block, and the parts a
# Linux site has of its own (unar as its unpacker, its local user) with the vendor's public key, which
# the Windows package brings. Driven through one update.
site_settings=$run/site/zeltoupdate.ini
make_site_settings() { # INI-BLOCK PUBLIC-KEY-FILE
    mkdir -p "$run/site"
    # The scrambled values through the environment: awk would take the backslashes of -v values.
    fill "$1" | SITE_USER=$(cat "$vendor/usuario.txt") SITE_PASSWORD=$(cat "$vendor/senha.txt") \
        awk -v db="$MARIADB_PORT" -v user="$FTP_USER" '
        /^\[/ { group = $0 }
        group == "[ftp]" && /^user=/ { $0 = "user=" user }
        group == "[scripts]" && /^port=/ { $0 = "port=" db }
        group == "[scripts]" && /^user=/ { $0 = "user=" ENVIRON["SITE_USER"] }
        group == "[scripts]" && /^password=/ { $0 = "password=" ENVIRON["SITE_PASSWORD"] }
        { print }' >"$site_settings"
    printf '[local]\nuser=root\n[unpacker]\npath=%s\n[trust]\npublic_key=%s\n' "$(command -v unar)" \
        "$(sed -n 2p "$2")" >>"$site_settings"
    chmod 600 "$site_settings"
}
site_run() { # RELEASE PROGRAM
    local work=$run/site/work
    [[ -d $work ]] || env_sh workfolder "$run" "$work" >/dev/null
    app_start "$work" "$run/logs/site-$1.log" ZELTOUPDATE_INI="$site_settings" FIREBIRD_LOCK="$run/fblock" \
        XDG_RUNTIME_DIR="$run/xdg" LANG=C.UTF-8 LC_ALL=C.UTF-8
    operator_update
    expect "the site's exit code" "$APP_EXIT" 0
    local deadline=$((SECONDS + 60))
    until cmp -s "$work/Vostrane.exe" "$2"; do
        ((SECONDS < deadline)) || drive_fail "the site's Vostrane.exe is not the published program"
        sleep 0.1
    done
    grep -q "Assinatura de SHA256SUMS.*confere: versão $1" "$work/zeltoupdate.log" ||
        drive_fail "the site did not check the signature of $1"
    expect "the site's VERSAO" "$(env_sh version "$run" "$work")" "$3"
}

# The guide's steps of a publication against the lines the command printed: in number and in order,
# each line starting with the words the guide quotes.
check_steps() { # LOG
    local listed printed
    listed=$(sed -n '/^## 6\. /,/^## 7\. /p' "$guide" | sed -n 's/^[0-9]*\. `\([^`]*\)`.*/\1/p')
    printed=$(sed -n '/Simulação terminada/,$p' "$1" | sed -n 's/^\[[0-9]*\] //p' | tail -n +2)
    expect "number of steps" "$(wc -l <<<"$printed")" "$(wc -l <<<"$listed")"
    paste -d'|' <(echo "$listed") <(echo "$printed") | while IFS='|' read -r words line; do
        [[ "$line" == "$words"* ]] || drive_fail "the guide says '$words', the publisher printed '$line'"
    done
}

minisign_blocks=0
for block in "$run"/blocks/*.*; do
    stem=${block%.*}
    kind=${block##*.}
    case "$kind" in sh | sql | ini) ;; *) continue ;; esac
    step="$(cat "$stem.section"): block $(basename "$stem")"
    log=$run/logs/block-$(basename "$stem").log
    if grep -q 'reports.md' "$stem.prose" 2>/dev/null && grep -q 'execucoes' "$stem.prose"; then
        run_reports_section 'The table `execucoes`'
        run_reports_section 'The accounts'
    fi
    if [[ -f $stem.skip ]]; then
        # The key pairs: the guide's command, without a password.
        if [[ $(head -1 "$block") == "minisign -G "* ]]; then
            sed -i 's/^minisign -G /minisign -G -W /' "$block"
            run_sh "$block" "$log"
            minisign_blocks=$((minisign_blocks + 1))
        fi
        continue
    fi
    case "$kind" in
        sql) run_sql "$block" ;;
        ini)
            case "$(head -1 "$block")" in
                "; zeltoupdate-publish.ini"*) write_ini "$block" "$cwd/zeltoupdate-publish.ini" ;;
                "; zeltoupdate.ini"*)
                    make_site_settings "$block" "$vendor/zeltoupdate.pub"
                    step="site installs 2027.01.3"
                    site_run 2027.01.3 "$vendor/release-2027.01.3.exe" 0001
                    case "$(reports)" in *sucesso*) ;; *) drive_fail "the site's run reported $(reports)" ;; esac
                    ;;
                *) drive_fail "an INI block that names no file: $(head -1 "$block")" ;;
            esac
            ;;
        sh)
            grep -q -- '--release 2027.01.4' "$block" &&
                printf 'ALTER TABLE PRODUTO ADD ESTOQUE_MINIMO INTEGER;\n' >"$vendor/scripts/0002.sql"
            run_sh "$block" "$log"
            if grep -q -- '--dry-run' "$block"; then
                expect "release on the server" "$(sums_release)" 2027.01.3
                signed_by zeltoupdate.pub || drive_fail "2027.01.3 is not signed by the vendor's key"
                check_steps "$log"
            elif grep -q -- '--withdraw' "$block"; then
                expect "release on the server" "$(sums_release)" 2027.01.5
                cmp -s "$run/ftp/tarvessimoro/Vostrane.rar" "$vendor/release-2027.01.3/Vostrane.rar" ||
                    drive_fail "the withdrawal did not publish the files of 2027.01.3"
                # As the guide says: the same command again changes nothing and ends well.
                before=$(cd "$run/ftp" && find . -type f -exec md5sum {} + | sort | md5sum)
                run_sh "$block" "$log.again"
                expect "the server after the withdrawal again" \
                    "$(cd "$run/ftp" && find . -type f -exec md5sum {} + | sort | md5sum)" "$before"
            elif grep -q -- '--release 2027.01.4' "$block"; then
                expect "release on the server" "$(sums_release)" 2027.01.4
            elif grep -q 'zeltoupdate-2.key' "$block"; then
                expect "release on the server" "$(sums_release)" 2027.01.5
                signed_by zeltoupdate-2.pub || drive_fail "the release is not signed by the new key"
                # A site given the new key accepts the same number again.
                make_site_settings "$(ls "$run"/blocks/*.ini | tail -1)" "$vendor/zeltoupdate-2.pub"
                step="site after the key's rotation"
                site_run 2027.01.5 "$vendor/release-2027.01.3.exe" 0002
            fi
            ;;
    esac
done
step=end
expect "key pairs made" "$minisign_blocks" 2
expect "scripts in the catalogue" \
    "$(mariadb_admin --database=mssistema -N -e "SELECT versao, liberado FROM scripts ORDER BY versao" | tr '\t\n' ': ')" \
    "0001:S 0002:S "
# Every run cleared its temporary files.
expect "temporary files left" "$(find "$run/cache/zeltoupdate-publish" "$run/tmp" -mindepth 1 | wc -l)" 0
echo "guide: every block of docs/vendor.md ran"
