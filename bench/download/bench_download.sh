#!/usr/bin/env bash
# What the operator waits for: the real zeltoupdate, driven on a virtual display through the gate to
# "Atualizar agora", downloading a large file from vsftpd on 127.0.0.1, against the curl command line
# fetching the same file from the same server into the same in-memory working folder. Rounds
# alternate which of the two goes first. Rates are vsftpd's own ("OK DOWNLOAD ... Kbyte/sec"); the
# figure is the median of the per-round ratios program / curl. Also the program's peak resident
# memory (VmHWM) over the rounds.
#
#   bash bench/download/bench_download.sh [--rounds N] [--size MB] [--build DIR]
#
# Runs as root: vsftpd serves the file to a throw-away system user (made here, removed at the end).
# Needs what tools/packages.txt installs (vsftpd, curl, Xvfb, xdotool, x11-utils, MariaDB,
# Firebird, pyftpdlib) and a build of the program (default: build/ beside this repository;
# cmake --build build --target zeltoupdate zeltoupdate-scramble zelto-mkrar). Everything lives in a
# folder in /dev/shm that is removed at the end; the file is made from /dev/urandom.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
rounds=5
size_mb=1024
build=$root/build
while (($#)); do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --size) size_mb=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: $0 [--rounds N] [--size MB] [--build DIR]" >&2; exit 2 ;;
    esac
done

die() {
    echo "bench_download: $*" >&2
    exit 1
}
[[ $(id -u) == 0 ]] || die "run as root (vsftpd logs in a throw-away system user)"
for program in /usr/sbin/vsftpd curl Xvfb xdotool xev useradd; do
    command -v "$program" >/dev/null || die "$program is missing (see tools/packages.txt)"
done
export ZELTO_BUILD_DIR=$build
export ZELTOUPDATE=$build/zeltoupdate
[[ -x "$ZELTOUPDATE" ]] || ZELTOUPDATE=$(find "$build" -name zeltoupdate -type f -perm -u+x | head -1)
[[ -x "$ZELTOUPDATE" ]] || die "no zeltoupdate in $build (build the targets zeltoupdate zeltoupdate-scramble zelto-mkrar)"

# shellcheck source=tests/support/shell/drive.sh
source "$root/tests/support/shell/drive.sh"
drive_fail() {
    echo "bench_download: $*" >&2
    [[ -n "${APP_LOG:-}" && -s "$APP_LOG" ]] && cat "$APP_LOG" >&2
    exit 1
}
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }

run=$(mktemp -d /dev/shm/zelto-bench-download-XXXXXX)
chmod 755 "$run"
user=zubench$$
vs_pid=
cleanup() {
    app_stop
    events_stop
    [[ -z "$vs_pid" ]] || kill "$vs_pid" 2>/dev/null || true
    [[ -z "$vs_pid" ]] || wait "$vs_pid" 2>/dev/null || true
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
    userdel -f "$user" >/dev/null 2>&1 || true
    rm -rf "$run"
}
trap cleanup EXIT

# The scripts catalogue and the settings; the FTP password the program reads from the catalogue is
# the one the throw-away user gets.
mkdir -p "$run/xdg" "$run/logs"
chmod 700 "$run/xdg"
env_sh servers "$run" --owner $$ >/dev/null
env_sh catalogue "$run" good
# shellcheck disable=SC1091
source "$run/servers.env"
sed -i "/^\[ftp\]/,/^\[/ s/^user=.*/user=$user/" "$run/zeltoupdate.ini"

served=$run/served
mkdir -p "$served/tarvessimoro" "$run/empty"
echo "making a file of $size_mb MB in memory..."
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$served/tarvessimoro/Base.dat"
touch -d '26 hours ago' "$served/tarvessimoro/Base.dat"
chmod -R a+rX "$served"
useradd -M -N -d "$served" -s /bin/sh "$user"
echo "$user:$FTP_PASSWORD" | chpasswd

port=$(env_sh freeport)
vs_log=$run/logs/vsftpd.log
cat >"$run/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
local_root=$served
pam_service_name=vsftpd
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$run/empty
use_localtime=YES
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$vs_log
CONF
/usr/sbin/vsftpd "$run/vsftpd.conf" >"$run/logs/vsftpd.out" 2>&1 &
vs_pid=$!
for _ in $(seq 100); do
    code=0
    curl -s --max-time 1 "ftp://127.0.0.1:$port/" -o /dev/null 2>/dev/null || code=$?
    ((code == 67 || code == 0)) && break # the server answers (login refused without a user)
    sleep 0.1
done

work=$run/work
env_sh workfolder "$run" "$work" --ftp-port "$port"
netrc=$run/netrc
(umask 077 && printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$FTP_PASSWORD" >"$netrc")

xvfb_start "$run/logs/xvfb.log"
events_start "$run/logs/x-events.log"
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)

# The rate of the last download vsftpd logged, in KB/s.
last_rate() {
    grep 'OK DOWNLOAD' "$vs_log" | grep -F "/Base.dat\"" | tail -1 | sed -n 's/.*, \([0-9.]*\)Kbyte\/sec.*/\1/p'
}
downloads() { grep -c 'OK DOWNLOAD.*/Base.dat"' "$vs_log" || true; }

peak_kb=0     # VmHWM at the end of the run: the whole program's peak
ready_kb=0    # VmHWM when the update window is ready: the preparation's share
download_kb=0 # VmHWM read last before vsftpd logged the transfer's end: the peak up to the download's end
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$APP_PID/status"; }
program_round() {
    rm -f "$work/Base.dat"
    local before kb
    before=$(downloads)
    app_start "$work" "$run/logs/program.log" "${app_env[@]}"
    operator_confirm_gate
    app_window 'Atualização de Sistema' >/dev/null
    kb=$(status_kb VmHWM)
    ((kb > ready_kb)) && ready_kb=$kb
    operator_start_update
    local deadline=$((SECONDS + 600)) hwm=0
    while [[ $(downloads) == "$before" ]]; do
        kill -0 "$APP_PID" 2>/dev/null || drive_fail "the program ended during the download"
        ((SECONDS < deadline)) || drive_fail "the download did not end within 600 s"
        kb=$(status_kb VmHWM)
        sleep 0.2
        # Taken only once the transfer is seen still under way after the reading.
        [[ $(downloads) == "$before" ]] && hwm=$kb
    done
    ((hwm > download_kb)) && download_kb=$hwm
    app_wait_run_end "$RUN_MARK" 300
    kb=$(status_kb VmHWM)
    ((kb > peak_kb)) && peak_kb=$kb
    operator_leave
    cmp -s "$work/Base.dat" "$served/tarvessimoro/Base.dat" || drive_fail "the program's copy differs"
    program_rate=$(last_rate)
}

curl_round() {
    rm -f "$work/curl-Base.dat"
    curl -sS --netrc-file "$netrc" -o "$work/curl-Base.dat" "ftp://127.0.0.1:$port/tarvessimoro/Base.dat"
    curl_rate=$(last_rate)
    rm -f "$work/curl-Base.dat"
}

ratios=()
printf '%-6s %16s %16s %8s\n' round "program KB/s" "curl KB/s" ratio
for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
        program_round
        curl_round
    else
        curl_round
        program_round
    fi
    ratio=$(awk -v p="$program_rate" -v c="$curl_rate" 'BEGIN { printf "%.3f", p / c }')
    ratios+=("$ratio")
    printf '%-6s %16s %16s %8s\n' "$i" "$program_rate" "$curl_rate" "$ratio"
done

median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "file: $size_mb MB from vsftpd on 127.0.0.1 into /dev/shm, $rounds rounds"
echo "median throughput ratio zeltoupdate / curl: $median (target >= 0.95)"
verdict=met
((download_kb < 60 * 1024)) || verdict="NOT met"
echo "peak resident memory of zeltoupdate up to the end of the download: $((download_kb / 1024)) MB" \
    "(target < 60 MB: $verdict); $((ready_kb / 1024)) MB by the time the update window is ready;" \
    "$((peak_kb / 1024)) MB over the whole run, the scripts after the download included"
