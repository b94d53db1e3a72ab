#!/usr/bin/env bash
# Runs a Windows build under wine on a virtual display (Xvfb): the tests of the platform libraries
# and the forms (build-winNN/windows-tests.txt), the Windows-only cases (tst_windows: registry,
# "(x86)" folders, WinRAR's detached start and its unpacking, library loading; tst_winftp: the FTP
# client against the Linux test FTP server on loopback, and against vsftpd over TLS), the scramble
# tool against the Linux one, and the packaged updater end to end (tools/windows/e2e.sh).
#
#   tools/windows/test.sh [i686|x86_64]     after tools/windows/build.sh (default i686)
#
# The 32-bit build is the package the sites get: it runs under wine32:i386, natively where the
# kernel runs i386 code and through qemu-user where it does not (tools/windows/wine32-setup.sh
# prepares either). ZU_WINEPREFIX (default build-winNN/wineprefix) is made on first use; results
# go to build-winNN/wine-results/.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/windows/env.sh" "${1:-i686}"
build=$root/build-win$BITS
results=$build/wine-results
[[ -f $build/windows-tests.txt ]] || { echo "no $build/windows-tests.txt: run tools/windows/build.sh first" >&2; exit 2; }
rm -rf "$results"; mkdir -p "$results"

source "$root/tools/windows/wine-env.sh"
wine_start "${ZU_WINEPREFIX:-$build/wineprefix}" "$BITS"
echo "wine: $ARCH ($(wine_mode))"

# Qt and the runtime DLLs from the SDK; the tests' own environment as CMake gives it on Linux.
export WINEPATH="$(winepath -w "$PREFIX/bin")"
export QT_PLUGIN_PATH="$(winepath -w "$PREFIX/plugins")"
export ZELTO_SOURCE_DIR="$(winepath -w "$root")" ZELTO_BINARY_DIR="$(winepath -w "$build")"
export ZELTO_SCRAMBLE_TOOL="$(winepath -w "$build/zeltoupdate-scramble.exe")"

# Test keys for the registry reader, and ProgramFilesDir as a 32-bit process sees it on 64-bit
# Windows (wine sets it up only where 32-bit wine is installed).
key='HKCU\Software\ZeltoUpdateTest'
wine reg add "$key" /v Texto /t REG_SZ /d 'Atualização disponível' /f >/dev/null
wine reg add "$key" /v Caminho /t REG_EXPAND_SZ /d '%SystemRoot%\system32' /f >/dev/null
wine reg add "$key" /v Numero /t REG_DWORD /d 1234 /f >/dev/null
wine reg add "$key" /v Binario /t REG_BINARY /d 0102 /f >/dev/null
reg32=(/reg:32)
((BITS == 32)) && reg32=()
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir /t REG_SZ \
  /d 'C:\Program Files (x86)' "${reg32[@]}" /f >/dev/null
export ZELTO_TEST_REGISTRY=1
failed=()

# The Linux test FTP server for tst_winftp, started here: a program under wine cannot start it as a
# child. Its standard input is a pipe from this script, so it also ends when the script does.
# tst_winftp writes the served files itself; the server cuts RETR of the file ZU_WINE_FTP_CUT names.
ftp_root=$(mktemp -d)
export ZU_WINE_FTP_USER=zelto ZU_WINE_FTP_CUT=Cortado.rar:1048576
export ZU_WINE_FTP_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
export ZU_WINE_FTP_ROOT="$(winepath -w "$ftp_root")"
coproc FTPD { exec /usr/bin/python3 "$root/tests/support/ftpserver.py" --root "$ftp_root" \
  --user "$ZU_WINE_FTP_USER" --password "$ZU_WINE_FTP_PASSWORD" --local-times \
  --cut "$ZU_WINE_FTP_CUT" --log "$results/ftpserver-commands.log" 2>"$results/ftpserver.log"; }
ftpd_pid=$FTPD_PID
trap 'kill "$ftpd_pid" 2>/dev/null; rm -rf "$ftp_root"' EXIT
if read -r -t 20 -u "${FTPD[0]}" word port && [[ $word == PORT ]]; then
  export ZU_WINE_FTP_PORT=$port
else
  echo "the test FTP server did not start: $(cat "$results/ftpserver.log")"; failed+=(ftp-server)
fi

# The database servers for tst_windb: MariaDB (tests/support/shell/env.sh) and a Firebird server
# with an empty dialect-1 database; the clients are the SDK's DLLs.
source "$root/tools/windows/servers.sh"
world=$(mktemp -d)
trap 'kill "$ftpd_pid" 2>/dev/null; fb_server_stop; vsftpd_tls_stop; bash "$root/tests/support/shell/env.sh" stop "$world" >/dev/null 2>&1; rm -rf "$ftp_root" "$world"' EXIT
# vsftpd with TLS required on both connections for tst_winftp's FTPS cases (the test writes the
# served files into ZU_WINE_FTPS_ROOT).
mkdir -p "$world/ftps" && chmod o+rx "$world" "$world/ftps"
if vsftpd_tls_start "$world/vsftpd" "$world/ftps"; then
  export ZU_WINE_FTPS_PORT=$VSFTPD_PORT ZU_WINE_FTPS_USER=$VSFTPD_USER ZU_WINE_FTPS_PASSWORD=$VSFTPD_PASSWORD \
    ZU_WINE_FTPS_ROOT="$(winepath -w "$world/ftps")" ZU_WINE_FTPS_CA="$(winepath -w "$VSFTPD_CA")"
else
  echo "vsftpd did not start"; failed+=(vsftpd)
fi
ZELTO_BUILD_DIR=$(linux_build_dir "$root")
export ZELTO_BUILD_DIR
if bash "$root/tests/support/shell/env.sh" servers "$world" --owner $$ >/dev/null && fb_server_start "$world/firebird"; then
  source "$world/servers.env"
  mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" \
    -e "CREATE DATABASE windb; GRANT ALL ON windb.* TO '$MARIADB_USER'@'127.0.0.1';"
  fb_isql -user ROOT -password masterkey >"$results/fb-create.log" 2>&1 <<SQL
SET SQL DIALECT 1;
CREATE DATABASE '127.0.0.1/$FB_PORT:$world/firebird/data/WINDB.FDB' PAGE_SIZE 4096;
COMMIT;
SQL
  export ZU_WINE_FB_DATABASE="127.0.0.1/$FB_PORT:$world/firebird/data/WINDB.FDB" ZU_WINE_FB_USER=ROOT \
    ZU_WINE_FB_PASSWORD=masterkey ZU_WINE_FBCLIENT="$(winepath -w "$PREFIX/dbclients/fbclient.dll")" \
    ZU_WINE_MYSQL_PORT=$MARIADB_PORT ZU_WINE_MYSQL_USER=$MARIADB_USER ZU_WINE_MYSQL_PASSWORD=$MARIADB_PASSWORD \
    ZU_WINE_MYSQL_DATABASE=windb ZU_WINE_LIBMYSQL="$(winepath -w "$PREFIX/dbclients/libmysql.dll")"
else
  echo "the database servers did not start"; failed+=(database-servers)
fi

cd "$build"
while read -r t; do
  [[ -n $t ]] || continue
  start=$SECONDS
  timeout 600 wine "./$t.exe" -o "$(winepath -w "$results/$t.txt"),txt" >"$results/$t.log" 2>&1
  rc=$?
  echo "$t: exit $rc, $(grep -a '^Totals' "$results/$t.txt" 2>/dev/null | tr -d '\r'), $((SECONDS - start)) s"
  if ((rc != 0)); then
    failed+=("$t")
    grep -a -A4 '^FAIL!' "$results/$t.txt" 2>/dev/null | tr -d '\r' | head -40
  fi
done < windows-tests.txt

# The scramble tool gives the same bytes as the Linux one for the same inputs.
linux_tool=${ZU_LINUX_SCRAMBLE:-}
[[ -n $linux_tool ]] ||
  linux_tool=$(find "$root" -maxdepth 4 -path "$root/build*" -name zeltoupdate-scramble -type f -perm -u+x | head -1)
if [[ -x $linux_tool ]]; then
  same=1
  for args in "--key 3 senha" "--key 9 Atualização" "--key 1 --wide s3nh@_ç" "--decode 3jkt" "--key 7 ~~~"; do
    read -ra a <<<"$args"
    wine ./zeltoupdate-scramble.exe "${a[@]}" >"$results/scramble-win.out" 2>/dev/null </dev/null
    "$linux_tool" "${a[@]}" >"$results/scramble-linux.out" 2>/dev/null
    # The Windows C runtime writes text mode: CR LF at line ends.
    if ! cmp -s <(tr -d '\r' <"$results/scramble-win.out") "$results/scramble-linux.out"; then
      echo "scramble tool differs for: $args"; same=0
    fi
  done
  if ((same)); then echo "scramble tool: same output as $linux_tool"; else failed+=(scramble-tool); fi
else
  echo "scramble tool: no Linux build of zeltoupdate-scramble to compare with (build it first)"; failed+=(scramble-tool)
fi

wine_stop
bash "$root/tools/windows/e2e.sh" "$ARCH" || failed+=(end-to-end)

if ((${#failed[@]})); then
  echo "FAILED under wine: ${failed[*]}"
  exit 1
fi
echo "all Windows tests passed under wine"
