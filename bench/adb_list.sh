#!/usr/bin/env bash
# Lists a phone folder of 100,000 entries through velomere-cli and the stand-in adb, against
# the stand-in printing the same listing alone, and prints the ratio of the two times: what
# running adb, parsing its output, sorting and writing the entries as JSON adds to producing
# the listing.
#   bench/adb_list.sh [BUILD_DIR]    (default: build/bench, a release build made here)
set -euo pipefail
cd "$(dirname "$0")/.."
entries="${ENTRIES:-100000}"
runs="${RUNS:-10}"
build="${1:-build/bench}"

if [ "$#" -eq 0 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" --target velomere-cli velomere-standin-adb >/dev/null
fi
cli="$PWD/$build/tools/cli/velomere-cli"
standin="$PWD/$build/tests/velomere-standin-adb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/storage/big"
(cd "$work/storage/big" && seq -f 'photo_%06g.jpg' 1 "$entries" | xargs touch)
mkdir -p "$work/storage/big/DCIM" "$work/storage/big/Music"
printf '{"storage": "%s"}\n' "$work/storage" >"$work/scenario.json"
export VELOMERE_ADB_SCENARIO="$work/scenario.json"

velomere="$cli --adb $standin ls S /sdcard/big"
reference="$standin -s S shell ls -la /sdcard/big"
# Both arms really list the folder.
test "$($velomere | grep -o '"name"' | wc -l)" -eq "$((entries + 2))"
test "$($reference | wc -l)" -eq "$((entries + 5))"

if command -v hyperfine >/dev/null; then
    hyperfine --warmup 2 --runs "$runs" --export-csv "$work/times.csv" \
        -n velomere-cli "$velomere" -n standin-alone "$reference" >&2
    # command,mean,stddev,median,user,system,min,max
    velomere_s="$(awk -F, '$1 == "velomere-cli" {print $4}' "$work/times.csv")"
    reference_s="$(awk -F, '$1 == "standin-alone" {print $4}' "$work/times.csv")"
else
    median() {
        local times=()
        for _ in $(seq "$runs"); do
            local start end
            start=$(date +%s%N)
            eval "$1" >/dev/null
            end=$(date +%s%N)
            times+=("$(((end - start) / 1000))")
        done
        printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)] / 1e6}'
    }
    eval "$velomere" >/dev/null
    eval "$reference" >/dev/null
    velomere_s="$(median "$velomere")"
    reference_s="$(median "$reference")"
fi
awk -v v="$velomere_s" -v r="$reference_s" -v n="$entries" 'BEGIN {
    printf "entries %d: velomere-cli ls %.3f s, stand-in alone %.3f s (medians)\n", n, v, r
    printf "ratio %.2f (target <= 1.20)\n", v / r
}'
