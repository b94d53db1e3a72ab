#!/usr/bin/env bash
# The packaged updater end to end under wine, the 32-bit package the sites get by default:
# build-winNN/zeltoupdate-winNN.zip unzipped into a fresh wine prefix and started in a prepared
# working folder (C:\Tarvessimoro Lojas\São Paulo), against Linux servers on 127.0.0.1 that this
# script starts: the FTP server with the product folder (plain, and FTPS through vsftpd), the MariaDB
# scripts catalogue reached through libmysql.dll, and a Firebird server reached through fbclient.dll
# (Vostrane.INI names 127.0.0.1/PORT:path, a folder with accents and blanks on the server). WinRAR
# is a stand-in built with the tests (it unpacks stored RAR archives) in the folder that the
# registry's ProgramFilesDir names. Driven with keys as an operator would (xdotool on Xvfb); results
# read from the files and the databases afterwards.
#
# Roads:
#   1. a signed release over plain FTP: gate, preparation, "Atualizar agora", downloads, the program
#      set aside and replaced, scripts 0001-0003 applied (VERSAO read back with isql-fb, accented
#      text in Windows-1252), "Sair"; pictures of the update window before and after the run;
#   2. the same over FTPS (vsftpd, TLS required on both connections, the test CA in ca_file);
#   3. a Vostrane.exe that is still running: Windows refuses to delete it; the run stops with
#      "Não foi possível apagar arquivo ...", runs no script, and the next run heals;
#   4. a failing script: the saved SCRIPT_ERRO file, the notice, the contact message; the next start
#      is held at the notice;
#   5. a program of 50 MB that comes as a patch for the site's copy: rebuilt by the package, byte for
#      byte, without Vostrane.rar;
#   6. the updater replacing itself: a release that offers updater=<next> with the package whose
#      zeltoupdate.exe is zeltoupdate-next.exe (the same source one version later): the operator
#      confirms the gate once, the new updater carries on and installs the release, its files are
#      the package's, the settings file is untouched, the report reads A -> B; then a new updater
#      that exits with an error at start and one that never confirms are put back and refused; a
#      tampered, an older and an unsigned package are not taken; a power cut while the new updater
#      starts heals at the next start.
# Pictures of the windows (windows-gate.png, windows-update-ready.png, windows-update-done.png,
# windows-running-program.png, windows-notice.png) go to build-winNN/pictures/, or to the folder
# ZU_PICTURES names (ZU_PICTURES=docs to renew the guides' pictures).
#
#   tools/windows/e2e.sh [i686|x86_64]     (default i686; after tools/windows/build.sh)
#   ZU_E2E_ROADS="failing-script ..."      only the roads named
#
# Needs a Linux build of zeltoupdate-scramble, zelto-mkrar and zelto-mkpatch (ZELTO_BUILD_DIR,
# default: build-test/, build/ or another Linux build*/ folder of the checkout that has them; see
# linux_build_dir), the SDK's database clients (tools/windows/sdk.sh) and, for i686, 32-bit wine
# (tools/windows/wine32-setup.sh). Runs alone or from test.sh.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/windows/env.sh" "${1:-i686}"
build=$root/build-win$BITS
zip=$build/zeltoupdate-win$BITS.zip
pictures=${ZU_PICTURES:-$build/pictures}
[[ $pictures == /* ]] || pictures=$root/$pictures
mkdir -p "$pictures"
standin=$(find "$build" -path '*testprograms/WinRAR.exe' | head -1)
busy=$(find "$build" -path '*testprograms/ProgramaEmUso.exe' | head -1)
[[ -f $zip ]] || { echo "no $zip: run tools/windows/build.sh $ARCH first" >&2; exit 2; }
[[ -f $standin && -f $busy ]] || { echo "no test programs in $build: run tools/windows/build.sh $ARCH first" >&2; exit 2; }
[[ -f $PREFIX/dbclients/fbclient.dll && -f $PREFIX/dbclients/libmysql.dll ]] ||
  { echo "no database clients in $PREFIX/dbclients: run tools/windows/sdk.sh $ARCH" >&2; exit 2; }
ZELTO_BUILD_DIR=$(linux_build_dir "$root")
[[ -n ${ZELTO_BUILD_DIR:-} ]] || { echo "no Linux build with zeltoupdate-scramble, zelto-mkrar and zelto-mkpatch" >&2; exit 2; }
export ZELTO_BUILD_DIR

source "$root/tools/windows/wine-env.sh"
source "$root/tools/windows/servers.sh"
run=$build/e2e
prefix=$build/e2e-prefix
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }

cleanup() {
  wine_stop
  fb_server_stop
  vsftpd_tls_stop
  env_sh stop "$run" >/dev/null 2>&1 || true
}
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix" "$run"
mkdir -p "$run/logs"
trap cleanup EXIT
unset WINEPATH QT_PLUGIN_PATH ZELTO_SOURCE_DIR ZELTO_BINARY_DIR
started=$SECONDS
wine_start "$prefix" "$BITS"
echo "end to end ($ARCH, $(wine_mode)): prefix ready in $((SECONDS - started)) s"

fail=0
road=setup
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED [$road]: $1"; fail=1; fi; }
die() { echo "  FAILED [$road]: $*"; exit 1; }

# ---------------------------------------------------------------------------------------------
# The servers: FTP and MariaDB (tests/support/shell/env.sh), Firebird and vsftpd (servers.sh).
env_sh servers "$run" --owner $$ >/dev/null || die "the FTP server and MariaDB did not start"
env_sh catalogue "$run" good
env_sh product "$run"
source "$run/servers.env"
# The server converts the UTF-8 file names it receives into its locale's character set: in the C
# locale every name with an accent is refused ("Cannot transliterate"). A UTF-8 locale, as a Linux
# server's system has.
LC_ALL=C.UTF-8 fb_server_start "$run/firebird" || die "the Firebird server did not start"
# vsftpd logs in the test's own user; the catalogue's FTP password is its password too.
vsftpd_tls_start "$run/vsftpd" "$run/ftp" || die "vsftpd did not start"
printf '%s:%s\n' "$VSFTPD_USER" "$FTP_PASSWORD" | chpasswd
chmod o+rx "$run" "$run/ftp" "$run/ftp/tarvessimoro"
scramble() { "$ZELTO_BUILD_DIR/platform/settings/zeltoupdate-scramble" "$@"; }

# The signed release: SHA256SUMS of the product folder, signed with a key of this run.
minisign -G -W -p "$run/vendor.pub" -s "$run/vendor.key" >/dev/null 2>&1 || die "minisign -G failed"
(cd "$run/ftp/tarvessimoro" && sha256sum Vostrane.rar Leiame.txt Estoque.fr3 >SHA256SUMS &&
  minisign -S -s "$run/vendor.key" -m SHA256SUMS -t "release=2025.2 date=$(date -u +%F)" >/dev/null 2>&1) ||
  die "cannot sign the release"
vendor_key=$(sed -n 2p "$run/vendor.pub")

# ---------------------------------------------------------------------------------------------
# The package, as a site unpacks it; WinRAR where the registry says the programs are.
program_dir=$prefix/drive_c/ZeltoUpdate
unzip -q "$zip" -d "$prefix/drive_c" && mv "$prefix/drive_c/zeltoupdate-win$BITS" "$program_dir"
programs='C:\Programas da Loja'
mkdir -p "$prefix/drive_c/Programas da Loja/WinRAR"
cp "$standin" "$prefix/drive_c/Programas da Loja/WinRAR/WinRAR.exe"
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir /t REG_SZ /d "$programs" /f \
  >/dev/null 2>&1 || die "cannot set ProgramFilesDir"
# The site's Firebird client where its installer puts it (the system folder the program sees).
system32=$prefix/drive_c/windows/system32
cp "$PREFIX/dbclients/fbclient.dll" "$PREFIX/dbclients/firebird.msg" "$system32/"

settings() { # [ftp-user [tls-lines]]
  {
    printf '[ftp]\r\nhost=127.0.0.1\r\nuser=%s\r\n%s' "${1:-$FTP_USER}" "${2:-}"
    printf '[scripts]\r\nhost=127.0.0.1\r\nport=%s\r\nuser=%s\r\npassword=%s\r\n' "$MARIADB_PORT" \
      "$(scramble "$MARIADB_USER")" "$(scramble "$MARIADB_PASSWORD")"
    printf '[local]\r\nuser=root\r\npassword=%s\r\n' "$(scramble masterkey)"
    printf '[winrar]\r\ndownload_url=https://127.0.0.1/winrar\r\n'
    printf '[trust]\r\npublic_key=%s\r\n' "$vendor_key"
  } >"$program_dir/zeltoupdate.ini"
}

# A working folder C:\Tarvessimoro Lojas\NAME, with its database on the Firebird server in a
# folder with accents and blanks. The server's folder name is UTF-8, as Linux names files;
# Vostrane.INI holds the path in Windows-1252, as a site's program writes it.
new_work() { # NAME KEY FTP-PORT
  work="$prefix/drive_c/Tarvessimoro Lojas/$1"
  work_win="C:\\Tarvessimoro Lojas\\$1"
  rm -rf "$work"; mkdir -p "$work"
  old_exe=$run/old-$2.exe
  printf 'MZ Vostrane 2025.1 (%s)\r\n' "$1" >"$work/Vostrane.exe"
  cp "$work/Vostrane.exe" "$old_exe"
  touch -d '40 days ago' "$work/Vostrane.exe"
  database="$run/bancos/$2/Depósito São João/VOSTRANE.FDB"
  mkdir -p "$(dirname "$database")"
  rm -f "$database"
  fb_isql -user ROOT -password masterkey >"$run/logs/create-$2.log" 2>&1 <<SQL || die "cannot create $database"
SET SQL DIALECT 1;
CREATE DATABASE '127.0.0.1/$FB_PORT:$database' PAGE_SIZE 4096;
CREATE TABLE EMPRESA (CODIGO INTEGER NOT NULL, NOME VARCHAR(60));
INSERT INTO EMPRESA VALUES (1, 'Almoxarifado Central');
COMMIT;
SQL
  printf '[BANCO]DADOS=1127.0.0.1/%s:%s\r\n[EMPRESA]\r\nNOME=Almoxarifado Central\r\n' "$FB_PORT" "$database" |
    iconv -f UTF-8 -t CP1252 >"$work/Vostrane.INI" || die "cannot write Vostrane.INI"
  printf '127.0.0.1\r\n%s\r\nTRUE\r\n\r\n' "$3" >"$work/atualiza.cfg"
  printf 'Tarvessimoro 2025.1\r\n' >"$work/Leiame.txt"
  touch -d '3 days ago' "$work/Leiame.txt"
  cp -p "$run/ftp/tarvessimoro/Estoque.fr3" "$work/"
  cp "$PREFIX/dbclients/libmysql.dll" "$work/"
}

db_value() { # SQL: the first value of a one-column select on the working folder's database
  printf 'SET HEADING OFF;\n%s\n' "$1" | fb_isql -user ROOT -password masterkey "127.0.0.1/$FB_PORT:$database" 2>&1 |
    sed -e 's/^ *//' -e 's/ *$//' | grep -av '^$' | head -1
}

# ---------------------------------------------------------------------------------------------
# Driving. Wine gives a window the keyboard only once it has mapped and settled: keys go to a
# window found by its exact title, after a focus request, and a step is repeated until its effect
# shows (the next window, or the end of the program).
find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }

wait_window() { # TITLE [SECONDS]: prints its id
  local deadline=$((SECONDS + ${2:-180})) id
  while ((SECONDS < deadline)); do
    id=$(find_window "$1")
    [[ -n $id ]] && { sleep "${SETTLE:-2}"; echo "$id"; return 0; }
    [[ -s $rc_file ]] && return 1
    sleep 0.3
  done
  return 1
}

keys() { # ID KEY...
  xdotool windowfocus --sync "$1" 2>/dev/null
  sleep 0.3
  xdotool key --clearmodifiers "${@:2}"
}

# FTP logins so far, on either server.
ftp_sessions() { cat "$run/logs/ftp-commands.log" "$VSFTPD_LOG" 2>/dev/null | grep -c 'USER ' || true; }

# Types KEYS into window TITLE until the window WAIT-FOR comes up (or, for "exit", the program
# ends; for "ftp", a new FTP login shows in the servers' logs).
step() { # TITLE WAIT-FOR KEY...
  local id tries
  local sessions
  sessions=$(ftp_sessions)
  id=$(wait_window "$1") || return 1
  # A run takes a while to reach the server: wait longer before typing again.
  local polls=80
  [[ $2 == ftp ]] && polls=240
  for tries in 1 2 3 4; do
    keys "$id" "${@:3}"
    for _ in $(seq "$polls"); do
      if [[ $2 == exit ]]; then [[ -s $rc_file ]] && return 0
      elif [[ $2 == ftp ]]; then (($(ftp_sessions) > sessions)) && return 0
      elif [[ -n $(find_window "$2") ]]; then return 0; fi
      [[ -s $rc_file ]] && return 1
      sleep 0.25
    done
    [[ -n $(find_window "$1") ]] || break
  done
  return 1
}

start_updater() { # NAME
  rc_file=$run/$1.rc
  rm -f "$rc_file"
  (cd "$work" && WINEDEBUG=err+all wine 'C:\ZeltoUpdate\zeltoupdate.exe' >"$run/logs/$1.log" 2>&1; echo $? >"$rc_file") &
  app_pid=$!
}

# A road that failed may leave the program up (a message box): end it before the next one.
end_updater() {
  [[ -s ${rc_file:-/dev/null} ]] && return 0
  pkill -P "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}

wait_exit() { # SECONDS
  local deadline=$((SECONDS + $1))
  until [[ -s $rc_file ]]; do ((SECONDS < deadline)) || return 1; sleep 0.3; done
}

picture() { import -window "$(find_window "$2")" "$pictures/$1"; }

# The gate: both boxes (tab order, space bar), then "Continuar".
confirm_gate() {
  local id
  id=$(wait_window 'Atualização') || return 1
  [[ -z ${1:-} ]] || import -window "$id" "$pictures/$1"
  keys "$id" space Tab space
  step 'Atualização' 'Atualização de Sistema' alt+c
}

unpacked() { # the program the archive holds, once the stand-in has written it
  local deadline=$((SECONDS + 60))
  until cmp -s "$work/Vostrane.exe" "$run/expected/Vostrane.exe"; do ((SECONDS < deadline)) || return 1; sleep 0.3; done
}
mkdir -p "$run/expected"
unar -q -f -o "$run/expected" "$run/ftp/tarvessimoro/Vostrane.rar" >/dev/null

# The end of a run that shows no message: "Sair" once the status says it is over.
run_ends_well() { # [SECONDS [PROGRAM]]
  local deadline=$((SECONDS + ${1:-300})) id program=${2:-$run/expected/Vostrane.exe}
  id=$(find_window 'Atualização de Sistema')
  while ((SECONDS < deadline)); do
    [[ -n $(find_window ZeltoUpdate) || -n $(find_window Erro) || -s $rc_file ]] && return 1
    # The runner's "Aviso" comes and goes; the run is over when it has gone and Vostrane.exe is new.
    if [[ -z $(find_window Aviso) ]] && cmp -s "$work/Vostrane.exe" "$program" &&
      [[ $(db_value 'SELECT VERSAO FROM VERSAO;') == 0003 ]]; then
      return 0
    fi
    sleep 1
  done
  return 1
}

road_success() { # ROAD-NAME FOLDER FTP-PORT [pictures]
  road=$1
  echo "end to end: $road"
  local t=$SECONDS
  new_work "$2" "$1" "$3"
  start_updater "$1"
  check 'the gate is confirmed' "confirm_gate ${4:+windows-gate.png}"
  [[ -z ${4:-} ]] || { sleep 2; picture windows-update-ready.png 'Atualização de Sistema'; }
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the run ends without a message' 'run_ends_well 300'
  [[ -z ${4:-} ]] || { sleep 3; picture windows-update-done.png 'Atualização de Sistema'; }
  check '"Sair" ends the program' "step 'Atualização de Sistema' exit alt+s"
  check 'with exit code 0' '[[ $(cat "$rc_file") == 0 ]]'
  check 'Leiame.txt is the server'"'"'s' 'cmp -s "$run/ftp/tarvessimoro/Leiame.txt" "$work/Leiame.txt"'
  check 'Vostrane.rar is the server'"'"'s' 'cmp -s "$run/ftp/tarvessimoro/Vostrane.rar" "$work/Vostrane.rar"'
  check 'the old program is set aside as Vostrane.old' 'cmp -s "$old_exe" "$work/Vostrane.old"'
  check 'WinRAR (from ProgramFilesDir) unpacked the new Vostrane.exe' 'unpacked'
  check 'WinRAR ran in the working folder' \
    '[[ $(sed -n 2p "$work/winrar-call.txt" | tr -d "\r") == "$work_win" ]]'
  check 'the database lies in the accented folder' \
    '[[ $(find "$run/bancos/$road" -name VOSTRANE.FDB) == "$run/bancos/$road/Depósito São João/VOSTRANE.FDB" ]]'
  check 'VERSAO is 0003 (isql-fb through the server)' '[[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0003 ]]'
  check 'script 0002 ran once' '[[ $(db_value "SELECT MIN(ESTOQUE_MINIMO) FROM PRODUTO;") == 10 ]]'
  check 'accented text reached the database in Windows-1252' \
    '[[ $(db_value "SELECT DESCRICAO FROM PRODUTO WHERE CODIGO = 2;" | iconv -f CP1252 -t UTF-8) == "Óleo hidráulico 68" ]]'
  check 'no script saved as failing' '! compgen -G "$work/SCRIPT_ERRO*" >/dev/null'
  end_updater
  echo "  ($((SECONDS - t)) s)"
}

road_running_program() {
  road=running-program
  echo "end to end: $road"
  new_work 'São Paulo em uso' running "$FTP_PORT"
  # A Windows program of that name that keeps running: Windows refuses to delete its file.
  cp "$busy" "$work/Vostrane.exe"
  cp "$work/Vostrane.exe" "$old_exe"
  (cd "$work" && wine 'C:\Tarvessimoro Lojas\São Paulo em uso\Vostrane.exe' >/dev/null 2>&1) &
  local holder=$!
  sleep 3
  start_updater running
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" ends in "Não foi possível apagar arquivo ..."' \
    "step 'Atualização de Sistema' ZeltoUpdate Return"
  picture windows-running-program.png ZeltoUpdate
  check 'the message is acknowledged' "step ZeltoUpdate 'Atualização de Sistema' Return"
  check '"Sair" ends the program' "step 'Atualização de Sistema' exit alt+s"
  end_updater
  check 'the running program stays in place' 'cmp -s "$old_exe" "$work/Vostrane.exe"'
  check 'no script ran' '[[ -z $(db_value "SELECT VERSAO FROM VERSAO;" | grep -x "[0-9]*") ]]'
  kill "$holder" 2>/dev/null
  wine taskkill /f /im Vostrane.exe >/dev/null 2>&1
  wait "$holder" 2>/dev/null
  # The next run, with the program closed, heals: set aside, replaced, scripts applied.
  start_updater running-again
  check 'the next run: gate' 'confirm_gate'
  check 'the next run starts' "step 'Atualização de Sistema' ftp Return"
  check 'the next run ends well' 'run_ends_well 300'
  step 'Atualização de Sistema' exit alt+s >/dev/null
  check 'the program was replaced' 'unpacked'
  check 'VERSAO is 0003' '[[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0003 ]]'
  end_updater
}

road_failing_script() {
  road=failing-script
  echo "end to end: $road"
  env_sh catalogue "$run" failing
  new_work 'São Paulo falha' failing "$FTP_PORT"
  start_updater failing
  check 'the gate is confirmed' 'confirm_gate'
  check 'the run ends at the notice "Erro"' "step 'Atualização de Sistema' Erro Return"
  check '"Cont.." closes it, then the contact message' "step Erro ZeltoUpdate alt+c"
  check 'the contact message ends the program' 'step ZeltoUpdate exit Return'
  check 'with exit code 0' '[[ $(cat "$rc_file") == 0 ]]'
  local files=("$work"/SCRIPT_ERRO*)
  check 'one saved script' '[[ ${#files[@]} == 1 && -f ${files[0]} ]]'
  check 'named SCRIPT_ERRO_DT_..._HR_....TXT' '[[ $(basename "${files[0]}") == SCRIPT_ERRO_DT_*_HR_*.TXT ]]'
  check 'it carries the engine'"'"'s message' 'grep -q PRODUTOS "${files[0]}"'
  check 'VERSAO is the failing script'"'"'s' '[[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0002 ]]'
  end_updater
  # The next start is held at the notice: nothing is fetched.
  local sessions
  sessions=$(grep -c ' USER ' "$run/logs/ftp-commands.log")
  start_updater failing-again
  check 'the next start shows the notice' 'wait_window Erro >/dev/null'
  picture windows-notice.png Erro
  check '"Cont.." ends the program' 'step Erro exit alt+c'
  check 'with exit code 0' '[[ $(cat "$rc_file") == 0 ]]'
  check 'no FTP session' '[[ $(grep -c " USER " "$run/logs/ftp-commands.log") == "$sessions" ]]'
  end_updater
  env_sh catalogue "$run" good
}

# A release whose program of 50 MB comes as a patch for the site's copy: the 32-bit package
# rebuilds it within its memory bound, byte for byte, without fetching Vostrane.rar. The product
# folder is put back as it was afterwards, for the roads after it.
sign_release() { # [EXTRA-LINES-FILE]
  (cd "$run/ftp/tarvessimoro" && { sha256sum Vostrane.rar Leiame.txt Estoque.fr3; cat "${1:-/dev/null}"; } >"$run/sums" &&
    mv "$run/sums" SHA256SUMS && rm -f SHA256SUMS.minisig &&
    minisign -S -s "$run/vendor.key" -m SHA256SUMS -t "release=2025.2 date=$(date -u +%F)" >/dev/null 2>&1) ||
    die "cannot sign the release"
}
road_patch() {
  road=patch
  echo "end to end: $road"
  local t=$SECONDS folder=$run/ftp/tarvessimoro half=$((25 << 20)) fetched
  new_work 'São Paulo patch' patch "$FTP_PORT"
  mkdir -p "$run/patch-new"
  head -c $((50 << 20)) /dev/urandom >"$old_exe"
  { head -c "$half" "$old_exe"; head -c 65536 /dev/urandom; tail -c +$((half + 1)) "$old_exe"; } >"$run/patch-new/Vostrane.exe"
  cp "$old_exe" "$work/Vostrane.exe"
  touch -d '40 days ago' "$work/Vostrane.exe"
  cp -p "$folder/Vostrane.rar" "$run/Vostrane.rar.antes"
  (cd "$run/patch-new" && "$ZELTO_BUILD_DIR/tests/support/zelto-mkrar" "$folder/Vostrane.rar" Vostrane.exe) ||
    die "cannot pack the new program"
  touch -d '26 hours ago' "$folder/Vostrane.rar"
  { printf '%s  Vostrane.rar/Vostrane.exe\n' "$(sha256sum <"$run/patch-new/Vostrane.exe" | cut -c1-64)"
    "$ZELTO_BUILD_DIR/tests/support/zelto-mkpatch" "$old_exe" "$run/patch-new/Vostrane.exe" "$folder/deltas" 3; } \
    >"$run/patch-lines" || die "cannot make the patch"
  chmod -R o+rX "$folder"
  sign_release "$run/patch-lines"
  fetched=$(cat "$run/logs/ftp-commands.log" "$VSFTPD_LOG" 2>/dev/null | grep -c 'RETR Vostrane.rar' || true)
  start_updater patch
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the run ends without a message' 'run_ends_well 300 "$run/patch-new/Vostrane.exe"'
  check '"Sair" ends the program' "step 'Atualização de Sistema' exit alt+s"
  check 'with exit code 0' '[[ $(cat "$rc_file") == 0 ]]'
  check 'Vostrane.exe of 50 MB is the new program, rebuilt from its patch' \
    'cmp -s "$run/patch-new/Vostrane.exe" "$work/Vostrane.exe" && grep -q "refeito com patches" "$work/zeltoupdate.log"'
  check 'Vostrane.rar was not fetched' \
    '[[ $(cat "$run/logs/ftp-commands.log" "$VSFTPD_LOG" 2>/dev/null | grep -c "RETR Vostrane.rar" || true) == "$fetched" ]]'
  check 'the old program is set aside as Vostrane.old' 'cmp -s "$old_exe" "$work/Vostrane.old"'
  check 'VERSAO is 0003' '[[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0003 ]]'
  check 'no staging folder left' '[[ ! -e $work/zeltoupdate.novo ]]'
  end_updater
  cp -p "$run/Vostrane.rar.antes" "$folder/Vostrane.rar"
  rm -rf "$folder/deltas" "$run/patch-new" "$old_exe"
  sign_release
  echo "  ($((SECONDS - t)) s)"
}

# ---------------------------------------------------------------------------------------------
# The updater's own replacement. The site's installation is made anew from the package for each
# road; the server's folder zeltoupdate holds the package with PROGRAM as zeltoupdate.exe, offered
# as updater=VERSION in a release signed anew (each a higher number than the last).
version_a=$(strings "$build/zeltoupdate.exe" | sed -n 's/^@(#)ZeltoUpdate //p' | head -1)
version_b=$(strings "$build/zeltoupdate-next.exe" | sed -n 's/^@(#)ZeltoUpdate //p' | head -1)
release_minor=2
reinstall() { # [START-TIMEOUT]
  rm -rf "$program_dir" "$prefix/drive_c/zeltoupdate-win$BITS"
  unzip -q "$zip" -d "$prefix/drive_c" && mv "$prefix/drive_c/zeltoupdate-win$BITS" "$program_dir"
  settings
  [[ -z ${1:-} ]] || printf '[updater]\r\nstart_timeout=%s\r\n' "$1" >>"$program_dir/zeltoupdate.ini"
  cp "$program_dir/zeltoupdate.ini" "$run/site-settings.ini"
}
publish_updater() { # VERSION PROGRAM [unsigned]
  local folder=$run/ftp/tarvessimoro listed=zeltoupdate word=" updater=$1"
  [[ ${3:-} != unsigned ]] || { listed=; word=; }
  rm -rf "$folder/zeltoupdate" "$run/pacote-publicado"
  unzip -q "$zip" -d "$run/pacote-publicado"
  mv "$run/pacote-publicado/zeltoupdate-win$BITS" "$folder/zeltoupdate"
  rm -f "$folder/zeltoupdate/zeltoupdate.ini"
  cp "$2" "$folder/zeltoupdate/zeltoupdate.exe"
  printf 'ZeltoUpdate %s\r\n' "$1" >>"$folder/zeltoupdate/LEIAME.txt"
  release_minor=$((release_minor + 1))
  (cd "$folder" && { sha256sum Vostrane.rar Leiame.txt Estoque.fr3
    [[ -z $listed ]] || find "$listed" -type f | sort | xargs -d '\n' sha256sum; } >SHA256SUMS &&
    rm -f SHA256SUMS.minisig &&
    minisign -S -s "$run/vendor.key" -m SHA256SUMS \
      -t "release=2025.$release_minor date=$(date -u +%F)$word" >/dev/null 2>&1) ||
    die "cannot sign the release with the updater"
}
latest_report() { env_sh reports "$run" "SELECT $1 FROM execucoes ORDER BY id DESC LIMIT 1;"; }
installed_is() { # FOLDER: the installation holds that folder's files, and the site's settings
  local f
  (cd "$1" && find . -type f ! -name zeltoupdate.ini) | while read -r f; do
    cmp -s "$1/$f" "$program_dir/$f" || { echo "  differs: $f"; return 1; }
  done && cmp -s "$program_dir/zeltoupdate.ini" "$run/site-settings.ini" &&
    [[ ! -e $program_dir/zeltoupdate.troca && ! -e $program_dir/zeltoupdate.nova ]]
}
# The run the new updater carries on: over once its report row is complete, with no message.
new_updater_run_ends() { # SECONDS
  local deadline=$((SECONDS + $1))
  while ((SECONDS < deadline)); do
    [[ -n $(find_window ZeltoUpdate) || -n $(find_window Erro) ]] && return 1
    [[ $(latest_report 'fim IS NOT NULL') == 1 && -z $(find_window Aviso) ]] && return 0
    sleep 1
  done
  return 1
}
leave_new_updater() {
  local id deadline=$((SECONDS + 60))
  id=$(wait_window 'Atualização de Sistema' 30) || return 1
  keys "$id" alt+s
  while [[ -n $(find_window 'Atualização de Sistema') ]]; do ((SECONDS < deadline)) || return 1; sleep 0.3; done
}

road_selfupdate() {
  road=selfupdate
  echo "end to end: $road"
  local t=$SECONDS
  reinstall
  mkdir -p "$run/pacote-a" "$run/next"
  rm -rf "$run/pacote-a"/*
  cp -a "$program_dir"/. "$run/pacote-a/"
  "$TRIPLE-strip" -o "$run/next/zeltoupdate-next.exe" "$build/zeltoupdate-next.exe"
  publish_updater "$version_b" "$run/next/zeltoupdate-next.exe"
  new_work 'São Paulo Troca' selfupdate "$FTP_PORT"
  start_updater selfupdate
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the updater ends once the new one has started' 'wait_exit 180'
  check 'with exit code 0' '[[ $(cat "$rc_file") == 0 ]]'
  check 'the new updater carries on without the gate and ends the run' 'new_updater_run_ends 300'
  check '"Sair" ends the new updater' 'leave_new_updater'
  check 'the installation is the new package, the settings file untouched' \
    'installed_is "$run/ftp/tarvessimoro/zeltoupdate"'
  check 'the old updater is kept aside' \
    'cmp -s "$run/pacote-a/zeltoupdate.exe" "$program_dir/zeltoupdate.anterior/zeltoupdate.exe"'
  check 'the new updater installed the release' 'unpacked && [[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0003 ]]'
  check "the report reads $version_a -> $version_b" \
    '[[ $(latest_report "CONCAT(versao_atualizador, \" \", atualizador_depois, \" \", resultado)") == "$version_a $version_b sucesso" ]]'
  check 'the fleet page shows it' \
    'env_sh fleet "$run" "$run/frota.html" >/dev/null && grep -q "<td>$version_a → $version_b</td>" "$run/frota.html"'
  echo "  ($((SECONDS - t)) s)"
}

# A signed new updater that does not start (PROGRAM: one that exits with an error, or one that
# never confirms within TIMEOUT seconds): put back, refused, and the old one installs the release.
road_selfupdate_refused() { # ROAD PROGRAM TIMEOUT
  road=$1
  echo "end to end: $road"
  local t=$SECONDS
  reinstall "$3"
  publish_updater "$version_b" "$2"
  new_work "São Paulo $1" "$1" "$FTP_PORT"
  start_updater "$1"
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the old updater ends the run' 'run_ends_well 300'
  check '"Sair" ends it' "step 'Atualização de Sistema' exit alt+s"
  check 'the installation is the old package again' 'installed_is "$run/pacote-a"'
  check 'the new version is refused from now on' 'grep -q "^$version_b " "$program_dir/zeltoupdate.recusadas"'
  check 'the report names it' '[[ $(latest_report atualizador_recusado) == "$version_b" ]]'
  end_updater
  echo "  ($((SECONDS - t)) s)"
}

# Packages that are not taken: a tampered one, an older version, one the signed list does not name.
road_selfupdate_not_taken() { # KIND
  road=selfupdate-$1
  echo "end to end: $road"
  local t=$SECONDS refused=$version_b
  reinstall
  case $1 in
    tampered)
      publish_updater "$version_b" "$run/next/zeltoupdate-next.exe"
      printf 'x' >>"$run/ftp/tarvessimoro/zeltoupdate/zeltoupdate.exe" ;;
    older) publish_updater 0.0.9 "$run/next/zeltoupdate-next.exe"; refused=0.0.9 ;;
    unsigned) publish_updater "$version_b" "$run/next/zeltoupdate-next.exe" unsigned; refused= ;;
  esac
  new_work "São Paulo $1" "$road" "$FTP_PORT"
  start_updater "$road"
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the updater in place ends the run' 'run_ends_well 300'
  check '"Sair" ends it' "step 'Atualização de Sistema' exit alt+s"
  check 'the installation is unchanged' 'installed_is "$run/pacote-a"'
  check "the report names ${refused:-no updater} as not taken" \
    '[[ $(latest_report "IFNULL(atualizador_recusado, \"\")") == "$refused" ]]'
  end_updater
  echo "  ($((SECONDS - t)) s)"
}

# The power goes while the new updater starts (the updater and every process it started killed in
# one instant): the next start finishes or undoes the replacement, and the run after it ends on the
# new updater.
road_selfupdate_power_cut() {
  road=selfupdate-power-cut
  echo "end to end: $road"
  local t=$SECONDS group pid cut deadline
  reinstall
  publish_updater "$version_b" "$run/next/zeltoupdate-next.exe"
  new_work 'São Paulo corte' "$road" "$FTP_PORT"
  start_updater "$road"
  check 'the gate is confirmed' 'confirm_gate'
  pid=$(pgrep -f 'ZeltoUpdate.zeltoupdate\.exe' | head -1)
  group=$(/usr/bin/python3 "$root/tests/support/powercut.py" join "$pid")
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  deadline=$((SECONDS + 120))
  until [[ -e $program_dir/zeltoupdate.troca ]] || ((SECONDS > deadline)); do sleep 0.01; done
  cut=$(/usr/bin/python3 "$root/tests/support/powercut.py" watch --pid "$pid" --work "$work" --cgroup "$group" --at start)
  echo "  power cut: $cut ($(sed -n 's/^etapa=//p' "$program_dir/zeltoupdate.troca" 2>/dev/null | tr -d '\r' || echo 'no record'))"
  # Wine starts the new updater outside the old one's control group: the power takes it too (only
  # this prefix's: other runs of the machine have their own).
  for pid in $(pgrep -f 'ZeltoUpdate.zeltoupdate\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && kill -9 "$pid" 2>/dev/null
  done
  wait_exit 30
  [[ -z $group ]] || rmdir "$group" 2>/dev/null || true
  # The next start, as the operator makes it: whichever updater shows the gate is confirmed (the new
  # one, undoing the replacement, hands the screen to the old one first).
  start_updater "$road-next"
  check 'a gate comes up' 'deadline=$((SECONDS + 120)); until [[ -n $(find_window "Atualização") ]]; do ((SECONDS < deadline)) || false; sleep 0.3; done'
  sleep 2
  rm -f "$rc_file"
  check 'the gate is confirmed' 'confirm_gate'
  check '"Atualizar agora" starts the run' "step 'Atualização de Sistema' ftp Return"
  check 'the run ends on the new updater' 'new_updater_run_ends 300'
  check '"Sair" ends it' 'leave_new_updater'
  check 'the installation is the new package' 'installed_is "$run/ftp/tarvessimoro/zeltoupdate"'
  check 'the release is installed' 'unpacked && [[ $(db_value "SELECT VERSAO FROM VERSAO;") == 0003 ]]'
  echo "  ($((SECONDS - t)) s)"
}

# ZU_E2E_ROADS="failing-script selfupdate ..." runs only the roads named (while working on one).
wanted() { [[ -z ${ZU_E2E_ROADS:-} || " $ZU_E2E_ROADS " == *" $1 "* ]]; }
settings
wanted signed-ftp && road_success signed-ftp 'São Paulo' "$FTP_PORT" pictures
# ZU_E2E_SKIP_FTPS=1 leaves the FTPS road out (it says so).
if ! wanted ftps; then
  :
elif [[ ${ZU_E2E_SKIP_FTPS:-} == 1 ]]; then
  echo "end to end: ftps LEFT OUT (ZU_E2E_SKIP_FTPS=1)"
else
  # The settings file takes "\" as an escape: the CA's Windows path with forward slashes.
  settings "$VSFTPD_USER" "tls=required"$'\r\n'"stall_timeout=30"$'\r\n'"ca_file=$(winepath -w "$VSFTPD_CA" 2>/dev/null | tr '\\' /)"$'\r\n'
  road_success ftps 'São Paulo FTPS' "$VSFTPD_PORT"
  check 'the FTPS road went through vsftpd' 'grep -q "OK DOWNLOAD.*Vostrane.rar" "$VSFTPD_LOG"'
fi
settings
wanted running-program && road_running_program
wanted failing-script && road_failing_script
wanted patch && road_patch
# Last: the releases these roads sign are newer than the one above.
wanted selfupdate && road_selfupdate
wanted selfupdate-error-at-start && road_selfupdate_refused selfupdate-error-at-start "$standin" 60
wanted selfupdate-silent && road_selfupdate_refused selfupdate-silent "$busy" 10
wanted selfupdate-tampered && road_selfupdate_not_taken tampered
wanted selfupdate-older && road_selfupdate_not_taken older
wanted selfupdate-unsigned && road_selfupdate_not_taken unsigned
wanted selfupdate-power-cut && road_selfupdate_power_cut
echo "end to end ($ARCH): $((SECONDS - started)) s in all"
exit $fail
