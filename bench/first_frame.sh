#!/usr/bin/env bash
# The phone pane with a folder of 20,000 entries against one of 100: time from the listing's
# arrival to the first frame that shows it, and the longest frame while scrolling to the end.
# Runs the real window under Xvfb against the stand-in adb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps
build="${1:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMERE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target velomere-bench-first-frame velomere-standin-adb >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/phone/small" "$work/phone/big"
for i in $(seq 1 100); do : > "$work/phone/small/file-$i.jpg"; done
(cd "$work/phone/big" && seq 1 20000 | sed 's/^/IMG_2024_/; s/$/.jpg/' | xargs touch)
cat > "$work/scenario.json" <<JSON
{"devices": ["S1 device model:Bench"],
 "commands": [{"args": ["-s", "S1", "shell", "getprop", "ro.serialno"], "stdout": "S1\n"},
              {"prefix": ["-s", "S1", "shell", "pm"], "stdout": ""}],
 "storage": "$work/phone"}
JSON
export VELOMERE_ADB_SCENARIO="$work/scenario.json" LIBGL_ALWAYS_SOFTWARE=1
run() {
    xvfb-run -a -s "-screen 0 1920x1200x24" "$build/bench/velomere-bench-first-frame" \
        "$PWD/$build/tests/velomere-standin-adb" "$1" 2>/dev/null
}
for round in 1 2 3; do
    echo "small: $(run /sdcard/small/)"
    echo "big:   $(run /sdcard/big/)"
done
