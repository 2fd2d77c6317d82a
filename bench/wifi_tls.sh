#!/usr/bin/env bash
# Encrypted against plain Wi-Fi transfers: 1 GiB downloaded and uploaded by `velomere-cli wifi`
# from a velomere-companion started with --tls and from one without, in turns, on two links:
#
#   loopback  both sides on 127.0.0.1, where memory and the processors are the limit;
#   shaped    client and companion in network namespaces of their own, joined by a veth pair
#             whose both ends a token bucket holds to a fast Wi-Fi's rate (400 Mbit/s).
#
# Everything runs inside a user and network namespace that the script makes for itself
# (`unshare -rn`): the addresses it uses (127.0.0.1, 127.0.10.1 and 127.0.10.2 on the veth
# pair) exist nowhere else, and no byte leaves the namespaces.
#
#   bench/wifi_tls.sh        BENCH_RUNS=N rounds (default 5), the medians count
#   BENCH_BUILD=DIR          reuses an existing build instead of building build/bench
#   BENCH_LINKS="shaped"     runs one link only (default: "loopback shaped")
#   BENCH_RATE=400mbit       the shaped link's rate
#
# Target: https at least 0.9x http on the shaped link, for the download and for the upload.
# The loopback ratio is reported beside it without a target.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${BENCH_RUNS:-5}
LINKS=${BENCH_LINKS:-loopback shaped}
RATE=${BENCH_RATE:-400mbit}
SIZE_MIB=1024
BUILD=${BENCH_BUILD:-build/bench}
CLI=$BUILD/tools/cli/velomere-cli
COMPANION=$BUILD/tools/companion/velomere-companion

if [[ ${1:-} != --inside ]]; then
    for tool in unshare nsenter ip tc /usr/bin/time; do
        command -v "$tool" >/dev/null ||
            { echo "needs $tool (Debian packages util-linux, iproute2, time)" >&2; exit 2; }
    done
    # Built unless a build is given, so that the figures are of the code as it stands.
    if [[ -z ${BENCH_BUILD:-} ]]; then
        cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
        cmake --build "$BUILD" -j2 --target velomere-cli velomere-companion >/dev/null
    fi
    echo "load before: $(uptime)"
    BENCH_BUILD=$BUILD unshare -rn "$0" --inside
    status=$?
    echo "load after:  $(uptime)"
    exit $status
fi

WORK=$(mktemp -d "$PWD/build/bench-wifi-tls-XXXXXX")
need_kib=$(( 3 * SIZE_MIB * 1024 ))
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    echo "needs $(( need_kib / 1024 / 1024 )) GiB free in $WORK" >&2
    rmdir "$WORK"
    exit 2
fi

PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Two namespaces for the shaped link, each held open by a sleeping process: the companions' side
# and the client's. Their loopback keeps 127.0.0.1 alone (the companion's own wake-up socket
# binds it), so that 127.0.10.0/24 is reached over the veth pair and not delivered locally;
# route_localnet lets addresses of that range leave through it.
ip link set lo up
holder() {
    unshare -n sleep 100000 &
    PIDS+=($!)
    local pid=$!
    for _ in $(seq 1 100); do
        [[ $(readlink /proc/$pid/ns/net) != $(readlink /proc/$$/ns/net) ]] && break
        sleep 0.05
    done
    HOLDER=$pid
}
holder
SERVER_NS=$HOLDER
holder
CLIENT_NS=$HOLDER
ip link add vserver type veth peer name vclient
ip link set vserver netns "$SERVER_NS"
ip link set vclient netns "$CLIENT_NS"
link_up() {
    local pid=$1 dev=$2 address=$3
    nsenter -t "$pid" -n sh -ec "
        ip link set lo up
        ip addr del 127.0.0.1/8 dev lo
        ip addr add 127.0.0.1/32 dev lo
        sysctl -qw net.ipv4.conf.all.route_localnet=1
        sysctl -qw net.ipv4.conf.$dev.route_localnet=1
        ip addr add $address/24 dev $dev
        ip link set $dev up
        tc qdisc add dev $dev root tbf rate $RATE burst 512kb latency 50ms"
}
link_up "$SERVER_NS" vserver 127.0.10.1
link_up "$CLIENT_NS" vclient 127.0.10.2

PHONE=$WORK/phone
LOCAL=$WORK/local
mkdir -p "$PHONE/up" "$LOCAL" "$WORK/spool"
echo "preparing ${SIZE_MIB} MiB of data in $WORK"
head -c "${SIZE_MIB}M" /dev/urandom >"$PHONE/big.bin"
cp "$PHONE/big.bin" "$LOCAL/source.bin"

PIN=246810
export VELOMERE_PROFILE=$WORK/profile
# Runs a command in the namespace of `$1` ("here" for the script's own).
in_ns() {
    local ns=$1
    shift
    if [[ $ns == here ]]; then "$@"; else nsenter -t "$ns" -n -- "$@"; fi
}
# Starts a companion; sets ADDRESS (and FINGERPRINT for --tls) from what it prints.
start_companion() {
    local ns=$1 host=$2 beacon=$3 name=$4
    shift 4
    local -a run=("$COMPANION" --root "$PHONE" --host "$host" --port 0 --pin "$PIN"
                  --beacon-to "$beacon" "$@")
    # Started straight from here (nsenter runs the program in its own place), so that the
    # process that cleanup stops is the companion itself.
    if [[ $ns == here ]]; then
        TMPDIR=$WORK/spool "${run[@]}" >"$WORK/$name.txt" 2>&1 &
    else
        TMPDIR=$WORK/spool nsenter -t "$ns" -n -- "${run[@]}" >"$WORK/$name.txt" 2>&1 &
    fi
    PIDS+=($!)
    for _ in $(seq 1 100); do
        [[ $(wc -l <"$WORK/$name.txt") -ge 2 ]] && break
        sleep 0.1
    done
    ADDRESS=$(sed -n '1s|^serving https\?://\([^ ]*\) pin.*|\1|p' "$WORK/$name.txt")
    FINGERPRINT=$(sed -n '2s|^certificate sha256 ||p' "$WORK/$name.txt")
    [[ -n $ADDRESS ]] || { echo "the companion $name did not start" >&2; cat "$WORK/$name.txt" >&2; exit 1; }
}

declare -A NS ADDR FP
for link in $LINKS; do
    case $link in
        loopback) server_ns=here client_ns=here host=127.0.0.1 beacon=127.0.0.1 ;;
        shaped) server_ns=$SERVER_NS client_ns=$CLIENT_NS host=127.0.10.1 beacon=127.0.10.2 ;;
        *) echo "unknown link $link" >&2; exit 2 ;;
    esac
    NS[$link]=$client_ns
    start_companion "$server_ns" "$host" "$beacon" "$link-http"
    ADDR[$link-http]=$ADDRESS
    start_companion "$server_ns" "$host" "$beacon" "$link-https" --tls
    ADDR[$link-https]=$ADDRESS
    FP[$link]=$FINGERPRINT
done

# One transfer; appends its seconds to the list named `$1`, checks the bytes.
declare -A SECONDS_OF PEAK_OF
transfer() {
    local link=$1 scheme=$2 op=$3 key="$1 $2 $3"
    local -a cli=("$CLI" wifi)
    [[ $scheme == https ]] && cli+=(--fingerprint "${FP[$link]}")
    cli+=("${ADDR[$link-$scheme]}" "$PIN")
    if [[ $op == download ]]; then
        rm -f "$LOCAL/big.bin"
        cli+=(get /sdcard/big.bin "$LOCAL")
    else
        rm -f "$PHONE/up/source.bin"
        cli+=(put "$LOCAL/source.bin" /sdcard/up)
    fi
    # Bounded: a transfer that hangs ends the run rather than sending on.
    in_ns "${NS[$link]}" /usr/bin/time -f "%e %M" -o "$WORK/time.txt" \
        timeout 600 "${cli[@]}" >"$WORK/out.txt"
    local secs kib
    read -r secs kib <"$WORK/time.txt"
    if [[ $op == download ]]; then
        cmp -s "$LOCAL/big.bin" "$PHONE/big.bin" || { echo "$key: download differs" >&2; exit 1; }
    else
        cmp -s "$LOCAL/source.bin" "$PHONE/up/source.bin" || { echo "$key: upload differs" >&2; exit 1; }
    fi
    SECONDS_OF[$key]+="$secs "
    echo "  $key: $secs s"
    (( kib > ${PEAK_OF[$key]:-0} )) && PEAK_OF[$key]=$kib
    return 0
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# In turns, so that both schemes meet the same load on a shared machine; the order of the two
# alternates from round to round.
for round in $(seq 1 "$RUNS"); do
    for link in $LINKS; do
        for op in download upload; do
            if (( round % 2 )); then order="https http"; else order="http https"; fi
            for scheme in $order; do transfer "$link" "$scheme" "$op"; done
        done
    done
    echo "round $round of $RUNS done"
done

FAILED=0
printf '%-9s %-9s %14s %14s %7s   %s\n' link transfer "https MiB/s" "http MiB/s" ratio "seconds (https | http)"
for link in $LINKS; do
    for op in download upload; do
        # Word splitting of the lists is wanted here.
        # shellcheck disable=SC2086
        tls=$(median ${SECONDS_OF[$link https $op]})
        # shellcheck disable=SC2086
        plain=$(median ${SECONDS_OF[$link http $op]})
        awk -v l="$link" -v o="$op" -v t="$tls" -v p="$plain" -v mib="$SIZE_MIB" \
            -v ts="${SECONDS_OF[$link https $op]}" -v ps="${SECONDS_OF[$link http $op]}" \
            -v tm="${PEAK_OF[$link https $op]}" 'BEGIN {
            printf "%-9s %-9s %14.1f %14.1f %7.2f   %s| %s (https peak %.0f MiB)\n",
                l, o, mib / t, mib / p, p / t, ts, ps, tm / 1024 }'
        if [[ $link == shaped ]] && awk -v t="$tls" -v p="$plain" 'BEGIN { exit !(p / t < 0.9) }'; then
            echo "  MISSED: https below 0.9x http on the shaped link"
            FAILED=1
        fi
    done
done
exit $FAILED
