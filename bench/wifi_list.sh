#!/usr/bin/env bash
# A companion folder of 100,000 entries listed through `velomere-cli wifi ... ls` against
# velomere-companion on 127.0.0.1, side by side with curl fetching the same listing: the time
# ratio of the medians, and velomere-cli's peak memory. The rounds take turns at going first.
# Targets: at most 1.2x curl's time, at most 64 MiB.
#
#   bench/wifi_list.sh       (BENCH_RUNS=N runs of each, default 5; BENCH_ENTRIES=N entries)
#   BENCH_BUILD=DIR reuses an existing build instead of building build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-5}
ENTRIES=${BENCH_ENTRIES:-100000}
BUILD=${BENCH_BUILD:-build/bench}
CLI=$BUILD/tools/cli/velomere-cli
COMPANION=$BUILD/tools/companion/velomere-companion

if [[ -z ${BENCH_BUILD:-} ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
    cmake --build "$BUILD" -j2 --target velomere-cli velomere-companion >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs GNU time (Debian package 'time')" >&2; exit 2; }

WORK=$(mktemp -d "$PWD/build/bench-wifi-list-XXXXXX")
SERVER_PID=
cleanup() {
    [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/phone/many"
echo "preparing $ENTRIES files in $WORK"
(cd "$WORK/phone/many" && seq -f "IMG_%06g.jpg" 1 "$ENTRIES" | xargs touch)

PIN=246810
"$COMPANION" --root "$WORK/phone" --host 127.0.0.1 --port 0 --pin "$PIN" \
    --beacon-to 127.0.0.1 >"$WORK/server.txt" &
SERVER_PID=$!
for _ in $(seq 1 100); do
    [[ -s $WORK/server.txt ]] && break
    sleep 0.1
done
ADDRESS=$(sed -n '1s|^serving http://\([^ ]*\) pin.*|\1|p' "$WORK/server.txt")
[[ -n $ADDRESS ]] || { echo "the companion did not start" >&2; exit 1; }

timed() {
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >"$WORK/out.txt"
    read -r SECS KIB <"$WORK/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

vts=() cts=() vm=0
ours() {
    timed "$CLI" wifi "$ADDRESS" "$PIN" ls /sdcard/many
    vts+=("$SECS")
    (( KIB > vm )) && vm=$KIB
    listed=$(grep -o '"name"' "$WORK/out.txt" | wc -l)
    [[ $listed -ge $ENTRIES ]] || { echo "velomere-cli listed $listed of $ENTRIES" >&2; exit 1; }
}
theirs() {
    timed curl -sSf -H "x-pin: $PIN" "http://$ADDRESS/list?path=%2Fsdcard%2Fmany"
    cts+=("$SECS")
}
for round in $(seq 1 "$RUNS"); do
    if (( round % 2 )); then ours; theirs; else theirs; ours; fi
done
vt=$(median "${vts[@]}")
ct=$(median "${cts[@]}")
awk -v n="$ENTRIES" -v vt="$vt" -v ct="$ct" -v vm="$vm" 'BEGIN {
    printf "listing of %d entries: velomere-cli %.2f s (%.1f MiB peak) | curl %.2f s | ratio %.2f (velomere / curl time)\n",
        n, vt, vm / 1024, ct, vt / ct
    printf "targets: ratio <= 1.20 %s, peak <= 64 MiB %s\n", (vt / ct <= 1.2) ? "ok" : "ABOVE", (vm / 1024 <= 64) ? "ok" : "ABOVE" }'
