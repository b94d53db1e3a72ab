#!/usr/bin/env bash
# Time per small file of a download session: 300 small files (19 to 400 bytes) from the test FTP
# server on 127.0.0.1, by the updater's FTP client and by libcurl alone (easy and multi interface),
# on Linux and under wine (the Windows build of the same program). The Linux client's time per file
# is the reference of the same run; target: the Windows client within a few times of it, never the
# second per file that curl_easy_perform's own socket wait costs under wine.
#
#   bench/smallfiles/bench_smallfiles.sh [LINUX-PROGRAM [WINDOWS-PROGRAM [i686|x86_64]]]
# Defaults: the bench_smallfiles of a Linux build folder build*/ (cmake -DZELTO_BENCH=ON) and the
# bench_smallfiles.exe of build-win32 (tools/windows/build.sh); COUNT files (default 300).
# TLS=1 (as root): the updater's client alone, over TLS on both connections, from vsftpd
# (tools/windows/servers.sh) instead of the test server. libcurl's own ways are left out there: under
# wine they can wait for good on a file whose bytes the TLS handshake took (docs/development.md).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-$(find "$root"/build* -maxdepth 3 -path "*bench/smallfiles/bench_smallfiles" -type f 2>/dev/null | head -1)}
arch=${3:-i686}
source "$root/tools/windows/env.sh" "$arch"
windows=${2:-$(find "$root/build-win$BITS" -name bench_smallfiles.exe 2>/dev/null | head -1)}
count=${COUNT:-300}

served=$(mktemp -d)
mkdir -p "$served/pequenos"
for ((i = 0; i < count; ++i)); do
  head -c $((19 + (i * 37) % 382)) /dev/urandom >"$served/pequenos/$(printf 'f%04d.txt' "$i")"
done
if [[ ${TLS:-0} == 1 ]]; then
  source "$root/tools/windows/servers.sh"
  chmod o+rx "$served"
  vsftpd_tls_start "$served/vsftpd" "$served" || { echo "vsftpd did not start" >&2; exit 1; }
  trap 'vsftpd_tls_stop; rm -rf "$served"' EXIT
  args=(--port "$VSFTPD_PORT" --user "$VSFTPD_USER" --password "$VSFTPD_PASSWORD" --count "$count" --tls
    --mode client --stall 30)
  linux_ca=(--ca-file "$VSFTPD_CA")
else
  password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  coproc FTPD { exec /usr/bin/python3 "$root/tests/support/ftpserver.py" --root "$served" --user bench \
    --password "$password" 2>"$served/ftpserver.log"; }
  trap 'kill "$FTPD_PID" 2>/dev/null; rm -rf "$served"' EXIT
  read -r -t 20 -u "${FTPD[0]}" word port && [[ $word == PORT ]] || { echo "the FTP server did not start" >&2; exit 1; }
  args=(--port "$port" --user bench --password "$password" --count "$count")
  linux_ca=()
fi

per_file() { sed -n "s/^$1: .*, \([0-9.]*\) ms per file.*/\1/p" "$2"; }

if [[ -x $linux ]]; then
  echo "Linux ($linux):"
  "$linux" "${args[@]}" "${linux_ca[@]}" | tee "$served/linux.txt"
else
  echo "no Linux build of bench_smallfiles ($linux)"
fi
if [[ -f $windows ]]; then
  source "$root/tools/windows/wine-env.sh"
  wine_start "$root/build-win$BITS/bench-prefix" "$BITS"
  export WINEPATH="$(winepath -w "$PREFIX/bin")"
  echo "wine, $arch ($(wine_mode)), $windows:"
  wine_ca=()
  ((${#linux_ca[@]})) && wine_ca=(--ca-file "$(winepath -w "$VSFTPD_CA" 2>/dev/null)")
  wine "$windows" "${args[@]}" "${wine_ca[@]}" | tr -d '\r' | tee "$served/wine.txt"
  wine_stop
  if [[ -s $served/linux.txt ]]; then
    reference=$(per_file client "$served/linux.txt")
    for mode in client easy multi nolength; do
      awk -v m="$mode" -v w="$(per_file "$mode" "$served/wine.txt")" -v r="$reference" \
        'BEGIN { if (w != "" && r > 0) printf "ratio %s under wine / Linux client: %.1f\n", m, w / r }'
    done
  fi
else
  echo "no Windows build of bench_smallfiles"
fi
