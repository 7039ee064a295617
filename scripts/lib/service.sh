# The local test update service (scripts/test-service/server.py): started once the Wine prefix exists
# and its wineserver runs, its test CA trusted in the prefix, its ports exported for the tests, and
# stopped on exit. Source it after wine.sh, then call service_start with the build folder.

service_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# service_launch STATE_DIR [SERVER OPTION...]: starts the server, waits for its ports, exports them
# and trusts its CA in the current prefix.
service_launch() {
    local state_dir=$1
    shift
    local ports_file="$state_dir/ports.env"
    mkdir -p "$state_dir"
    rm -f "$ports_file"
    python3 "$service_root/scripts/test-service/server.py" --state-dir "$state_dir" --ports-file "$ports_file" \
        "$@" </dev/null >"$state_dir/server.out" 2>&1 &
    service_pid=$!

    local waited=0
    until [ -s "$ports_file" ]; do
        if ! kill -0 "$service_pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
            echo "The test service did not start:" >&2
            cat "$state_dir/server.out" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    set -a
    # shellcheck disable=SC1090
    source "$ports_file"
    set +a
    wine_step "trust the test CA" wine "$service_root/build/mingw/bin/TrustTestCertificate.exe" \
        "$(winepath -w "$FENWIX_TEST_CA_CERTIFICATE")"
}

service_start() {
    local build_dir=$1
    # One handler for both: the service first, then Wine (wine_server_start set the Wine one alone).
    trap 'service_stop; wine_server_stop' EXIT
    service_launch "$build_dir/test-service"
    echo "Test service on https://127.0.0.1:$FENWIX_TEST_SERVICE_PORT (control port $FENWIX_TEST_CONTROL_PORT)"
}

service_stop() {
    if [ -n "${service_pid:-}" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=
    fi
}
