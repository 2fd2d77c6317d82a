#!/usr/bin/env bash
# Push and pull of one large file over adb: velomere-cli (the adb service that the phone
# source uses, with adb under a pseudo-terminal and its progress lines parsed) against plain
# `adb push` / `adb pull` of the same file, both through the real adb client to the simulated
# phone on 127.0.0.1 with an adb server of its own. Runs take turns; the medians count. Plain
# adb on a terminal is timed too, to show what adb's own progress output costs.
#
#   bench/adb_transfer.sh      (BENCH_RUNS=N rounds, default 3; BENCH_SIZE_MIB=N, default 1024)
#
# Target: velomere-cli takes at most 1.05x the time of plain adb, for push and for pull.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-3}
SIZE_MIB=${BENCH_SIZE_MIB:-1024}
BUILD=build/bench

scripts/deps
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j2 --target velomere-cli velomere-phone-sim >/dev/null
CLI=$PWD/$BUILD/tools/cli/velomere-cli
SIM=$PWD/$BUILD/tools/phone-sim/velomere-phone-sim
ADB=$(command -v adb)

WORK=$(mktemp -d)
SIM_PID=
unset ANDROID_ADB_SERVER_PORT
cleanup() {
    [[ -n ${ANDROID_ADB_SERVER_PORT:-} ]] && adb kill-server >/dev/null 2>&1 || true
    [[ -n $SIM_PID ]] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The file, its copy on the phone and the pulled copy: three times the size, and some room.
free_mib=$(df -Pk "$WORK" | awk 'NR == 2 { print int($4 / 1024) }')
fits=$(( (free_mib - 256) / 3 ))
if (( fits < SIZE_MIB )); then
    (( fits >= 16 )) || { echo "only ${free_mib} MiB free in $WORK" >&2; exit 2; }
    echo "only ${free_mib} MiB free in $WORK: ${fits} MiB instead of ${SIZE_MIB} MiB"
    SIZE_MIB=$fits
fi

LOCAL=$WORK/local
PHONE=$WORK/phone
mkdir -p "$LOCAL/back" "$PHONE/up"
echo "preparing ${SIZE_MIB} MiB of random data in $WORK"
head -c "${SIZE_MIB}M" /dev/urandom >"$LOCAL/big.bin"

# The phone on a free loopback port, and an adb server of its own on another.
"$SIM" --storage "$PHONE" --adb-port 0 --listen 127.0.0.1 >"$WORK/sim.txt" &
SIM_PID=$!
for _ in $(seq 1 100); do
    [[ -s $WORK/sim.txt ]] && break
    sleep 0.1
done
SERIAL=$(sed -n '1s/^adb //p' "$WORK/sim.txt")
[[ $SERIAL == 127.0.0.1:* ]] || { echo "the simulated phone did not start" >&2; exit 1; }
export ANDROID_ADB_SERVER_PORT
ANDROID_ADB_SERVER_PORT=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
# Keeps the server from probing the emulator ports 5555-5585.
export ADB_EMU=0
adb start-server >/dev/null 2>&1
adb connect "$SERIAL" >/dev/null
timeout 30 adb -s "$SERIAL" wait-for-device

# Seconds that one command takes, its output dropped.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

FAILED=0
# Runs three arms RUNS times each, with PREPARE (shell text) before every run and CHECK after
# it; each round starts with another arm. PREPARE ends with sync, so that writing back one
# run's file does not fall into the next run. The arms: OURS (velomere-cli), PLAIN (adb with
# its output to /dev/null, so without progress: the reference) and TTY (adb with its progress
# on a terminal through script(1): what adb alone costs once it reports progress).
compare() {
    local label=$1 round arm i o p t
    local -a ours=() plain=() tty=() pairs=()
    local -a arms=(ours plain tty)
    for round in $(seq 0 $((RUNS - 1))); do
        for i in 0 1 2; do
            arm=${arms[$(((round + i) % 3))]}
            eval "$PREPARE"
            case $arm in
                ours) ours+=("$(seconds "${OURS[@]}")") ;;
                plain) plain+=("$(seconds "${PLAIN[@]}")") ;;
                tty) tty+=("$(seconds script -qec "${PLAIN[*]@Q}" /dev/null)") ;;
            esac
            eval "$CHECK"
        done
    done
    o=$(median "${ours[@]}")
    p=$(median "${plain[@]}")
    t=$(median "${tty[@]}")
    # Each round's own ratio too: a slow spell of a shared machine tends to hit all of a round.
    for i in "${!ours[@]}"; do
        pairs+=("$(awk -v o="${ours[$i]}" -v p="${plain[$i]}" 'BEGIN { printf "%.3f", o / p }')")
    done
    awk -v l="$label" -v o="$o" -v p="$p" -v t="$t" -v mib="$SIZE_MIB" -v r="$(median "${pairs[@]}")" \
        -v os="${ours[*]}" -v ps="${plain[*]}" -v ts="${tty[*]}" 'BEGIN {
        printf "%-5s velomere-cli %6.3f s (%5.0f MiB/s) | plain adb %6.3f s (%5.0f MiB/s) | ratio %.3f (target <= 1.05)\n",
            l, o, mib / o, p, mib / p, o / p
        printf "      adb with progress on a terminal %6.3f s: velomere-cli / that %.3f\n", t, o / t
        printf "      runs (s): velomere-cli %s | plain adb %s | on a terminal %s | median of the rounds'"'"' ratios %.3f\n",
            os, ps, ts, r }'
    if awk -v o="$o" -v p="$p" 'BEGIN { exit !(o / p > 1.05) }'; then
        echo "      MISSED: velomere-cli slower than 1.05x plain adb"
        FAILED=1
    fi
}

echo "${SIZE_MIB} MiB, $RUNS rounds, $("$ADB" version | head -1)"

PREPARE="rm -f '$PHONE/up/big.bin'; sync"
CHECK="cmp -s '$LOCAL/big.bin' '$PHONE/up/big.bin' || { echo 'push differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" push "$SERIAL" "$LOCAL/big.bin" /sdcard/up/)
PLAIN=("$ADB" -s "$SERIAL" push "$LOCAL/big.bin" /sdcard/up/)
compare push

PREPARE="rm -f '$LOCAL/back/big.bin'; sync"
CHECK="cmp -s '$LOCAL/big.bin' '$LOCAL/back/big.bin' || { echo 'pull differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/big.bin "$LOCAL/back")
PLAIN=("$ADB" -s "$SERIAL" pull /sdcard/up/big.bin "$LOCAL/back")
compare pull

exit $FAILED
