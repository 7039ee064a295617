# The local update service (scripts/test-service/server.py) serving a tree of real packages that
# tests/Fixtures/make_update_packages.py made, with its test CA trusted in the current Wine prefix and
# the launcher's ApiBaseUri and DownloadBaseUri settings pointed at it. Source it after wine.sh.

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# demo_tree_make OUT COUNT PREFIX: COUNT packages named PREFIX.001, PREFIX.002, ...
demo_tree_make() {
    python3 "$demo_root/tests/Fixtures/make_update_packages.py" service --out "$1" --count "$2" --prefix "$3"
}

# demo_service_start TREE STATE_DIR: exports DEMO_SERVICE_BASE.
demo_service_start() {
    local tree=$1 state_dir=$2
    local ports_file="$state_dir/ports.env"
    mkdir -p "$state_dir"
    rm -f "$ports_file"
    python3 "$demo_root/scripts/test-service/server.py" --state-dir "$state_dir" --ports-file "$ports_file" \
        --packages "$tree/packages" --files "$tree/files" </dev/null >"$state_dir/server.out" 2>&1 &
    demo_service_pid=$!
    local waited=0
    until [ -s "$ports_file" ]; do
        if ! kill -0 "$demo_service_pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
            echo "The update service did not start:" >&2
            cat "$state_dir/server.out" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    # shellcheck disable=SC1090
    source "$ports_file"
    DEMO_SERVICE_BASE="https://127.0.0.1:$FENWIX_TEST_SERVICE_PORT"
    export DEMO_SERVICE_BASE
    wine "$demo_root/build/mingw/bin/TrustTestCertificate.exe" "$(winepath -w "$FENWIX_TEST_CA_CERTIFICATE")" \
        </dev/null >/dev/null
}

demo_service_stop() {
    if [ -n "${demo_service_pid:-}" ]; then
        kill "$demo_service_pid" 2>/dev/null || true
        wait "$demo_service_pid" 2>/dev/null || true
        demo_service_pid=
    fi
}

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
