# Sourced by tools/demo.sh and tools/demo/pictures.sh: checks, before any server starts, that
# every program the demo runs is installed, and names each missing one with its Debian package.
#
#   require_programs [--build] [--headless]
#     --build     also the build tools (cmake, ninja, a C++ compiler)
#     --headless  also what plays the operator on a virtual display and takes the pictures

require_programs() {
    local build=0 headless=0 arg
    for arg in "$@"; do
        case $arg in
            --build) build=1 ;;
            --headless) headless=1 ;;
        esac
    done
    local missing=() entry program package
    # program:package; mariadbd lives in /usr/sbin, which a user's search path may lack.
    local programs=(mariadb-install-db:mariadb-server mariadbd:mariadb-server mariadb:mariadb-client
        mariadb-admin:mariadb-client isql-fb:firebird3.0-utils unar:unar setsid:util-linux
        stdbuf:coreutils)
    ((build)) && programs+=(cmake:cmake ninja:ninja-build c++:build-essential)
    ((headless)) && programs+=(Xvfb:xvfb xdotool:xdotool xev:x11-utils import:imagemagick)
    for entry in "${programs[@]}"; do
        program=${entry%%:*}
        package=${entry#*:}
        PATH=$PATH:/usr/sbin command -v "$program" >/dev/null 2>&1 || missing+=("$program (package $package)")
    done
    # The FTP server runs on the system's own interpreter, which has pyftpdlib.
    /usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1 ||
        missing+=("pyftpdlib for /usr/bin/python3 (package python3-pyftpdlib)")
    if ((${#missing[@]})); then
        echo "The demo cannot run: these programs are missing:" >&2
        printf '  %s\n' "${missing[@]}" >&2
        echo "Install them with: bash tools/install-deps.sh (or apt-get install the packages named)." >&2
        return 1
    fi
}
