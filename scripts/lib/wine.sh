# Shared by the scripts: a Wine prefix of the build's own, one wineserver for the whole run.
# Source it, then call wine_prefix_fresh and wine_server_start; wine_server_stop runs on exit.

wine_setup_environment() {
    local build_dir=$1
    export WINEPREFIX="$build_dir/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
}

# wine_step NAME COMMAND...: runs a Wine set-up command quietly; on failure prints its output and
# returns its status, so a broken set-up says which step broke.
wine_step() {
    local name=$1 log
    shift
    local status=0
    log=$(mktemp)
    "$@" </dev/null >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        rm -f "$log"
        return 0
    fi
    echo "Wine set-up step '$name' failed with status $status:" >&2
    tail -n 40 "$log" >&2
    rm -f "$log"
    return "$status"
}

wine_prefix_create() {
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wine_step "wineboot -i" wineboot -i &&
        wine_step "winecfg /v win10" wine winecfg /v win10 &&
        wine_step "no crash dialog" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
        wine_step "wineserver -w" wineserver -w
}

wine_prefix_fresh() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    echo "Creating Wine prefix $WINEPREFIX"
    # A first boot of a prefix now and then fails on a loaded machine; one more try from scratch.
    wine_prefix_create || {
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        echo "Creating Wine prefix again" >&2
        wine_prefix_create
    }
}

wine_server_start() {
    # Detached descriptors, so that nothing waits on the server's output.
    (exec </dev/null >/dev/null 2>&1; wineserver -p) || true
    # The first Wine process starts the prefix's services, which inherit its descriptors: start them
    # here, detached, so that no later caller waits on a pipe they hold open.
    (exec </dev/null >/dev/null 2>&1; wine cmd /c exit) || true
    # The desktop process ends a moment after its last user and the next program to need it starts a
    # new one that inherits that program's standard handles, so a caller waiting for the program's
    # output would wait as long as the desktop lives. A detached program keeps the desktop in use
    # until the server ends.
    local keeper
    keeper="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/mingw/bin/DesktopKeeper.exe"
    if [ -n "${DISPLAY:-}" ] && [ -f "$keeper" ]; then
        (exec </dev/null >/dev/null 2>&1; wine "$keeper" &) || true
    fi
    trap wine_server_stop EXIT
}

wine_server_stop() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}
