#!/usr/bin/env bash
# The local world of an update: the vendor's MariaDB scripts catalogue, the FTP update server with
# the product folder, and working folders with Vostrane.exe, Vostrane.INI, atualiza.cfg and an
# embedded Firebird database. Every server listens on 127.0.0.1 only. The end-to-end tests, the
# benchmarks, the Windows tests and the demo (tools/demo.sh) all build their sites with it.
#
#   env.sh servers DIR [--owner PID] [--bare]
#                                     start MariaDB and the FTP server; they stop by themselves
#                                     when process PID (default: the caller) ends; writes
#                                     DIR/servers.env, the settings file DIR/zeltoupdate.ini and
#                                     the fleet page's DIR/zeltoupdate-fleet.ini (--bare: an empty
#                                     MariaDB, without mssistema, its accounts or those files)
#   env.sh writable-ftp DIR USER [--owner PID]
#                                     a second FTP server on the same folder whose account USER may
#                                     write, as the vendor's publisher logs in (WRITABLE_FTP_* in
#                                     DIR/servers.env)
#   env.sh catalogue DIR good|failing fill the scripts catalogue ("failing": version 0002 fails)
#   env.sh product DIR                write the product folder that the FTP server offers
#   env.sh workfolder DIR WORK [--ftp-port P]
#                                     make a working folder (atualiza.cfg names port P if given)
#   env.sh setup DIR [--owner PID]    all of it: servers, good catalogue, product, DIR/work
#   env.sh stop DIR                   stop the servers
#   env.sh version DIR WORK           VERSAO of the working folder's database
#   env.sh sql DIR WORK SQL           run SQL on the working folder's database (isql-fb output)
#   env.sh reports DIR SQL            run SQL on the catalogue's reports (mariadb batch output)
#   env.sh fleet DIR PAGE             write the fleet page of the catalogue's reports to PAGE
#   env.sh freeport                   a TCP port of 127.0.0.1 that nobody listens on now
#
# Tools: ZELTO_SCRAMBLE and ZELTO_MKRAR name zeltoupdate-scramble and zelto-mkrar; otherwise they
# are taken from the build folder ZELTO_BUILD_DIR. MariaDB's data lives in /dev/shm unless
# ZELTO_WORLD_DATA names another folder.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
python=/usr/bin/python3 # the interpreter that has pyftpdlib

die() {
    echo "env.sh: $*" >&2
    exit 1
}

tool() { # NAME VARIABLE RELATIVE-PATH
    local path=${!2:-}
    [[ -n "$path" ]] || path=${ZELTO_BUILD_DIR:-}/$3
    [[ -x "$path" ]] || die "$1 not found (set $2 or ZELTO_BUILD_DIR)"
    echo "$path"
}
scramble() { "$(tool zeltoupdate-scramble ZELTO_SCRAMBLE platform/settings/zeltoupdate-scramble)" "$@"; }
mkrar() { "$(tool zelto-mkrar ZELTO_MKRAR tests/support/zelto-mkrar)" "$@"; }

freeport() {
    "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

randomtext() { # letters and digits only, so the value needs no quoting anywhere
    LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c "${1:-20}" || true
}

hex() { "$python" -c 'import sys; print(sys.stdin.buffer.read().hex())'; }

# Waits until COMMAND succeeds, polling every 0.1 s, for at most SECONDS.
wait_for() { # SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

load() { # DIR
    [[ -f "$1/servers.env" ]] || die "$1/servers.env missing: run 'env.sh servers $1' first"
    # shellcheck disable=SC1091
    source "$1/servers.env"
}

mariadb_admin() { mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" "$@"; }

# ---------------------------------------------------------------------------------------------
start_mariadb() { # DIR OWNER-PID
    local dir=$1 owner=$2 user runtime data log port
    user=$(id -un)
    # The data folder lives in memory where possible (installing the system tables syncs a lot),
    # and the socket needs a short path.
    # ZELTO_WORLD_DATA names another place, for a catalogue too large for memory.
    runtime=$(mktemp -d "${ZELTO_WORLD_DATA:-$( [[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}/zelto-world-XXXXXX")
    data=$runtime/data
    log=$dir/logs/mariadb.log
    # Temporary tables in a folder of this server's own: servers side by side in one /tmp lose
    # each other's, and the install then fails.
    mkdir -p "$runtime/tmp"
    mariadb-install-db --no-defaults --datadir="$data" --user="$user" \
        --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
        --innodb-log-file-size=8M --tmpdir="$runtime/tmp" >"$dir/logs/mariadb-install.log" 2>&1 ||
        die "mariadb-install-db failed, see $dir/logs/mariadb-install.log"
    for _ in 1 2 3; do
        port=$(freeport)
        : >"$log"
        setsid mariadbd --no-defaults --datadir="$data" --user="$user" --socket="$runtime/sock" \
            --tmpdir="$runtime/tmp" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --skip-log-bin \
            --innodb-buffer-pool-size=64M --innodb-log-file-size=8M \
            --innodb-flush-log-at-trx-commit=0 --pid-file="$runtime/mariadbd.pid" >>"$log" 2>&1 &
        local pid=$!
        local deadline=$((SECONDS + 60))
        while ! grep -q "ready for connections" "$log"; do
            kill -0 "$pid" 2>/dev/null || break
            ((SECONDS < deadline)) || die "mariadbd did not start in time, see $log"
            sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && break
        grep -q "Address already in use" "$log" || die "mariadbd did not start, see $log"
    done
    kill -0 "$pid" 2>/dev/null || die "mariadbd did not start, see $log"
    {
        echo "MARIADB_RUNTIME=$runtime"
        echo "MARIADB_SOCKET=$runtime/sock"
        echo "MARIADB_PORT=$port"
        echo "MARIADB_PID=$pid"
    } >>"$dir/servers.env"
    # Shuts the server down when the owner ends without calling stop (a killed test).
    setsid bash -c 'cd / && tail --pid="$1" -f /dev/null
        mariadb-admin --no-defaults --socket="$2" --user="$3" shutdown >/dev/null 2>&1 || kill "$4"
        rm -rf "$5"' _ "$owner" "$runtime/sock" "$user" "$pid" "$runtime" </dev/null >/dev/null 2>&1 &
    echo "MARIADB_WATCH=$!" >>"$dir/servers.env"
}

setup_catalogue_schema() { # DIR
    local dir=$1 password fleet_password
    load "$dir"
    password=$(randomtext 20)
    fleet_password=$(randomtext 20)
    # As the vendor's guide sets the catalogue up (docs/vendor.md, docs/reports.md): the sites'
    # account reads the scripts and the FTP password and writes its own run's report through the
    # procedures; the fleet page reads the reports through an account of its own.
    mariadb_admin --database=mysql <<SQL
CREATE DATABASE mssistema CHARACTER SET utf8mb4;
USE mssistema;
CREATE TABLE principal (senha_ftp VARCHAR(255), senha_ftp2 VARCHAR(255));
CREATE TABLE scripts (programa VARCHAR(30) NOT NULL, versao VARCHAR(10) NOT NULL,
  texto LONGBLOB, liberado CHAR(1), DATA DATETIME, PRIMARY KEY (programa, versao));
$(cat "$root/platform/report/execucoes.sql")
$(cat "$root/platform/report/procedures.sql")
CREATE USER 'vendas'@'127.0.0.1' IDENTIFIED BY '$password';
$(sed "s/'sites'@'%'/'vendas'@'127.0.0.1'/" "$root/platform/report/grants.sql")
CREATE USER 'frota'@'127.0.0.1' IDENTIFIED BY '$fleet_password';
GRANT SELECT ON mssistema.execucoes TO 'frota'@'127.0.0.1';
GRANT SELECT ON mssistema.contas_sites TO 'frota'@'127.0.0.1';
SQL
    # The FTP password, scrambled in the 16-bit form, in both columns (with different keys).
    mariadb_admin --database=mssistema <<SQL
INSERT INTO principal (senha_ftp, senha_ftp2) VALUES
  (CONVERT(X'$(scramble --key 3 --wide "$FTP_PASSWORD" | tr -d '\n' | hex)' USING utf8mb4),
   CONVERT(X'$(scramble --key 7 --wide "$FTP_PASSWORD" | tr -d '\n' | hex)' USING utf8mb4));
SQL
    {
        echo "MARIADB_USER=vendas"
        echo "MARIADB_PASSWORD=$password"
        echo "MARIADB_FLEET_PASSWORD=$fleet_password"
    } >>"$dir/servers.env"
}

start_ftp() { # DIR OWNER-PID
    local dir=$1 owner=$2 password out pid
    password=$(randomtext 16)
    mkdir -p "$dir/ftp/tarvessimoro"
    out=$dir/logs/ftp.port
    : >"$out"
    # The server ends when its standard input closes, that is when the owner ends.
    setsid bash -c 'cd "$4" && tail --pid="$1" -f /dev/null | exec "$2" "$3" --root "$4" --user vostrane \
        --password "$5" --local-times --log "$6" >"$7" 2>"$8"' _ "$owner" "$python" \
        "$root/tests/support/ftpserver.py" "$dir/ftp" "$password" "$dir/logs/ftp-commands.log" \
        "$out" "$dir/logs/ftp.log" </dev/null &
    pid=$!
    wait_for 30 grep -q '^PORT ' "$out" || die "the FTP server did not start, see $dir/logs/ftp.log"
    {
        echo "FTP_PORT=$(sed -n 's/^PORT //p' "$out")"
        echo "FTP_USER=vostrane"
        echo "FTP_PASSWORD=$password"
        echo "FTP_GROUP=$pid"
    } >>"$dir/servers.env"
}

write_settings() { # DIR
    local dir=$1
    load "$dir"
    cat >"$dir/instalar-unar.txt" <<'TEXT'
O desempacotador não foi encontrado. No Debian: sudo apt-get install unar
TEXT
    (
        umask 077
        cat >"$dir/zeltoupdate.ini" <<INI
[ftp]
host=127.0.0.1
user=$FTP_USER
[scripts]
host=127.0.0.1
port=$MARIADB_PORT
user=$(scramble "$MARIADB_USER")
password=$(scramble "$MARIADB_PASSWORD")
[local]
user=root
password=$(scramble masterkey)
[winrar]
download_url=file://$dir/instalar-unar.txt
[unpacker]
path=$(command -v unar || true)
INI
        cat >"$dir/zeltoupdate-fleet.ini" <<INI
[scripts]
host=127.0.0.1
port=$MARIADB_PORT
user=$(scramble frota)
password=$(scramble "$MARIADB_FLEET_PASSWORD")
INI
    )
}

cmd_servers() { # DIR [--owner PID] [--bare]
    local dir=$1 owner=$PPID bare=0
    shift
    while (($#)); do
        case "$1" in
            --owner) owner=$2; shift 2 ;;
            --bare) bare=1; shift ;;
            *) die "servers: unknown option '$1'" ;;
        esac
    done
    command -v mariadbd >/dev/null || PATH=$PATH:/usr/sbin
    mkdir -p "$dir/logs"
    dir=$(cd "$dir" && pwd)
    [[ ! -f "$dir/servers.env" ]] || die "$dir already has servers; run 'env.sh stop $dir' first"
    (umask 077 && : >"$dir/servers.env")
    start_ftp "$dir" "$owner"
    start_mariadb "$dir" "$owner"
    ((bare)) && return
    setup_catalogue_schema "$dir"
    write_settings "$dir"
}

cmd_writable_ftp() { # DIR USER [--owner PID]
    local dir=$1 user=$2 owner=$PPID password out
    [[ "${3:-}" == --owner ]] && owner=$4
    load "$dir"
    password=$(randomtext 16)
    out=$dir/logs/writable-ftp.port
    : >"$out"
    setsid bash -c 'cd "$4" && tail --pid="$1" -f /dev/null | exec "$2" "$3" --root "$4" --user "$5" \
        --password "$6" --local-times --log "$7" >"$8" 2>"$9"' _ "$owner" "$python" \
        "$root/publish/tests/writableftp.py" "$dir/ftp" "$user" "$password" \
        "$dir/logs/writable-ftp-commands.log" "$out" "$dir/logs/writable-ftp.log" </dev/null &
    local pid=$!
    wait_for 30 grep -q '^PORT ' "$out" || die "the writable FTP server did not start, see $dir/logs/writable-ftp.log"
    {
        echo "WRITABLE_FTP_PORT=$(sed -n 's/^PORT //p' "$out")"
        echo "WRITABLE_FTP_USER=$user"
        echo "WRITABLE_FTP_PASSWORD=$password"
        echo "WRITABLE_FTP_GROUP=$pid"
    } >>"$dir/servers.env"
}

# ---------------------------------------------------------------------------------------------
# Upgrade scripts of the catalogue, in Firebird's isql dialect (dialect 1 databases).
script_0001() {
    cat <<'SQL'
/* Cadastro de produtos do almoxarifado */
CREATE TABLE PRODUTO (
  CODIGO INTEGER NOT NULL PRIMARY KEY,
  DESCRICAO VARCHAR(60) NOT NULL,
  UNIDADE CHAR(2) DEFAULT 'UN'
);
INSERT INTO PRODUTO (CODIGO, DESCRICAO) VALUES (1, 'Parafuso sextavado 1/4"');
INSERT INTO PRODUTO (CODIGO, DESCRICAO, UNIDADE) VALUES (2, 'Óleo hidráulico 68', 'LT');
SQL
}
script_0002() {
    cat <<'SQL'
ALTER TABLE PRODUTO ADD ESTOQUE_MINIMO INTEGER;
UPDATE PRODUTO SET ESTOQUE_MINIMO = 10;
SQL
}
script_0002_failing() {
    cat <<'SQL'
ALTER TABLE PRODUTO ADD ESTOQUE_MINIMO INTEGER;
UPDATE PRODUTOS SET ESTOQUE_MINIMO = 10;
SQL
}
script_0003() {
    cat <<'SQL'
SET TERM ^ ;
CREATE PROCEDURE ABAIXO_DO_MINIMO (SALDO INTEGER)
RETURNS (CODIGO INTEGER, DESCRICAO VARCHAR(60))
AS
BEGIN
  FOR SELECT CODIGO, DESCRICAO FROM PRODUTO WHERE ESTOQUE_MINIMO > :SALDO
    INTO :CODIGO, :DESCRICAO DO
    SUSPEND;
END^
SET TERM ; ^
SQL
}
script_0004() {
    printf 'DROP TABLE PRODUTO;\n'
}

# The catalogue keeps scripts in the system's 8-bit code page (Windows-1252).
add_script() { # VERSION LIBERADO (text on standard input)
    echo "INSERT INTO scripts (programa, versao, texto, liberado, DATA)" \
        "VALUES ('TARVESSIMORO', '$1', X'$(iconv -f UTF-8 -t CP1252 | hex)', '$2', NOW());"
}

cmd_catalogue() { # DIR good|failing
    local dir=$1 kind=${2:-good}
    load "$dir"
    [[ "$kind" == good || "$kind" == failing ]] || die "catalogue: good or failing, not '$kind'"
    {
        echo "DELETE FROM scripts;"
        script_0001 | add_script 0001 S
        if [[ "$kind" == failing ]]; then
            script_0002_failing | add_script 0002 S
        else
            script_0002 | add_script 0002 S
        fi
        script_0003 | add_script 0003 S
        # Not released yet: never run.
        script_0004 | add_script 0004 N
        # Another program's script: never run on this system's databases.
        printf 'DROP TABLE PRODUTO;\n' | add_script 0009 S | sed 's/TARVESSIMORO/ESTOQUEWEB/'
    } | mariadb_admin --database=mssistema
}

# ---------------------------------------------------------------------------------------------
# Modification times: the listing shows the minute for files of the last six months only.
stamp() { date -d "$1" +%Y%m%d%H%M.%S; }

cmd_product() { # DIR
    local dir=$1 product stage
    dir=$(cd "$dir" && pwd)
    product=$dir/ftp/tarvessimoro
    stage=$dir/stage
    rm -rf "$product" "$stage"
    mkdir -p "$product/Arquivos_dlls" "$stage"

    # The new main executable, packed as the vendor ships it.
    printf '#!/bin/sh\necho "Vostrane 2025.2 - versão nova"\n' >"$stage/Vostrane.exe"
    chmod +x "$stage/Vostrane.exe"
    touch -t "$(stamp '2 hours ago')" "$stage/Vostrane.exe"
    (cd "$stage" && mkrar "$product/Vostrane.rar" Vostrane.exe)
    # Not today: a file the site lacks counts as dated today at midnight, and a time of today could
    # be that very minute (run at 02:00, "2 hours ago" would be), which would make it look up to date.
    touch -t "$(stamp '26 hours ago')" "$product/Vostrane.rar"

    # Changed since the local copy.
    printf 'Tarvessimoro 2025.2\r\n- Relatório de estoque mínimo\r\n' >"$product/Leiame.txt"
    touch -t "$(stamp '90 minutes ago')" "$product/Leiame.txt"
    # The same as the local copy (same modification time).
    printf 'RELATORIO ESTOQUE v1\r\n' >"$product/Estoque.fr3"
    touch -t "$(stamp '20 days ago')" "$product/Estoque.fr3"
    # Libraries the installer handles; the updater never fetches this folder.
    printf 'biblioteca\n' >"$product/Arquivos_dlls/midas.dll"
    touch -t "$(stamp '30 days ago')" "$product/Arquivos_dlls"
    rm -rf "$stage"
}

# ---------------------------------------------------------------------------------------------
cmd_workfolder() { # DIR WORK [--ftp-port P]
    local dir work=$2 port
    dir=$(cd "$1" && pwd)
    shift 2
    load "$dir"
    port=$FTP_PORT
    [[ "${1:-}" == --ftp-port ]] && port=$2
    rm -rf "$work"
    mkdir -p "$work/dados"
    work=$(cd "$work" && pwd)
    mkdir -p "$dir/fblock"

    printf '#!/bin/sh\necho "Vostrane 2025.1"\n' >"$work/Vostrane.exe"
    chmod +x "$work/Vostrane.exe"
    touch -t "$(stamp '40 days ago')" "$work/Vostrane.exe"
    # Vostrane's own settings: the database entry starts at the 15th character of the first line.
    printf '[BANCO]DADOS=1%s\r\n[GERAL]\r\nEMPRESA=Almoxarifado Central\r\n' "$work/dados/VOSTRANE.FDB" \
        >"$work/Vostrane.INI"
    # Host, port, passive switch, password column (empty: senha_ftp).
    printf '127.0.0.1\r\n%s\r\nTRUE\r\n\r\n' "$port" >"$work/atualiza.cfg"
    printf 'Tarvessimoro 2025.1\r\n' >"$work/Leiame.txt"
    touch -t "$(stamp '3 days ago')" "$work/Leiame.txt"
    if [[ -f "$dir/ftp/tarvessimoro/Estoque.fr3" ]]; then
        cp -p "$dir/ftp/tarvessimoro/Estoque.fr3" "$work/Estoque.fr3"
    fi

    # The customer's database, as Vostrane left it: dialect 1, owned by the user the updater uses.
    FIREBIRD_LOCK=$dir/fblock isql-fb -q -user root -bail >"$dir/logs/isql-create.log" 2>&1 <<SQL ||
SET SQL DIALECT 1;
CREATE DATABASE '$work/dados/VOSTRANE.FDB' USER 'root' PAGE_SIZE 4096;
CREATE TABLE EMPRESA (CODIGO INTEGER NOT NULL, NOME VARCHAR(60));
INSERT INTO EMPRESA VALUES (1, 'Almoxarifado Central');
COMMIT;
SQL
        die "cannot create the Firebird database, see $dir/logs/isql-create.log"
}

# Every process that opens the databases shares DIR/fblock: the engine's locks live there.
cmd_sql() { # DIR WORK SQL
    printf '%s\n' "$3" | FIREBIRD_LOCK=$1/fblock isql-fb -q -user root -bail "$2/dados/VOSTRANE.FDB"
}

cmd_version() { # DIR WORK
    cmd_sql "$1" "$2" "SET HEADING OFF; SELECT VERSAO FROM VERSAO;" | sed -n 's/^ *\([^ ]\+\) *$/\1/p' | head -1
}

cmd_reports() { # DIR SQL
    load "$1"
    printf '%s\n' "$2" | mariadb_admin --batch --skip-column-names --database=mssistema
}

cmd_fleet() { # DIR PAGE
    load "$1"
    "$(tool zeltoupdate-fleet ZELTO_FLEET fleet/zeltoupdate-fleet)" --settings "$1/zeltoupdate-fleet.ini" --output "$2"
}

cmd_stop() { # DIR
    local dir=$1
    [[ -f "$dir/servers.env" ]] || return 0
    load "$dir"
    if [[ -n "${MARIADB_SOCKET:-}" ]] && kill -0 "${MARIADB_PID:-0}" 2>/dev/null; then
        mariadb-admin --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" shutdown \
            >/dev/null 2>&1 || kill "$MARIADB_PID" 2>/dev/null || true
        wait_for 30 bash -c "! kill -0 $MARIADB_PID" || kill -9 "$MARIADB_PID" 2>/dev/null || true
    fi
    [[ -z "${MARIADB_WATCH:-}" ]] || kill -- "-$MARIADB_WATCH" 2>/dev/null || true
    [[ -z "${FTP_GROUP:-}" ]] || kill -- "-$FTP_GROUP" 2>/dev/null || true
    [[ -z "${WRITABLE_FTP_GROUP:-}" ]] || kill -- "-$WRITABLE_FTP_GROUP" 2>/dev/null || true
    [[ -z "${MARIADB_RUNTIME:-}" ]] || rm -rf "$MARIADB_RUNTIME"
    rm -f "$dir/servers.env"
}

cmd_setup() { # DIR [--owner PID]
    local dir=$1
    shift
    mkdir -p "$dir"
    cmd_servers "$dir" "$@"
    cmd_catalogue "$dir" good
    cmd_product "$dir"
    cmd_workfolder "$dir" "$dir/work"
}

command=${1:-}
if [[ -z "$command" ]]; then
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}" >&2
    exit 2
fi
shift
case "$command" in
    servers | catalogue | product | workfolder | setup | stop | version | sql | reports | fleet) "cmd_$command" "$@" ;;
    writable-ftp) cmd_writable_ftp "$@" ;;
    freeport) freeport ;;
    *) die "unknown command '$command'" ;;
esac
