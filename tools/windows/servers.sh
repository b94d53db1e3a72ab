# shellcheck shell=bash
# Linux servers on 127.0.0.1 for the Windows programs under wine, which cannot start them as child
# processes (sourced by tools/windows/test.sh and e2e.sh; bash).
#
#   fb_server_start DIR   a Firebird 3 server process of its own: configuration, security database,
#                         lock folder and port in DIR; Srp logins with wire encryption. Users:
#                         ROOT (password masterkey, the updater's default local user) and
#                         SYSDBA (password in FB_SYSDBA_PASSWORD). Sets FB_PORT, FB_PID,
#                         FB_ENV (the environment isql-fb needs to reach it)
#   fb_server_stop
#   fb_isql SQL-ARGS...   isql-fb against that server (reads SQL on standard input)
#   vsftpd_tls_start DIR ROOT
#                         vsftpd serving ROOT with TLS required on both connections, for a user
#                         of its own; sets VSFTPD_PORT, VSFTPD_USER, VSFTPD_PASSWORD, VSFTPD_CA
#                         (the test CA in PEM), VSFTPD_LOG
#   vsftpd_tls_stop

_srv_freeport() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

_srv_wait_port() { # PORT SECONDS
  local deadline=$((SECONDS + $2))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

_srv_random() { LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c "${1:-16}" || true; }

fb_server_start() { # DIR
  local dir=$1 lib=/usr/lib/x86_64-linux-gnu/firebird/3.0 d
  [[ -x /usr/sbin/firebird ]] || { echo "no /usr/sbin/firebird (Debian package firebird3.0-server)" >&2; return 1; }
  rm -rf "$dir"; mkdir -p "$dir/root" "$dir/data" "$dir/lock" "$dir/tmp"
  for d in plugins intl UDF; do ln -s "$lib/$d" "$dir/root/$d"; done
  ln -s "$lib/firebird.msg" "$dir/root/firebird.msg"
  cp "$lib/plugins.conf" "$dir/root/" 2>/dev/null || true
  FB_PORT=$(_srv_freeport)
  FB_SYSDBA_PASSWORD=$(_srv_random 16)
  cat >"$dir/root/firebird.conf" <<EOF
RemoteServicePort = $FB_PORT
RemoteBindAddress = 127.0.0.1
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
ServerMode = Super
IpcName = zeltoupdate_$FB_PORT
UdfAccess = None
SecurityDatabase = $dir/data/security3.fdb
EOF
  printf 'security.db = %s\n' "$dir/data/security3.fdb" >"$dir/root/databases.conf"
  FB_ENV=(FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp")
  # A copy of the packaged security database; its users are made through the embedded engine,
  # before the server opens it.
  cp /var/lib/firebird/3.0/system/security3.fdb "$dir/data/security3.fdb" || return 1
  : >"$dir/security.log"
  env "${FB_ENV[@]}" isql-fb -q -user SYSDBA "$dir/data/security3.fdb" >>"$dir/security.log" 2>&1 <<EOF ||
CREATE OR ALTER USER SYSDBA PASSWORD '$FB_SYSDBA_PASSWORD' USING PLUGIN Srp;
CREATE OR ALTER USER ROOT PASSWORD 'masterkey' USING PLUGIN Srp;
GRANT CREATE DATABASE TO USER ROOT;
COMMIT;
EOF
    { cat "$dir/security.log" >&2; return 1; }
  env "${FB_ENV[@]}" setsid /usr/sbin/firebird >"$dir/server.log" 2>&1 </dev/null &
  FB_PID=$!
  _srv_wait_port "$FB_PORT" 30 || { echo "the Firebird server did not listen on $FB_PORT" >&2; cat "$dir/server.log" >&2; return 1; }
}

fb_server_stop() {
  [[ -z ${FB_PID:-} ]] || kill "$FB_PID" 2>/dev/null || true
  FB_PID=
}

fb_isql() { # ARGS... (SQL on standard input)
  env "${FB_ENV[@]}" isql-fb -q "$@"
}

vsftpd_tls_start() { # DIR ROOT
  local dir=$1 served=$2
  rm -rf "$dir"; mkdir -p "$dir/empty"
  (
    cd "$dir" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ZeltoUpdate test CA" \
      -keyout ca.key -out ca.pem 2>/dev/null &&
      openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null &&
      # libcurl 7.88's schannel compares the host only with the certificate's DNS names: the
      # address is named both ways.
      printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile ext.cnf -out server.pem 2>/dev/null
  ) || { echo "cannot make the test certificates" >&2; return 1; }
  VSFTPD_USER=zuwin$$
  VSFTPD_PASSWORD=$(_srv_random 20)
  userdel -f "$VSFTPD_USER" >/dev/null 2>&1 || true
  useradd -M -N -d "$served" -s /bin/sh "$VSFTPD_USER" || return 1
  printf '%s:%s\n' "$VSFTPD_USER" "$VSFTPD_PASSWORD" | chpasswd || return 1
  VSFTPD_PORT=$(_srv_freeport)
  VSFTPD_CA=$dir/ca.pem
  VSFTPD_LOG=$dir/vsftpd.log
  cat >"$dir/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VSFTPD_PORT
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
secure_chroot_dir=$dir/empty
use_localtime=YES
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$VSFTPD_LOG
ssl_enable=YES
rsa_cert_file=$dir/server.pem
rsa_private_key_file=$dir/server.key
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=NO
ssl_tlsv1=YES
EOF
  setsid /usr/sbin/vsftpd "$dir/vsftpd.conf" >"$dir/vsftpd.out" 2>&1 </dev/null &
  VSFTPD_PID=$!
  _srv_wait_port "$VSFTPD_PORT" 30 || { echo "vsftpd did not listen on $VSFTPD_PORT" >&2; cat "$dir/vsftpd.out" >&2; return 1; }
}

vsftpd_tls_stop() {
  [[ -z ${VSFTPD_PID:-} ]] || kill "$VSFTPD_PID" 2>/dev/null || true
  VSFTPD_PID=
  [[ -z ${VSFTPD_USER:-} ]] || userdel -f "$VSFTPD_USER" >/dev/null 2>&1 || true
}
