#!/usr/bin/env bash
# Duplicate finder against jdupes and fdupes on the same tree with a warm cache: 20,000 files of
# about 2 GiB (see make_dupes_tree.py). Checks that all three report the same groups, then times
# them side by side and prints the ratios. Empty files count for none of them (fdupes -n).
# The runs alternate between the tools, so that a change in the machine's load hits all three.
# Targets: at most 0.75x jdupes, at most 0.5x fdupes.
#
# usage: bench/dupes.sh [path/to/velomere-cli]   (default: build/bench/tools/cli/velomere-cli,
#        the release build the other benchmarks make; RUNS=N rounds, default 10)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/bench/tools/cli/velomere-cli}"
for tool in jdupes fdupes python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli (build the release first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velomere-dupes-XXXXXX")"
trap 'rm -rf "$work"' EXIT
need_kib=$((3 * 1024 * 1024))
free_kib="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "need 3 GiB free in $(dirname "$work"), have $((free_kib / 1024)) MiB" >&2
    exit 1
fi

tree="$work/tree"
echo "writing the tree ..."
python3 "$here/make_dupes_tree.py" "$tree" >/dev/null
echo "$(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)"

# The same groups from all three: each group as its sorted paths, the groups sorted.
"$cli" dupes "$tree" | python3 -c '
import json, sys
groups = json.load(sys.stdin)
for g in sorted(sorted(f["path"] for f in g) for g in groups):
    print("\t".join(g))' >"$work/ours.txt"
normalise() {
    python3 -c '
import sys
groups, current = [], []
for line in sys.stdin.read().splitlines():
    if line.strip():
        current.append(line)
    elif current:
        groups.append(sorted(current)); current = []
if current:
    groups.append(sorted(current))
for g in sorted(groups):
    print("\t".join(g))'
}
jdupes -q -r "$tree" | normalise >"$work/jdupes.txt"
fdupes -q -r -n "$tree" | normalise >"$work/fdupes.txt"
cmp -s "$work/ours.txt" "$work/jdupes.txt" || { echo "groups differ from jdupes" >&2; exit 1; }
cmp -s "$work/ours.txt" "$work/fdupes.txt" || { echo "groups differ from fdupes" >&2; exit 1; }
echo "same $(wc -l <"$work/ours.txt") groups from all three"

python3 - "$cli" "$tree" "${RUNS:-10}" <<'PY'
import statistics, subprocess, sys, time
cli, tree, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = {
    "velomere": [cli, "dupes", tree],
    "jdupes": ["jdupes", "-q", "-r", tree],
    "fdupes": ["fdupes", "-q", "-r", "-n", tree],
}
times = {name: [] for name in commands}
for round in range(runs + 1):  # the first round warms up
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        if round:
            times[name].append(time.perf_counter() - start)
for name, values in times.items():
    print(f"{name:9} median {statistics.median(values):.3f} s  "
          f"(min {min(values):.3f}, max {max(values):.3f}, {runs} runs)")
ours = statistics.median(times["velomere"])
for name, target in (("jdupes", 0.75), ("fdupes", 0.5)):
    ratio = ours / statistics.median(times[name])
    verdict = "ok" if ratio <= target else "ABOVE TARGET"
    print(f"velomere / {name}: {ratio:.2f}  (target <= {target})  {verdict}")
PY
