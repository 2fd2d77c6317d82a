#!/usr/bin/env bash
# Wi-Fi transfers of 1 GiB through `velomere-cli wifi` against velomere-companion on 127.0.0.1,
# side by side with curl on the same server: throughput ratios and peak memory. The CLI prints
# its progress reports as it goes, as the window's transfer bar would see them.
#
#   bench/wifi.sh            (BENCH_RUNS=N runs of each transfer, the median counts; default 3)
#   BENCH_BUILD=DIR reuses an existing build instead of building build/bench.
#   BENCH_ONLY=download|upload|folder|tls runs one of the four.
#
# Targets: velomere-cli at least 1.0x curl's throughput for the download and 0.95x for the
# upload; the folder download (1 GiB in 2,000 files) at least 1.5x curl followed by unzip;
# at most 64 MiB peak memory for each. Encrypted: the download and the upload from a second
# companion started with --tls at least 0.9x the same over plain HTTP, in the same run (on
# loopback, where memory is the limit; bench/wifi_tls.sh compares the two on a link shaped like
# a fast Wi-Fi too).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-3}
ONLY=${BENCH_ONLY:-}
SIZE_MIB=1024
FILES=2000
BUILD=${BENCH_BUILD:-build/bench}
CLI=$BUILD/tools/cli/velomere-cli
COMPANION=$BUILD/tools/companion/velomere-companion

# Built unless a build is given, so that the figures are of the code as it stands.
if [[ -z ${BENCH_BUILD:-} ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
    cmake --build "$BUILD" -j2 --target velomere-cli velomere-companion >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs GNU time (Debian package 'time')" >&2; exit 2; }

WORK=$(mktemp -d "$PWD/build/bench-wifi-XXXXXX")
# Room for the served file and folder, the server's spooled archive, and on the client side a
# downloaded copy plus an archive and its unpacked folder.
need_kib=$(( 6 * SIZE_MIB * 1024 ))
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    echo "needs $(( need_kib / 1024 / 1024 )) GiB free in $WORK, has $(( free_kib / 1024 / 1024 ))" >&2
    rmdir "$WORK"
    exit 2
fi

SERVER_PID=
TLS_SERVER_PID=
cleanup() {
    [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
    [[ -n $TLS_SERVER_PID ]] && kill "$TLS_SERVER_PID" 2>/dev/null &&
        wait "$TLS_SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

PHONE=$WORK/phone
LOCAL=$WORK/local
mkdir -p "$PHONE/folder" "$PHONE/up" "$LOCAL" "$WORK/spool"
echo "preparing ${SIZE_MIB} MiB of data in $WORK"
head -c "${SIZE_MIB}M" /dev/urandom >"$PHONE/big.bin"
cp "$PHONE/big.bin" "$LOCAL/source.bin"
# The folder: the same bytes cut into $FILES files, 100 to a subfolder.
split -a 4 -d -b $(( (SIZE_MIB * 1024 * 1024 + FILES - 1) / FILES )) "$PHONE/big.bin" "$PHONE/folder/f"
n=0
for f in "$PHONE"/folder/f*; do
    sub=$PHONE/folder/d$(( n / 100 ))
    mkdir -p "$sub"
    mv "$f" "$sub/"
    n=$(( n + 1 ))
done
LAST_FILE=$(cd "$PHONE/folder" && ls -d d*/f* | tail -1)

PIN=246810
# The companions keep their certificate, and the CLI its settings, in a profile of the run's own.
export VELOMERE_PROFILE=$WORK/profile
TMPDIR=$WORK/spool "$COMPANION" --root "$PHONE" --host 127.0.0.1 --port 0 --pin "$PIN" \
    --beacon-to 127.0.0.1 >"$WORK/server.txt" &
SERVER_PID=$!
TMPDIR=$WORK/spool "$COMPANION" --root "$PHONE" --host 127.0.0.1 --port 0 --pin "$PIN" \
    --beacon-to 127.0.0.1 --tls >"$WORK/tls-server.txt" &
TLS_SERVER_PID=$!
for _ in $(seq 1 100); do
    [[ -s $WORK/server.txt && $(wc -l <"$WORK/tls-server.txt") -ge 2 ]] && break
    sleep 0.1
done
ADDRESS=$(sed -n '1s|^serving http://\([^ ]*\) pin.*|\1|p' "$WORK/server.txt")
[[ -n $ADDRESS ]] || { echo "the companion did not start" >&2; exit 1; }
URL=http://$ADDRESS
TLS_ADDRESS=$(sed -n '1s|^serving https://\([^ ]*\) pin.*|\1|p' "$WORK/tls-server.txt")
FINGERPRINT=$(sed -n '2s|^certificate sha256 ||p' "$WORK/tls-server.txt")
[[ -n $TLS_ADDRESS && -n $FINGERPRINT ]] || { echo "the TLS companion did not start" >&2; exit 1; }

# Times one command; sets SECS and KIB (peak resident memory).
timed() {
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >"$WORK/out.txt"
    read -r SECS KIB <"$WORK/time.txt"
}

# The median and the best of a list of seconds.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

FAILED=0
# Runs VELOMERE (an array) and CURL (an array) in turns, RUNS times each, with PREPARE (shell
# text) before every run, so that both meet the same load on a shared machine. Throughput is
# judged on the medians (the best runs are shown too); memory is the highest peak seen.
# `counts` says whether throughput has a target.
# `target` is the lowest ratio (curl's time over ours) that counts as met.
# OURS and REFERENCE name the two sides in the report.
OURS=velomere
REFERENCE=curl
compare() {
    local label=$1 target=$2 vm=0 cm=0
    local -a vts=() cts=()
    for _ in $(seq 1 "$RUNS"); do
        eval "$PREPARE"
        timed "${VELOMERE[@]}"
        vts+=("$SECS")
        if (( KIB > vm )); then vm=$KIB; fi
        eval "$CHECK"
        # The progress lines come first, the result last; the last report is done.
        grep -q '"done":true' "$WORK/out.txt" || { echo "no done report" >&2; exit 1; }
        eval "$PREPARE"
        timed "${CURL[@]}"
        cts+=("$SECS")
        if (( KIB > cm )); then cm=$KIB; fi
    done
    local vt ct
    vt=$(median "${vts[@]}")
    ct=$(median "${cts[@]}")
    awk -v l="$label" -v vt="$vt" -v vm="$vm" -v ct="$ct" -v cm="$cm" -v mib="$SIZE_MIB" \
        -v vb="$(best "${vts[@]}")" -v cb="$(best "${cts[@]}")" -v o="$OURS" -v r="$REFERENCE" 'BEGIN {
        printf "%-13s %s %6.1f MiB/s (best %6.1f) %5.1f MiB peak | %s %6.1f MiB/s (best %6.1f) %5.1f MiB peak | ratio %.2f (best %.2f)\n",
            l, o, mib / vt, mib / vb, vm / 1024, r, mib / ct, mib / cb, cm / 1024, ct / vt, cb / vb }'
    if awk -v vt="$vt" -v ct="$ct" -v t="$target" 'BEGIN { exit !(ct / vt < t) }'; then
        echo "  MISSED: below ${target}x $REFERENCE"
        FAILED=1
    fi
    if (( vm > 64 * 1024 )); then
        echo "  MISSED: peak memory above 64 MiB"
        FAILED=1
    fi
}

PREPARE="rm -f '$LOCAL/big.bin'"
CHECK="cmp -s '$LOCAL/big.bin' '$PHONE/big.bin' || { echo 'download differs' >&2; exit 1; }"
VELOMERE=("$CLI" wifi "$ADDRESS" "$PIN" get /sdcard/big.bin "$LOCAL")
CURL=(curl -sSf -H "x-pin: $PIN" -o "$LOCAL/big.bin" "$URL/download?path=%2Fsdcard%2Fbig.bin")
if [[ -z $ONLY || $ONLY == download ]]; then compare "download" 1.0; fi

PREPARE="rm -f '$PHONE/up/source.bin'"
CHECK="cmp -s '$LOCAL/source.bin' '$PHONE/up/source.bin' || { echo 'upload differs' >&2; exit 1; }"
VELOMERE=("$CLI" wifi "$ADDRESS" "$PIN" put "$LOCAL/source.bin" /sdcard/up)
CURL=(curl -sSf -H "x-pin: $PIN" -H "Expect:" -X POST -T "$LOCAL/source.bin"
      "$URL/upload?dir=%2Fsdcard%2Fup&name=source.bin")
if [[ -z $ONLY || $ONLY == upload ]]; then compare "upload" 0.95; fi

# The reference for a folder is curl fetching the archive, then unzip.
PREPARE="rm -rf '$LOCAL/folder' '$LOCAL/folder.zip'; mkdir '$LOCAL/folder'"
CHECK="cmp -s '$LOCAL/folder/$LAST_FILE' '$PHONE/folder/$LAST_FILE' &&
       [[ \$(find '$LOCAL/folder' -type f | wc -l) == $FILES ]] || { echo 'folder differs' >&2; exit 1; }"
VELOMERE=("$CLI" wifi "$ADDRESS" "$PIN" getdir /sdcard/folder "$LOCAL/folder")
CURL=(sh -c "curl -sSf -H 'x-pin: $PIN' -o '$LOCAL/folder.zip' '$URL/zip?path=%2Fsdcard%2Ffolder' &&
             unzip -q -o '$LOCAL/folder.zip' -d '$LOCAL/folder' && rm '$LOCAL/folder.zip'")
if [[ -z $ONLY || $ONLY == folder ]]; then compare "folder" 1.5; fi

# Encrypted against plain: velomere-cli both times, the same file, one server each.
OURS=https
REFERENCE=http
PREPARE="rm -f '$LOCAL/big.bin'"
CHECK="cmp -s '$LOCAL/big.bin' '$PHONE/big.bin' || { echo 'download differs' >&2; exit 1; }"
VELOMERE=("$CLI" wifi --fingerprint "$FINGERPRINT" "$TLS_ADDRESS" "$PIN" get /sdcard/big.bin "$LOCAL")
CURL=("$CLI" wifi "$ADDRESS" "$PIN" get /sdcard/big.bin "$LOCAL")
if [[ -z $ONLY || $ONLY == tls ]]; then compare "tls download" 0.9; fi

PREPARE="rm -f '$PHONE/up/source.bin'"
CHECK="cmp -s '$LOCAL/source.bin' '$PHONE/up/source.bin' || { echo 'upload differs' >&2; exit 1; }"
VELOMERE=("$CLI" wifi --fingerprint "$FINGERPRINT" "$TLS_ADDRESS" "$PIN" put "$LOCAL/source.bin" /sdcard/up)
CURL=("$CLI" wifi "$ADDRESS" "$PIN" put "$LOCAL/source.bin" /sdcard/up)
if [[ -z $ONLY || $ONLY == tls ]]; then compare "tls upload" 0.9; fi

exit $FAILED
