# The local update service (scripts/test-service/server.py) serving a tree of real packages that
# tests/Fixtures/make_update_packages.py made, with its test CA trusted in the current Wine prefix and
# the launcher's ApiBaseUri and DownloadBaseUri settings pointed at it. Source it after wine.sh.

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=service.sh
source "$demo_root/scripts/lib/service.sh"

# demo_tree_make OUT COUNT PREFIX [OPTION...]: COUNT packages named PREFIX.001, PREFIX.002, ...; the
# options (--program EXE, --round 2) go to the maker.
demo_tree_make() {
    local out=$1 count=$2 prefix=$3
    shift 3
    python3 "$demo_root/tests/Fixtures/make_update_packages.py" service --out "$out" --count "$count" \
        --prefix "$prefix" "$@"
}

# demo_service_start TREE STATE_DIR: exports DEMO_SERVICE_BASE.
demo_service_start() {
    service_launch "$2" --packages "$1/packages" --files "$1/files"
    DEMO_SERVICE_BASE="https://127.0.0.1:$FENWIX_TEST_SERVICE_PORT"
    export DEMO_SERVICE_BASE
}

demo_service_stop() { service_stop; }

demo_point_launcher_at_service() {
    local key='HKLM\SOFTWARE\Fenwix\Launcher'
    wine reg add "$key" /v ApiBaseUri /t REG_SZ /d "$DEMO_SERVICE_BASE" /f /reg:64 </dev/null >/dev/null
    wine reg add "$key" /v DownloadBaseUri /t REG_SZ /d "$DEMO_SERVICE_BASE/dl" /f /reg:64 </dev/null >/dev/null
}

# The Linux path of a Windows folder variable of the prefix (LOCALAPPDATA, TEMP, ...).
demo_windows_folder() {
    local value
    value=$(wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')
    winepath -u "$value" 2>/dev/null
}
