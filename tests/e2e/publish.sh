#!/usr/bin/env bash
# The vendor's publication end to end, on this machine's real servers: zeltoupdate-publish puts a
# signed release on an FTP server the vendor can write to (vsftpd when run as root) and its scripts
# in the MariaDB catalogue; the real updater at a site that holds the vendor's public key then
# installs it (new program, scripts applied, signature checked). A release whose script fails on
# the reference database publishes nothing. The publisher killed with SIGKILL after each of its
# steps, and within its upload, never leaves the product folder a mix of two releases, nor the
# scripts half released, and its next run finishes.
#
# Environment (set by CMake): ZELTOUPDATE, ZELTO_PUBLISH, ZELTO_SCRAMBLE, ZELTO_MKRAR,
# ZELTO_SOURCE_DIR, ZELTO_E2E_DIR (scratch folder, made anew).
set -euo pipefail

: "${ZELTO_SOURCE_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_PUBLISH:?}" "${ZELTO_E2E_DIR:?}"
shared=$ZELTO_SOURCE_DIR/tests/support/shell
# shellcheck source=tests/support/shell/drive.sh
source "$shared/drive.sh"

run=$ZELTO_E2E_DIR
road=setup
ftp_root=$run/ftp
product=$ftp_root/tarvessimoro

env_sh() { bash "$shared/env.sh" "$@"; }

drive_fail() {
    echo "FAIL [$road]: $*" >&2
    for log in "${APP_LOG:-}" "${PUBLISH_LOG:-}"; do
        if [[ -n "$log" && -s "$log" ]]; then
            echo "--- $log ---" >&2
            tail -40 "$log" >&2
        fi
    done
    exit 1
}
expect() { [[ "$2" == "$3" ]] || drive_fail "$1: got '$2', expected '$3'"; }

cleanup() {
    app_stop
    events_stop
    [[ -z "${PUBLISH_PID:-}" ]] || kill -9 "$PUBLISH_PID" 2>/dev/null || true
    [[ -z "${WRITABLE_FTP:-}" ]] || kill -- "-$WRITABLE_FTP" 2>/dev/null || true
    [[ -z "${VSFTPD_PID:-}" ]] || kill -- "-$VSFTPD_PID" 2>/dev/null || true
    [[ -z "${VSFTPD_USER:-}" ]] || userdel -f "$VSFTPD_USER" >/dev/null 2>&1 || true
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

rm -rf "$run"
mkdir -p "$run/xdg" "$run/logs" "$run/vendor" "$run/cache" "$run/tmp"
chmod 700 "$run/xdg"
trap cleanup EXIT
xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh servers "$run" --owner $$ >/dev/null
# shellcheck disable=SC1091
source "$run/servers.env"
mariadb_admin() { mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" "$@"; }

# The vendor's FTP account may write. vsftpd when this runs as root (a throw-away system user with
# the sites' FTP password, so the catalogue's password column stays right); otherwise the tests'
# pyftpdlib server with write permission. Both serve the same folder, rate-limited so that an
# upload lasts long enough to be killed.
start_vsftpd() {
    local empty=$run/vsftpd-empty conf=$run/vsftpd.conf
    VSFTPD_USER=zpub$$
    userdel -f "$VSFTPD_USER" >/dev/null 2>&1 || true
    useradd -M -N -d "$ftp_root" -s /bin/sh "$VSFTPD_USER" || drive_fail "useradd failed"
    printf '%s:%s\n' "$VSFTPD_USER" "$FTP_PASSWORD" | chpasswd || drive_fail "chpasswd failed"
    chown -R "$VSFTPD_USER" "$ftp_root"
    mkdir -p "$empty"
    WRITABLE_PORT=$(env_sh freeport)
    cat >"$conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$WRITABLE_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$ftp_root
pam_service_name=vsftpd
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$empty
use_localtime=YES
local_max_rate=8000000
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$run/logs/vsftpd.log
CONF
    setsid /usr/sbin/vsftpd "$conf" >"$run/logs/vsftpd.out" 2>&1 </dev/null &
    VSFTPD_PID=$!
    local deadline=$((SECONDS + 30))
    until (exec 3<>"/dev/tcp/127.0.0.1/$WRITABLE_PORT") 2>/dev/null; do
        kill -0 "$VSFTPD_PID" 2>/dev/null || drive_fail "vsftpd ended, see $run/logs/vsftpd.out"
        ((SECONDS < deadline)) || drive_fail "vsftpd does not listen"
        sleep 0.1
    done
    # The sites log in as that user too.
    sed -i "s/^user=$FTP_USER\$/user=$VSFTPD_USER/" "$run/zeltoupdate.ini"
    FTP_USER=$VSFTPD_USER
    echo "publish: vsftpd on port $WRITABLE_PORT"
}
start_writable_ftp() {
    local out=$run/logs/writable-ftp.port
    : >"$out"
    # shellcheck disable=SC2016
    setsid bash -c 'cd "$3" && tail --pid="$1" -f /dev/null | exec /usr/bin/python3 "$2" --root "$3" \
        --user "$4" --password "$5" --local-times --rate 8000000 --log "$6" >"$7" 2>"$8"' _ $$ \
        "$ZELTO_SOURCE_DIR/publish/tests/writableftp.py" "$ftp_root" "$FTP_USER" "$FTP_PASSWORD" \
        "$run/logs/writable-ftp-commands.log" "$out" "$run/logs/writable-ftp.log" </dev/null &
    WRITABLE_FTP=$!
    local deadline=$((SECONDS + 30))
    until grep -q '^PORT ' "$out"; do
        ((SECONDS < deadline)) || drive_fail "the writable FTP server did not start"
        sleep 0.1
    done
    WRITABLE_PORT=$(sed -n 's/^PORT //p' "$out")
    echo "publish: pyftpdlib on port $WRITABLE_PORT"
}
if [[ $EUID == 0 && -x /usr/sbin/vsftpd ]]; then
    start_vsftpd
else
    start_writable_ftp
fi

# The vendor: a key pair with a password, an account on the catalogue that may write, the settings.
vendor=$run/vendor
printf 'senha da chave\nsenha da chave\n' | minisign -G -p "$vendor/zeltoupdate.pub" -s "$vendor/zeltoupdate.key" \
    >"$run/logs/minisign.log" 2>&1 || drive_fail "minisign -G failed"
printf 'senha da chave\n' >"$vendor/chave.senha"
printf '%s\n' "$FTP_PASSWORD" >"$vendor/ftp.senha"
catalogue_password=$(LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c 20 || true)
printf '%s\n' "$catalogue_password" >"$vendor/catalogo.senha"
chmod 600 "$vendor"/*.senha "$vendor/zeltoupdate.key"
mariadb_admin --database=mysql <<SQL
CREATE USER 'fornecedor'@'127.0.0.1' IDENTIFIED BY '$catalogue_password';
GRANT SELECT, INSERT, UPDATE ON mssistema.scripts TO 'fornecedor'@'127.0.0.1';
SQL
cat >"$vendor/zeltoupdate-publish.ini" <<INI
[ftp]
host=127.0.0.1
port=$WRITABLE_PORT
user=$FTP_USER
password_file=ftp.senha
[catalogue]
host=127.0.0.1
port=$MARIADB_PORT
user=fornecedor
password_file=catalogo.senha
[signing]
secret_key=zeltoupdate.key
password_file=chave.senha
[reference]
user=root
INI
# The site trusts the vendor's key.
printf '[trust]\npublic_key=%s\n' "$(sed -n 2p "$vendor/zeltoupdate.pub")" >>"$run/zeltoupdate.ini"

# A reference database as a site has it: a working folder's own database, kept aside.
env_sh workfolder "$run" "$run/referencia" >/dev/null
reference=$run/referencia/dados/VOSTRANE.FDB

publish() { # LOG ARGUMENTS...
    PUBLISH_LOG=$1
    shift
    (cd "$vendor" && FIREBIRD_LOCK=$run/fblock XDG_CACHE_HOME=$run/cache TMPDIR=$run/tmp "$ZELTO_PUBLISH" \
        --config zeltoupdate-publish.ini "$@") >"$PUBLISH_LOG" 2>&1
}

# A release folder: the program (a shell script the site runs as Vostrane.exe) packed in
# Vostrane.rar, a readme, and optionally a large data file.
make_release() { # FOLDER TEXT [MEGABYTES]
    local folder=$1
    rm -rf "$folder" "$folder.stage"
    mkdir -p "$folder" "$folder.stage"
    printf '#!/bin/sh\necho "%s"\n' "$2" >"$folder.stage/Vostrane.exe"
    (cd "$folder.stage" && "$ZELTO_MKRAR" "$folder/Vostrane.rar" Vostrane.exe)
    cp "$folder.stage/Vostrane.exe" "$folder.exe"
    rm -rf "$folder.stage"
    printf 'Tarvessimoro %s\r\n' "$2" >"$folder/Leiame.txt"
    [[ -z "${3:-}" ]] || head -c "$(($3 * 1048576))" /dev/urandom >"$folder/Dados.bin"
}

catalogue() { mariadb_admin --database=mssistema -N -e "SELECT versao, liberado FROM scripts ORDER BY versao" | tr '\t\n' ': '; }
served() { (cd "$ftp_root" && find . -type f -exec md5sum {} + | sort) | md5sum; }

# The product folder holds one whole release: its list signed by the vendor, every file listed,
# each as listed, nothing else. Prints the release number.
whole_release() {
    [[ -d "$product" ]] || { echo none; return 0; }
    (cd "$product" && minisign -Vqm SHA256SUMS -p "$vendor/zeltoupdate.pub" >/dev/null 2>&1) ||
        drive_fail "the product folder's signature does not check"
    # The lines of the archive's own files name what it holds, not files of the folder.
    (cd "$product" && grep -v '^[0-9a-f]*  Vostrane\.rar/' SHA256SUMS | sha256sum --quiet -c - >/dev/null 2>&1) ||
        drive_fail "the product folder mixes two releases"
    local listed held
    listed=$( (cut -c67- "$product/SHA256SUMS" | grep -v '^Vostrane\.rar/'
        printf 'SHA256SUMS\nSHA256SUMS.minisig\n') | sort | tr '\n' ' ')
    held=$(cd "$product" && find . -mindepth 1 -type f -printf '%P\n' | sort | tr '\n' ' ')
    expect "files of the product folder" "$held" "$listed"
    sed -n 's/^trusted comment: release=\([0-9.]*\) .*/\1/p' "$product/SHA256SUMS.minisig"
}

# ---------------------------------------------------------------------------------------------
road=publish-and-install
make_release "$run/r1" "Vostrane 2027.1 - publicada"
mkdir -p "$run/scripts"
printf 'CREATE TABLE PRODUTO (CODIGO INTEGER NOT NULL, DESCRICAO VARCHAR(60));\n' >"$run/scripts/0001.sql"
printf "INSERT INTO PRODUTO VALUES (1, '%s');\n" "$(printf '\xd3leo')" >"$run/scripts/0002.sql"
publish "$run/logs/publish-1.log" --release 2027.1 --files "$run/r1" --scripts "$run/scripts" \
    --check-against "$reference" || drive_fail "publishing release 2027.1 failed"
expect "release on the server" "$(whole_release)" 2027.1
(cd "$product" && minisign -Vm SHA256SUMS -p "$vendor/zeltoupdate.pub" >/dev/null) || drive_fail "minisign -V refused"
expect "catalogue" "$(catalogue)" "0001:S 0002:S "
grep -q 'intervalo sem a pasta tarvessimoro: [0-9.]* ms' "$run/logs/publish-1.log" || drive_fail "no gap measured"
echo "publish: gap of the switch: $(sed -n 's/.*intervalo sem a pasta tarvessimoro: \([0-9.]*\) ms/\1/p' "$run/logs/publish-1.log") ms"

work=$run/site
env_sh workfolder "$run" "$work" --ftp-port "$WRITABLE_PORT" >/dev/null
app_start "$work" "$run/logs/site.log" ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" \
    XDG_RUNTIME_DIR="$run/xdg" LANG=C.UTF-8 LC_ALL=C.UTF-8
operator_update
expect "exit code" "$APP_EXIT" 0
deadline=$((SECONDS + 60))
until cmp -s "$work/Vostrane.exe" "$run/r1.exe"; do
    ((SECONDS < deadline)) || drive_fail "Vostrane.exe is not the published program"
    sleep 0.1
done
expect "VERSAO" "$(env_sh version "$run" "$work")" 0002
grep -q 'Assinatura de SHA256SUMS.*confere: versão 2027.1' "$work/zeltoupdate.log" ||
    drive_fail "the site did not check the signature"

# ---------------------------------------------------------------------------------------------
road=failing-script
make_release "$run/r2" "Vostrane 2027.2"
printf 'ALTER TABLE PRODUTO ADD MINIMO INTEGER;\nUPDATE PRODUTOS SET MINIMO = 10;\n' >"$run/scripts/0003.sql"
before_files=$(served)
before_catalogue=$(catalogue)
if publish "$run/logs/publish-failing.log" --release 2027.2 --files "$run/r2" --scripts "$run/scripts" \
    --check-against "$reference"; then
    drive_fail "a release whose script fails on the reference was published"
fi
grep -q '0003.sql, linha 2' "$run/logs/publish-failing.log" || drive_fail "the failing script is not named"
expect "server folders" "$(served)" "$before_files"
expect "catalogue" "$(catalogue)" "$before_catalogue"

# ---------------------------------------------------------------------------------------------
# A catalogue whose table lacks the key the publisher's writes rely on: a run cut after writing the
# scripts and run again would leave two rows of each. Refused before anything is written.
road=no-key
printf 'ALTER TABLE PRODUTO ADD MINIMO INTEGER;\nUPDATE PRODUTO SET MINIMO = 10;\n' >"$run/scripts/0003.sql"
mariadb_admin --database=mssistema -e "ALTER TABLE scripts DROP PRIMARY KEY"
if publish "$run/logs/publish-no-key.log" --release 2027.2 --files "$run/r2" --scripts "$run/scripts"; then
    drive_fail "published into a scripts table without its key"
fi
grep -q 'ALTER TABLE scripts ADD PRIMARY KEY (programa, versao);' "$run/logs/publish-no-key.log" ||
    drive_fail "the refusal does not name the ALTER TABLE"
expect "server folders" "$(served)" "$before_files"
expect "catalogue" "$(catalogue)" "$before_catalogue"
mariadb_admin --database=mssistema -e "ALTER TABLE scripts ADD PRIMARY KEY (programa, versao)"

# ---------------------------------------------------------------------------------------------
road=killed
printf 'ALTER TABLE PRODUTO ADD MINIMO INTEGER;\nUPDATE PRODUTO SET MINIMO = 10;\n' >"$run/scripts/0003.sql"
make_release "$run/r2" "Vostrane 2027.2" 24
# Each kill falls at its own point of a run, named by one of the run's own progress lines: the
# publisher stops itself once it has printed that line (ZELTO_PUBLISH_STOP_AFTER), and is killed
# there, or let go on for a delay within that step. The fast last steps (sizes, switch, release)
# take milliseconds: a kill timed from outside would often come after the end.
kill_points=("Gravando no catálogo:0" "Enviando para:0.2" "Enviando para:1.0" "Enviando para:2.0"
    "Dados.bin:0" "Conferindo os tamanhos:0" "Trocando as pastas:0" "Liberando os scripts:0")
for point in "${kill_points[@]}"; do
    marker=${point%:*}
    delay=${point##*:}
    log=$run/logs/publish-killed.log
    (cd "$vendor" && exec env FIREBIRD_LOCK="$run/fblock" XDG_CACHE_HOME="$run/cache" TMPDIR="$run/tmp" \
        ZELTO_PUBLISH_STOP_AFTER="$marker" "$ZELTO_PUBLISH" \
        --config zeltoupdate-publish.ini --release 2027.2 --files "$run/r2" --scripts "$run/scripts") >"$log" 2>&1 &
    PUBLISH_PID=$!
    deadline=$((SECONDS + 120))
    until [[ "$(awk '{ print $3 }' "/proc/$PUBLISH_PID/stat" 2>/dev/null)" == T ]]; do
        kill -0 "$PUBLISH_PID" 2>/dev/null || drive_fail "the publisher ended before '$marker'"
        ((SECONDS < deadline)) || drive_fail "the publisher never reached '$marker'"
        sleep 0.01
    done
    if [[ "$delay" != 0 ]]; then
        kill -CONT "$PUBLISH_PID"
        sleep "$delay"
    fi
    kill -9 "$PUBLISH_PID" 2>/dev/null || drive_fail "the publisher had ended $delay s after '$marker'"
    wait "$PUBLISH_PID" 2>/dev/null || true
    PUBLISH_PID=
    release=$(whole_release)
    # Between the switch's two renames no product folder exists: a site that lists then installs
    # nothing; the next run of the publisher finishes the switch.
    [[ "$release" != none || -d "$ftp_root/tarvessimoro.novo" ]] || drive_fail "the product folder is gone"
    [[ "$release" == 2027.1 || "$release" == 2027.2 || "$release" == none ]] ||
        drive_fail "after a kill at '$marker' + $delay s the product folder holds '$release'"
    case "$(catalogue)" in
        "0001:S 0002:S " | "0001:S 0002:S 0003:N " | "0001:S 0002:S 0003:S ") ;;
        *) drive_fail "after a kill at '$marker' + $delay s the catalogue holds $(catalogue)" ;;
    esac
    echo "publish: killed after '$marker' + $delay s ($(tail -1 "$log")): product folder $release," \
        "catalogue $(catalogue)"
done
# A killed run leaves its temporary files, and each run removes what the killed ones before it left:
# only the last one's are there.
expect "temporary folders after the kills" \
    "$(find "$run/cache/zeltoupdate-publish" -mindepth 1 -maxdepth 1 -type d -name 'run-*' | wc -l)" 1
publish "$run/logs/publish-after-kills.log" --release 2027.2 --files "$run/r2" --scripts "$run/scripts" ||
    drive_fail "the run after the kills did not finish the release"
expect "release on the server" "$(whole_release)" 2027.2
expect "catalogue" "$(catalogue)" "0001:S 0002:S 0003:S "
[[ ! -e "$ftp_root/tarvessimoro.novo" ]] || drive_fail "the staging folder was left"
expect "temporary files left" "$(find "$run/cache/zeltoupdate-publish" "$run/tmp" -mindepth 1 | wc -l)" 0

road=finished
echo "publish: all roads passed"
