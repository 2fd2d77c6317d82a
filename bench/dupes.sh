#!/usr/bin/env bash
# Duplicate finder against jdupes and fdupes on the same tree with a warm cache: 20,000 files of
# about 2 GiB (see make_dupes_tree.py). Checks that all three report the same groups, then times
# them side by side and prints the ratios. Targets: at most 1.0x jdupes, at most 0.5x fdupes.
#
# usage: bench/dupes.sh [path/to/velomere-cli]   (default: build/release/tools/cli/velomere-cli)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/release/tools/cli/velomere-cli}"
for tool in jdupes fdupes hyperfine python3; do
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
fdupes -q -r "$tree" | normalise >"$work/fdupes.txt"
cmp -s "$work/ours.txt" "$work/jdupes.txt" || { echo "groups differ from jdupes" >&2; exit 1; }
cmp -s "$work/ours.txt" "$work/fdupes.txt" || { echo "groups differ from fdupes" >&2; exit 1; }
echo "same $(wc -l <"$work/ours.txt") groups from all three"

hyperfine --warmup 2 --runs "${RUNS:-10}" --style basic --export-json "$work/times.json" \
    -n velomere "$cli dupes $tree" \
    -n jdupes "jdupes -q -r $tree" \
    -n fdupes "fdupes -q -r $tree" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = results["velomere"]["median"]
for name in ("velomere", "jdupes", "fdupes"):
    r = results[name]
    print(f"{name:9} median {r['median']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})")
for name, target in (("jdupes", 1.0), ("fdupes", 0.5)):
    ratio = ours / results[name]["median"]
    verdict = "ok" if ratio <= target else "ABOVE TARGET"
    print(f"velomere / {name}: {ratio:.2f}  (target <= {target})  {verdict}")
PY
