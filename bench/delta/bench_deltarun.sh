#!/usr/bin/env bash
# What a site waits for on a slow link: the real zeltoupdate, driven on a virtual display through the
# gate to "Atualizar agora", taking a signed release whose program is a real build of this
# repository (the RelWithDebInfo Linux zeltoupdate, 24 MB, as Vostrane.exe), from a site that holds
# the build one release back or two releases back. Two servers in the same run, both vsftpd on
# 127.0.0.1: one whose release offers the patches (at 1 MB/s, local_max_rate) and one whose vendor
# publishes none, so that the site fetches Vostrane.rar. Debian has no RAR packer that compresses, and
# a stored archive is four times what WinRAR would send: the archive's server runs at 1 MB/s times
# stored / compressed (xz -9e, as close to WinRAR's best as Debian has), so that its bytes take as
# long on the wire as the compressed archive's at 1 MB/s; the stored archive unpacks faster than a
# compressed one would, which favours the archive. Measured: the bytes vsftpd sent, and the time from
# "Atualizar agora" to the new program in place (polled every 50 ms). Rounds alternate which way goes
# first.
#
#   sudo bash bench/delta/bench_deltarun.sh [--rounds N] [--build build-bench] [NEW ONE-BACK TWO-BACK]
#
# Runs as root (vsftpd logs in a throw-away system user). Needs the bench build (-DZELTO_BENCH=ON,
# -DZELTO_TESTS=ON: zeltoupdate, zeltoupdate-scramble, zelto-mkrar, zelto-mkpatch), minisign, xz,
# vsftpd, Xvfb, xdotool, x11-utils, MariaDB, Firebird. The builds of the three commits stay in
# BUILD/delta-builds/ (bench_delta.sh makes the same ones).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kind=linux
build=$root/build-bench
rounds=3
commits=()
while (($#)); do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        *) commits+=("$1"); shift ;;
    esac
done
((${#commits[@]})) || commits=(914b338 e75b496 7d44ae6)
((${#commits[@]} == 3)) || { echo "three commits: NEW ONE-BACK TWO-BACK" >&2; exit 2; }
die() {
    echo "bench_deltarun: $*" >&2
    exit 1
}
[[ $(id -u) == 0 ]] || die "run as root (vsftpd logs in a throw-away system user)"
for program in /usr/sbin/vsftpd minisign xz Xvfb xdotool xev useradd; do
    command -v "$program" >/dev/null || die "$program is missing (see tools/packages.txt)"
done
export ZELTO_BUILD_DIR=$build ZELTOUPDATE=$build/zeltoupdate
export ZELTO_MKRAR=$build/tests/support/zelto-mkrar ZELTO_SCRAMBLE=$build/platform/settings/zeltoupdate-scramble
mkpatch=$build/tests/support/zelto-mkpatch
for tool in "$ZELTOUPDATE" "$ZELTO_MKRAR" "$ZELTO_SCRAMBLE" "$mkpatch"; do
    [[ -x $tool ]] || die "no $tool: build the targets zeltoupdate zeltoupdate-scramble zelto-mkrar zelto-mkpatch"
done
scratch=$build/delta-builds
mkdir -p "$scratch"
# shellcheck source=bench/delta/builds.sh
source "$root/bench/delta/builds.sh"
programs=()
for c in "${commits[@]}"; do
    echo "=== building $c ($kind)"
    programs+=("$(build_at "$c")/zeltoupdate")
done

# shellcheck source=tests/support/shell/drive.sh
source "$root/tests/support/shell/drive.sh"
drive_fail() {
    echo "bench_deltarun: $*" >&2
    [[ -n "${APP_LOG:-}" && -s "$APP_LOG" ]] && tail -30 "$APP_LOG" >&2
    exit 1
}
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }

run=$(mktemp -d /dev/shm/zelto-bench-deltarun-XXXXXX)
chmod 755 "$run"
user=zudelta$$
vs_pids=()
cleanup() {
    app_stop
    events_stop
    for pid in "${vs_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
    userdel -f "$user" >/dev/null 2>&1 || true
    rm -rf "$run"
}
trap cleanup EXIT

mkdir -p "$run/xdg" "$run/logs" "$run/empty"
chmod 700 "$run/xdg"
env_sh servers "$run" --owner $$ >/dev/null
# shellcheck disable=SC1091
source "$run/servers.env"
sed -i "/^\[ftp\]/,/^\[/ s/^user=.*/user=$user/" "$run/zeltoupdate.ini"
minisign -G -W -p "$run/vendor.pub" -s "$run/vendor.key" >/dev/null 2>&1 || die "minisign -G failed"
printf '[trust]\npublic_key=%s\n' "$(sed -n 2p "$run/vendor.pub")" >>"$run/zeltoupdate.ini"

# The release: Vostrane.rar holding the new build, signed. With patches: the archive's program listed
# and a patch from each earlier build.
release() { # FOLDER WITH-PATCHES
    local folder=$1/tarvessimoro
    mkdir -p "$folder" "$run/stage"
    cp "${programs[0]}" "$run/stage/Vostrane.exe"
    (cd "$run/stage" && "$ZELTO_MKRAR" "$folder/Vostrane.rar" Vostrane.exe)
    (cd "$folder" && sha256sum Vostrane.rar >SHA256SUMS)
    if (($2)); then
        printf '%s  Vostrane.rar/Vostrane.exe\n' "$(sha256sum <"${programs[0]}" | cut -c1-64)" >>"$folder/SHA256SUMS"
        for base in "${programs[1]}" "${programs[2]}"; do
            "$mkpatch" "$base" "${programs[0]}" "$folder/deltas" >>"$folder/SHA256SUMS"
        done
    fi
    (cd "$folder" && minisign -S -s "$run/vendor.key" -m SHA256SUMS -t "release=2027.1 date=$(date -u +%F)" \
        >/dev/null 2>&1) || die "cannot sign the release"
    touch -d '26 hours ago' "$folder"/*
    chmod -R a+rX "$1"
}
echo "=== making the patches and the archive"
release "$run/patches" 1
release "$run/archive" 0
rm -rf "$run/stage"
stored=$(stat -c %s "$run/archive/tarvessimoro/Vostrane.rar")
compressed=$(xz -9e -T1 <"${programs[0]}" | wc -c)
archive_rate=$((1000000 * stored / compressed))
useradd -M -N -d "$run" -s /bin/sh "$user"
echo "$user:$FTP_PASSWORD" | chpasswd

vsftpd_at() { # ROOT RATE: starts vsftpd serving ROOT, prints its port
    local port conf=$run/vsftpd-$(basename "$1").conf
    port=$(env_sh freeport)
    cat >"$conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
local_root=$1
local_max_rate=$2
pam_service_name=vsftpd
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$run/empty
use_localtime=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$run/logs/vsftpd-$(basename "$1").log
CONF
    /usr/sbin/vsftpd "$conf" >"$run/logs/vsftpd-$(basename "$1").out" 2>&1 &
    vs_pids+=($!)
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    echo "$port"
}
patches_port=$(vsftpd_at "$run/patches" 1000000)
archive_port=$(vsftpd_at "$run/archive" "$archive_rate")

xvfb_start "$run/logs/xvfb.log"
events_start "$run/logs/x-events.log"
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)

# The bytes vsftpd sent in the last run (its log's "OK DOWNLOAD" lines).
sent() { # LOG FROM-LINE
    tail -n +"$2" "$1" | sed -n 's/.*OK DOWNLOAD.*", \([0-9]*\) bytes,.*/\1/p' | awk '{ s += $1 } END { print s + 0 }'
}
# One site's run: its Vostrane.exe the build BASE, its Vostrane.rar that build's archive (as a site
# keeps it). Sets seconds and bytes.
site_round() { # BASE PORT SERVER-ROOT
    local work=$run/work log=$run/logs/vsftpd-$(basename "$3").log from
    env_sh workfolder "$run" "$work" --ftp-port "$2" >/dev/null
    cp "$1" "$work/Vostrane.exe"
    rm -f "$run/zeltoupdate.ini.release"
    from=$(($(wc -l <"$log") + 1))
    app_start "$work" "$run/logs/program.log" "${app_env[@]}"
    operator_confirm_gate
    app_window 'Atualização de Sistema' >/dev/null
    operator_start_update
    local start=$EPOCHREALTIME
    local deadline=$((SECONDS + 300))
    until cmp -s "$work/Vostrane.exe" "${programs[0]}"; do
        ((SECONDS < deadline)) || drive_fail "the new program was not in place within 300 s"
        sleep 0.05
    done
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    app_wait_run_end "$RUN_MARK" 300
    operator_leave
    bytes=$(sent "$log" "$from")
    if [[ $3 == */patches ]]; then
        grep -q 'refeito contra SHA256SUMS' "$work/zeltoupdate.log" || drive_fail "the site did not rebuild its program"
    else
        ! grep -q 'refeito contra SHA256SUMS' "$work/zeltoupdate.log" || drive_fail "the site rebuilt from patches"
    fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "=== new build ${commits[0]}: ${programs[0]}, $(stat -c %s "${programs[0]}") bytes; Vostrane.rar stored" \
    "$stored bytes, xz -9e $compressed bytes; archive served at $archive_rate B/s (1 MB/s x stored / xz)"
printf '%-13s %-6s %16s %14s %16s %14s %8s %8s\n' step round "patch bytes" "patch s" "archive bytes" "archive s" \
    bytes% time
steps=("one release" "two releases")
for i in 1 2; do
    ratios=()
    byte_ratios=()
    for ((r = 1; r <= rounds; r++)); do
        if ((r % 2)); then
            site_round "${programs[i]}" "$patches_port" "$run/patches"
            p_s=$seconds p_b=$bytes
            site_round "${programs[i]}" "$archive_port" "$run/archive"
            a_s=$seconds a_b=$bytes
        else
            site_round "${programs[i]}" "$archive_port" "$run/archive"
            a_s=$seconds a_b=$bytes
            site_round "${programs[i]}" "$patches_port" "$run/patches"
            p_s=$seconds p_b=$bytes
        fi
        # Against the compressed archive's bytes: what the site would have fetched from a vendor's WinRAR.
        whole=$((a_b - stored + compressed))
        byte_ratio=$(awk -v p="$p_b" -v a="$whole" 'BEGIN { printf "%.2f", 100 * p / a }')
        ratio=$(awk -v p="$p_s" -v a="$a_s" 'BEGIN { printf "%.3f", p / a }')
        ratios+=("$ratio")
        byte_ratios+=("$byte_ratio")
        printf '%-13s %-6s %16s %14s %16s %14s %8s %8s\n' "${steps[i - 1]}" "$r" "$p_b" "$p_s" "$whole" "$a_s" \
            "$byte_ratio" "$ratio"
    done
    echo "${steps[i - 1]} back (${commits[i]} -> ${commits[0]}, load $(cut -d' ' -f1 /proc/loadavg)):" \
        "patches fetch $(printf '%s\n' "${byte_ratios[@]}" | median) % of the compressed archive's bytes" \
        "(target <= 10 % for one release); time to the new program $(printf '%s\n' "${ratios[@]}" | median)" \
        "x the archive's (target <= 0.2), medians of $rounds rounds"
done
