# Shared by the scripts: a Wine prefix of the build's own, one wineserver for the whole run.
# Source it, then call wine_prefix_fresh and wine_server_start; wine_server_stop runs on exit.

wine_setup_environment() {
    local build_dir=$1
    export WINEPREFIX="$build_dir/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
}

wine_prefix_fresh() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    echo "Creating Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wine winecfg /v win10 </dev/null >/dev/null 2>&1
    wineserver -w
}

wine_server_start() {
    # Detached descriptors, so that nothing waits on the server's output.
    (exec </dev/null >/dev/null 2>&1; wineserver -p) || true
    # The first Wine process starts the prefix's services, which inherit its descriptors: start them
    # here, detached, so that no later caller waits on a pipe they hold open.
    (exec </dev/null >/dev/null 2>&1; wine cmd /c exit) || true
    trap wine_server_stop EXIT
}

wine_server_stop() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}
