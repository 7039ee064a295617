# Shared by the benchmark scripts: building, a Wine prefix of the benchmark's own, and the small
# helpers that read and combine figures. Source it after wine.sh.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_build_dir="$bench_root/build/mingw"

# bench_build [TARGET...]: builds the launcher and the benchmark tools quietly (all targets by default).
bench_build() {
    cmake --preset mingw >/dev/null
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    nice cmake --build --preset mingw "${targets[@]}" -- -j6 >/dev/null
}

# bench_prefix FOLDER: a Wine prefix below FOLDER (made once, then reused) with its wineserver running.
bench_prefix() {
    wine_setup_environment "$bench_build_dir"
    export WINEPREFIX="$1/wineprefix"
    [ -d "$WINEPREFIX" ] || wine_prefix_fresh
    wine_server_start
}

# The launcher's registrations, logs and download cache of the current prefix, removed.
bench_clear_launcher_state() {
    wine reg delete 'HKCU\SOFTWARE\Fenwix' /f /reg:64 </dev/null >/dev/null 2>&1 || true
    rm -rf "$(demo_windows_folder TEMP)/Fenwix" "$(demo_windows_folder LOCALAPPDATA)/Fenwix"
}

bench_wine_path() { echo "Z:${1//\//\\}"; }

# bench_field NAME LINE: the number after "NAME=" in LINE.
bench_field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

bench_best() { printf '%s\n' "$@" | sort -g | head -1; }

bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench_now() { date +%s.%N; }

# bench_since START: seconds since START (a bench_now value), three decimals.
bench_since() { awk -v start="$1" -v end="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", end - start }'; }

# bench_calc EXPRESSION: the value of a Python expression, e.g. bench_calc "'%.2f' % (3 / 2)".
bench_calc() { python3 -c "print($1)"; }

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# bench_service_requests: what the local service received since the last call, counted by kind, with
# the service's own time (its serviceMs sum); then forgets the requests. Needs FENWIX_TEST_CONTROL_PORT.
bench_service_requests() {
    python3 - "$FENWIX_TEST_CONTROL_PORT" <<'PYTHON'
import collections, json, sys, urllib.request
base = "http://127.0.0.1:%s/requests" % sys.argv[1]
with urllib.request.urlopen(base) as reply:
    requests = json.load(reply)["requests"]
urllib.request.urlopen(urllib.request.Request(base, method="DELETE")).close()
kinds, kind_ms = collections.Counter(), collections.Counter()
for request in requests:
    path = request["path"]
    kind = request["method"] + " " + ("required list" if path == "/api/v1/package-config/current" else
                                      "download information" if path.startswith("/api/v1/packages/") else
                                      "report" if path == "/api/v1/track" else
                                      "archive" if path.endswith(".zip") else path)
    kinds[kind] += 1
    kind_ms[kind] += request.get("serviceMs") or 0
print("requests=%d service_ms=%.1f (%s)" % (len(requests), sum(kind_ms.values()), ", ".join(
    "%s: %d in %.1f ms" % (kind, count, kind_ms[kind]) for kind, count in sorted(kinds.items()))))
PYTHON
}
