#!/usr/bin/env bash
# Push and pull over adb: velomere-cli (the adb service that the phone source uses: adb on
# plain pipes, its progress measured from outside five times a second and printed as JSON
# lines) against plain `adb push` / `adb pull` with its output piped (`adb ... | cat`, so that
# adb draws no progress either), both through the real adb client to the simulated phone on
# 127.0.0.1 with an adb server of its own. Runs take turns; the medians count. A pull keeps the
# phone's modification times (`adb pull -a`), which plain `adb pull` does not: the pulls also
# run `adb pull -a` as a third arm, the same work done by adb alone.
#
#   bench/adb_transfer.sh
#     BENCH_RUNS=N         rounds, default 3
#     BENCH_SIZE_MIB=N     the large file, default 1024
#     BENCH_FILES=N        files of the folder (4 to 64 KiB each), default 5000
#     BENCH_BUILD=DIR      use velomere-cli and velomere-phone-sim of this build instead of
#                          building build/bench (Release) once
#     BENCH_ONLY=LIST      only these comparisons, comma-separated: file-push, file-pull,
#                          folder-push, folder-pull, small-push, small-pull, verify-pull (the
#                          folder pull needs no folder push: the folder is then put on the
#                          phone directly; verify-pull: the large file's pull with --verify
#                          against the same pull without, in the "adb | cat" column)
#     BENCH_HUGE=1         also push and pull one 4.5 GiB file once each and check it arrived
#                          whole both ways: no 32-bit size anywhere on the way
#
# velomere-cli sends a folder as one tar stream (the phone's tar on the other end), a large file
# by adb's own protocol, a small file as a stream whose shell line also puts it in place.
# Targets: the large file at most 1.03x plain adb, the folder at most 0.45x, one 4 KiB file at
# most 1.5x, push and pull; the content check (--verify) adds at most 15 % to the large file's
# pull. Each comparison prints the machine's load (uptime) as it starts.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-3}
SIZE_MIB=${BENCH_SIZE_MIB:-1024}
FILES=${BENCH_FILES:-5000}
HUGE=${BENCH_HUGE:-0}
ONLY=${BENCH_ONLY:-file-push,file-pull,folder-push,folder-pull,small-push,small-pull,verify-pull}
wanted() { [[ ,$ONLY, == *,$1,* ]]; }
HUGE_MIB=4608

if [[ -n ${BENCH_BUILD:-} ]]; then
    BUILD=$(cd "$BENCH_BUILD" && pwd)
else
    BUILD=$PWD/build/bench
    scripts/deps
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON \
        "${launcher[@]}" >/dev/null
    nice cmake --build "$BUILD" --target velomere-cli velomere-phone-sim >/dev/null
fi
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

# Each file three times (it, its copy on the phone, the pulled copy), the folder too, and some
# room.
free_mib=$(df -Pk "$WORK" | awk 'NR == 2 { print int($4 / 1024) }')
need_huge=$(( HUGE == 1 ? 3 * HUGE_MIB : 0 ))
fits=$(( (free_mib - 256 - need_huge - 3 * FILES * 64 / 1024) / 3 ))
if (( fits < SIZE_MIB )); then
    (( fits >= 16 )) || { echo "only ${free_mib} MiB free in $WORK" >&2; exit 2; }
    echo "only ${free_mib} MiB free in $WORK: ${fits} MiB instead of ${SIZE_MIB} MiB"
    SIZE_MIB=$fits
fi

LOCAL=$WORK/local
PHONE=$WORK/phone
mkdir -p "$LOCAL/back" "$PHONE/up"
echo "preparing ${SIZE_MIB} MiB of random data and $FILES files in $WORK"
head -c "${SIZE_MIB}M" /dev/urandom >"$LOCAL/big.bin"
head -c 4096 /dev/urandom >"$LOCAL/small.bin"
# The folder: FILES files of 4 to 64 KiB in 50 folders, the same on every run of the script.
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
TREE_MIB=$(du -sm "$LOCAL/tree" | cut -f1)

# The phone on a free loopback port, and an adb server of its own on another.
source bench/simulated_phone.sh
start_simulated_phone "$SIM" "$PHONE" "$WORK"

# Seconds that one command takes, its output dropped.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
# Plain adb with its output piped, as a program that reads it would run it.
piped() { "$@" | cat; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

FAILED=0
# Runs the arms RUNS times each, with PREPARE (shell text) before every run and CHECK after it;
# the arms take turns at going first. PREPARE ends with sync, so that writing back one run's
# files does not fall into the next run. OURS against PLAIN decides the target; SAME, when set,
# is plain adb doing all the work velomere-cli does (a pull that keeps the modification times),
# printed beside it so that the cost of that work and the cost of velomere-cli stand apart.
compare() {
    local label=$1 mib=$2 target=$3 round o p s i arm
    local -a ours=() plain=() same=() pairs=() arms=(ours plain)
    (( ${#SAME[@]} )) && arms+=(same)
    echo "$label: load $(uptime | sed 's/.*load average: //')"
    for round in $(seq 0 $((RUNS - 1))); do
        for i in "${!arms[@]}"; do
            arm=${arms[$(( (round + i) % ${#arms[@]} ))]}
            eval "$PREPARE"
            case $arm in
                ours) ours+=("$(seconds "${OURS[@]}")") ;;
                plain) plain+=("$(seconds piped "${PLAIN[@]}")") ;;
                same) same+=("$(seconds piped "${SAME[@]}")") ;;
            esac
            eval "$CHECK"
        done
    done
    o=$(median "${ours[@]}")
    p=$(median "${plain[@]}")
    # Each round's own ratio too: a slow spell of a shared machine tends to hit all of a round.
    for i in "${!ours[@]}"; do
        pairs+=("$(awk -v o="${ours[$i]}" -v p="${plain[$i]}" 'BEGIN { printf "%.3f", o / p }')")
    done
    awk -v l="$label" -v o="$o" -v p="$p" -v mib="$mib" -v r="$(median "${pairs[@]}")" \
        -v t="$target" -v os="${ours[*]}" -v ps="${plain[*]}" -v st="$STARTUP" 'BEGIN {
        printf "%-12s velomere-cli %7.3f s (%5.0f MiB/s) | adb | cat %7.3f s (%5.0f MiB/s) | ratio %.3f (target <= %s)\n",
            l, o, mib / o, p, mib / p, o / p, t
        printf "             runs (s): velomere-cli %s | adb | cat %s | median of the rounds'"'"' ratios %.3f\n",
            os, ps, r
        printf "             without velomere-cli'"'"'s own start-up (%.3f s, which the app does not pay): ratio %.3f\n",
            st, (o - st) / p }'
    if (( ${#same[@]} )); then
        s=$(median "${same[@]}")
        pairs=()
        for i in "${!ours[@]}"; do
            pairs+=("$(awk -v o="${ours[$i]}" -v p="${same[$i]}" 'BEGIN { printf "%.3f", o / p }')")
        done
        awk -v o="$o" -v s="$s" -v p="$p" -v r="$(median "${pairs[@]}")" -v ss="${same[*]}" \
            -v st="$STARTUP" -v how="${SAME[*]:3:2}" 'BEGIN {
            printf "             adb %s | cat %7.3f s, %.3f x plain adb | velomere-cli against it: ratio %.3f, rounds %.3f, without start-up %.3f\n",
                how, s, s / p, o / s, r, (o - st) / s
            printf "             runs (s): adb %s %s\n", how, ss }'
    fi
    if awk -v o="$o" -v p="$p" -v t="$target" 'BEGIN { exit !(o / p > t) }'; then
        echo "             MISSED: velomere-cli slower than ${target}x plain adb"
        FAILED=1
    fi
}

echo "$RUNS rounds, $("$ADB" version | head -1)"
# What velomere-cli takes to start and end with nothing to do: loading its libraries, which a
# copy started from the window does not pay.
mkdir -p "$WORK/empty"
starts=()
for _ in $(seq 1 $((RUNS * 2 + 1))); do starts+=("$(seconds "$CLI" local-ls "$WORK/empty")"); done
STARTUP=$(median "${starts[@]}")
echo "velomere-cli start-up: $STARTUP s (median of ${#starts[@]})"

PREPARE="rm -f '$PHONE/up/big.bin'; sync"
CHECK="cmp -s '$LOCAL/big.bin' '$PHONE/up/big.bin' || { echo 'push differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" push "$SERIAL" "$LOCAL/big.bin" /sdcard/up/big.bin)
PLAIN=("$ADB" -s "$SERIAL" push "$LOCAL/big.bin" /sdcard/up/big.bin)
SAME=()
if wanted file-push; then
    compare "push ${SIZE_MIB}M" "$SIZE_MIB" 1.03
else
    cp "$LOCAL/big.bin" "$PHONE/up/big.bin"
fi

PREPARE="rm -f '$LOCAL/back/big.bin'; sync"
CHECK="cmp -s '$LOCAL/big.bin' '$LOCAL/back/big.bin' || { echo 'pull differs' >&2; exit 1; }"
# With the size the phone's listing shows, as the window pulls a file it lists (without it,
# the phone is asked for the size once, beside the copy).
OURS=("$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/big.bin "$LOCAL/back/big.bin"
      "$(stat -c %s "$LOCAL/big.bin")")
PLAIN=("$ADB" -s "$SERIAL" pull /sdcard/up/big.bin "$LOCAL/back/big.bin")
SAME=("$ADB" -s "$SERIAL" pull -a /sdcard/up/big.bin "$LOCAL/back/big.bin")
if wanted file-pull; then compare "pull ${SIZE_MIB}M" "$SIZE_MIB" 1.03; fi
if wanted verify-pull; then
    [[ -f $PHONE/up/big.bin ]] || cp "$LOCAL/big.bin" "$PHONE/up/big.bin"
    PLAIN=("${OURS[@]}")
    OURS=("$CLI" --adb "$ADB" pull --verify "$SERIAL" /sdcard/up/big.bin "$LOCAL/back/big.bin"
          "$(stat -c %s "$LOCAL/big.bin")")
    SAME=()
    compare "verify ${SIZE_MIB}M" "$SIZE_MIB" 1.15
fi
rm -f "$LOCAL/back/big.bin" "$PHONE/up/big.bin"

PREPARE="rm -rf '$PHONE/up/tree'; sync"
CHECK="diff -rq '$LOCAL/tree' '$PHONE/up/tree' >/dev/null || { echo 'folder push differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" push "$SERIAL" "$LOCAL/tree" /sdcard/up/tree)
PLAIN=("$ADB" -s "$SERIAL" push "$LOCAL/tree" /sdcard/up/tree)
SAME=()
if wanted folder-push; then
    compare "push $FILES" "$TREE_MIB" 0.45
else
    cp -r "$LOCAL/tree" "$PHONE/up/tree"
fi

PREPARE="rm -rf '$LOCAL/back/tree'; sync"
CHECK="diff -rq '$LOCAL/tree' '$LOCAL/back/tree' >/dev/null || { echo 'folder pull differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/tree "$LOCAL/back/tree")
PLAIN=("$ADB" -s "$SERIAL" pull /sdcard/up/tree "$LOCAL/back/tree")
SAME=("$ADB" -s "$SERIAL" pull -a /sdcard/up/tree "$LOCAL/back/tree")
if wanted folder-pull; then compare "pull $FILES" "$TREE_MIB" 0.45; fi
rm -rf "$LOCAL/back/tree" "$PHONE/up/tree"

PREPARE="rm -f '$PHONE/up/small.bin'; sync"
CHECK="cmp -s '$LOCAL/small.bin' '$PHONE/up/small.bin' || { echo 'small push differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" push "$SERIAL" "$LOCAL/small.bin" /sdcard/up/small.bin)
PLAIN=("$ADB" -s "$SERIAL" push "$LOCAL/small.bin" /sdcard/up/small.bin)
SAME=()
if wanted small-push; then
    compare "push 4K" 0.004 1.5
else
    cp "$LOCAL/small.bin" "$PHONE/up/small.bin"
fi

PREPARE="rm -f '$LOCAL/back/small.bin'; sync"
CHECK="cmp -s '$LOCAL/small.bin' '$LOCAL/back/small.bin' || { echo 'small pull differs' >&2; exit 1; }"
OURS=("$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/small.bin "$LOCAL/back/small.bin" 4096)
PLAIN=("$ADB" -s "$SERIAL" pull /sdcard/up/small.bin "$LOCAL/back/small.bin")
SAME=("$ADB" -s "$SERIAL" pull -a /sdcard/up/small.bin "$LOCAL/back/small.bin")
if wanted small-pull; then compare "pull 4K" 0.004 1.5; fi
rm -f "$LOCAL/back/small.bin" "$PHONE/up/small.bin"

if [[ $HUGE == 1 ]]; then
    # Sparse on the computer: the bytes beyond 4 GiB are what matters, not their content, so
    # a block of random bytes stands at each end.
    rm -f "$LOCAL/big.bin"
    head -c 1M /dev/urandom >"$LOCAL/huge.bin"
    truncate -s "${HUGE_MIB}M" "$LOCAL/huge.bin"
    head -c 1M /dev/urandom | dd of="$LOCAL/huge.bin" bs=1M seek=$((HUGE_MIB - 1)) conv=notrunc status=none
    size=$(stat -c %s "$LOCAL/huge.bin")
    echo "huge file: $size bytes"
    s=$(seconds "$CLI" --adb "$ADB" push "$SERIAL" "$LOCAL/huge.bin" /sdcard/up/huge.bin)
    last=$("$CLI" --adb "$ADB" stat "$SERIAL" /sdcard/up/huge.bin)
    cmp -s "$LOCAL/huge.bin" "$PHONE/up/huge.bin" || { echo "huge push differs" >&2; FAILED=1; }
    echo "push huge   velomere-cli ${s} s, the phone's size ${last}"
    s=$(seconds "$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/huge.bin "$LOCAL/back/huge.bin")
    cmp -s "$LOCAL/huge.bin" "$LOCAL/back/huge.bin" || { echo "huge pull differs" >&2; FAILED=1; }
    echo "pull huge   velomere-cli ${s} s, arrived $(stat -c %s "$LOCAL/back/huge.bin") bytes"
    # The last report carries the sizes in 64 bits.
    "$CLI" --adb "$ADB" pull "$SERIAL" /sdcard/up/huge.bin "$LOCAL/back/again.bin" | tail -1
    [[ $last == "$size" ]] || FAILED=1
fi

exit $FAILED
