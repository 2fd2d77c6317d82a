#!/usr/bin/env bash
# Lists a phone folder of 100,000 entries through velomere-cli, against the same adb command
# alone with its output piped (what velomere-cli runs: `adb -s SERIAL shell ls -lab FOLDER`),
# and prints the ratio of the medians: what reading adb's output (parsed while it arrives),
# sorting and writing the entries as JSON adds to producing the listing. The rounds take turns
# at going first.
#
# By default the real adb client talks to the simulated phone (velomere-phone-sim) on
# 127.0.0.1, with an adb server of its own on a free loopback port. BENCH_STANDIN=1 lists
# through the stand-in adb instead (no adb server; the stand-in prints the listing itself).
#
#   bench/adb_list.sh [BUILD_DIR]    (default: build/bench, a release build made here)
#     ENTRIES=N      entries of the folder, default 100000
#     RUNS=N         rounds, default 7
#
# Target: at most 1.05x the adb command alone (real adb, simulated phone).
set -euo pipefail
cd "$(dirname "$0")/.."
entries="${ENTRIES:-100000}"
runs="${RUNS:-7}"
standin_mode="${BENCH_STANDIN:-0}"
build="${1:-build/bench}"

if [ "$#" -eq 0 ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON \
        "${launcher[@]}" >/dev/null
    cmake --build "$build" --target velomere-cli velomere-standin-adb velomere-phone-sim >/dev/null
fi
cli="$PWD/$build/tools/cli/velomere-cli"

work="$(mktemp -d)"
SIM_PID=
unset ANDROID_ADB_SERVER_PORT
cleanup() {
    if [[ -n ${ANDROID_ADB_SERVER_PORT:-} ]]; then adb kill-server >/dev/null 2>&1 || true; fi
    if [[ -n $SIM_PID ]]; then kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/storage/big"
(cd "$work/storage/big" && seq -f 'photo_%06g.jpg' 1 "$entries" | xargs touch)
mkdir -p "$work/storage/big/DCIM" "$work/storage/big/Music"

if [[ $standin_mode == 1 ]]; then
    adb_program="$PWD/$build/tests/velomere-standin-adb"
    serial=S
    printf '{"storage": "%s"}\n' "$work/storage" >"$work/scenario.json"
    export VELOMERE_ADB_SCENARIO="$work/scenario.json"
    arm_label="stand-in adb"
else
    adb_program=$(command -v adb) || { echo "the adb client is not installed" >&2; exit 2; }
    source bench/simulated_phone.sh
    start_simulated_phone "$PWD/$build/tools/phone-sim/velomere-phone-sim" "$work/storage" "$work"
    serial=$SERIAL
    arm_label="adb alone"
fi

velomere=("$cli" --adb "$adb_program" ls "$serial" /sdcard/big)
reference=("$adb_program" -s "$serial" shell ls -lab /sdcard/big)
# Both arms really list the folder.
test "$("${velomere[@]}" | grep -o '"name"' | wc -l)" -eq "$((entries + 2))"
test "$("${reference[@]}" | wc -l)" -eq "$((entries + 5))"

# Seconds that one command takes, its output piped, as a program that reads it would run it.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" | cat >/dev/null
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=() plain=()
seconds "${velomere[@]}" >/dev/null  # warm-up of both
seconds "${reference[@]}" >/dev/null
for round in $(seq 0 $((runs - 1))); do
    if ((round % 2 == 0)); then
        ours+=("$(seconds "${velomere[@]}")")
        plain+=("$(seconds "${reference[@]}")")
    else
        plain+=("$(seconds "${reference[@]}")")
        ours+=("$(seconds "${velomere[@]}")")
    fi
done
velomere_s=$(median "${ours[@]}")
reference_s=$(median "${plain[@]}")
peak_kib=$(/usr/bin/time -f %M "${velomere[@]}" 2>&1 >/dev/null | tail -1)
awk -v v="$velomere_s" -v r="$reference_s" -v n="$entries" -v runs="$runs" -v label="$arm_label" \
    -v kib="$peak_kib" 'BEGIN {
    printf "entries %d: velomere-cli ls %.3f s (%.1f MiB peak), %s %.3f s (medians of %d)\n",
        n, v, kib / 1024, label, r, runs
    printf "ratio %.3f (target <= 1.05)\n", v / r
}'
