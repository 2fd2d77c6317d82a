#!/usr/bin/env bash
# Copies that need not start over, through the real adb client to the simulated phone on
# 127.0.0.1 with an adb server of its own:
#   - a folder of FILES files (4 to 64 KiB, in 50 folders) pushed again while all of it is on
#     the phone already: `velomere-cli push --conflict skip-identical` against
#     `adb push --sync` (target <= 1.0x);
#   - a pull of a SIZE_MIB file stopped at half (Ctrl+C) and run again, which goes on from the
#     kept part, against the same pull from the start (target <= 0.6x).
# Runs take turns; the medians count.
#
#   bench/batch_resume.sh
#     BENCH_RUNS=N      rounds, default 5
#     BENCH_FILES=N     files of the folder, default 5000
#     BENCH_SIZE_MIB=N  the large file, default 1024
#     BENCH_BUILD=DIR   use velomere-cli and velomere-phone-sim of this build (default
#                       build/release, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-5}
FILES=${BENCH_FILES:-5000}
SIZE_MIB=${BENCH_SIZE_MIB:-1024}
BUILD=${BENCH_BUILD:-build/release}
if [[ -z ${BENCH_BUILD:-} && ! -x $BUILD/tools/cli/velomere-cli ]]; then
    scripts/build release velomere-cli velomere-phone-sim >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
CLI=$BUILD/tools/cli/velomere-cli
SIM=$BUILD/tools/phone-sim/velomere-phone-sim
[[ -x $CLI && -x $SIM ]] || { echo "no velomere-cli or velomere-phone-sim in $BUILD" >&2; exit 2; }
ADB=$(command -v adb) || { echo "the adb client is not installed" >&2; exit 2; }

WORK=$(mktemp -d)
SIM_PID=
unset ANDROID_ADB_SERVER_PORT
cleanup() {
    [[ -n ${ANDROID_ADB_SERVER_PORT:-} ]] && adb kill-server >/dev/null 2>&1 || true
    [[ -n $SIM_PID ]] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

LOCAL=$WORK/local
PHONE=$WORK/phone
mkdir -p "$LOCAL/back" "$PHONE/up"
echo "preparing $FILES files and ${SIZE_MIB} MiB in $WORK"
python3 - "$LOCAL/tree" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    folder = os.path.join(root, f"d{i % 50:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(rng.randbytes(rng.randint(4096, 65536)))
PY
head -c "${SIZE_MIB}M" /dev/urandom >"$PHONE/up/big.bin"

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
export ADB_EMU=0
adb start-server >/dev/null 2>&1
adb connect "$SERIAL" >/dev/null
timeout 30 adb -s "$SERIAL" wait-for-device

seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
FAILED=0
verdict() {  # label ours theirs target
    local r
    r=$(ratio "$2" "$3")
    printf '%-34s %7.3f s against %7.3f s: ratio %s (target <= %s)\n' "$1" "$2" "$3" "$r" "$4"
    if awk -v r="$r" -v t="$4" 'BEGIN { exit !(r > t) }'; then
        echo "  MISSED"
        FAILED=1
    fi
}

echo "$RUNS rounds, $("$ADB" version | head -1), load: $(uptime)"

# --- the folder, all of it on the phone already ---
"$ADB" -s "$SERIAL" push "$LOCAL/tree" /sdcard/ >/dev/null
ours=() theirs=()
for round in $(seq 0 $((RUNS - 1))); do
    for arm in $(( round % 2 )) $(( 1 - round % 2 )); do
        if (( arm == 0 )); then
            ours+=("$(seconds "$CLI" --adb "$ADB" push --conflict skip-identical "$SERIAL" \
                "$LOCAL/tree" /sdcard/)")
        else
            theirs+=("$(seconds sh -c "'$ADB' -s '$SERIAL' push --sync '$LOCAL/tree' /sdcard/ | cat")")
        fi
    done
done
echo "  runs (s): velomere-cli ${ours[*]} | adb push --sync ${theirs[*]}"
verdict "push again, $FILES files unchanged" "$(median "${ours[@]}")" "$(median "${theirs[@]}")" 1.0
"$CLI" --adb "$ADB" push --conflict skip-identical "$SERIAL" "$LOCAL/tree" /sdcard/ | tail -1

# --- a large pull stopped at half ---
half=$(( SIZE_MIB * 1024 * 1024 / 2 ))
target=$LOCAL/back/big.bin
resumed=() whole=()
for round in $(seq 0 $((RUNS - 1))); do
    for arm in $(( round % 2 )) $(( 1 - round % 2 )); do
        rm -f "$target" "$LOCAL/back"/.velomere-part-*
        sync
        if (( arm == 0 )); then
            # Stopped once half of it arrived, as Ctrl+C stops it.
            "$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/big.bin "$target" >/dev/null &
            pid=$!
            while :; do
                size=$(stat -c %s "$LOCAL/back"/.velomere-part-* 2>/dev/null | sort -n | tail -1 || true)
                [[ -n $size ]] && (( size >= half )) && break
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.01
            done
            kill -INT "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            sync
            resumed+=("$(seconds "$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/big.bin "$target")")
        else
            whole+=("$(seconds "$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/big.bin "$target")")
        fi
        cmp -s "$PHONE/up/big.bin" "$target" || { echo "the pulled file differs" >&2; exit 1; }
    done
done
echo "  runs (s): resumed ${resumed[*]} | from the start ${whole[*]}"
verdict "resume a ${SIZE_MIB} MiB pull at half" "$(median "${resumed[@]}")" "$(median "${whole[@]}")" 0.6
exit $FAILED
