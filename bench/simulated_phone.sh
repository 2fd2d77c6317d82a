# Sourced by the benchmarks that reach a phone through the real adb client: starts the simulated
# phone (velomere-phone-sim) on a free loopback port and an adb server of its own on another,
# and connects the two.
#   start_simulated_phone SIM STORAGE WORK
# sets SERIAL (127.0.0.1:PORT), SIM_PID and ANDROID_ADB_SERVER_PORT (exported, with ADB_EMU=0).
# The caller's exit trap stops both: `adb kill-server` while ANDROID_ADB_SERVER_PORT is set,
# and `kill $SIM_PID`.
start_simulated_phone() {
    local sim=$1 storage=$2 work=$3
    "$sim" --storage "$storage" --adb-port 0 --listen 127.0.0.1 >"$work/sim.txt" &
    SIM_PID=$!
    for _ in $(seq 1 100); do
        [[ -s $work/sim.txt ]] && break
        sleep 0.1
    done
    SERIAL=$(sed -n '1s/^adb //p' "$work/sim.txt")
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
}
