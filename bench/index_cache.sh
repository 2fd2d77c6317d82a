#!/usr/bin/env bash
# The listing cache writing and then reading back one folder of 100,000 phone entries
# (velomere-cli index-roundtrip) against the sqlite3 command-line tool inserting the same rows,
# with the same schema, in one transaction. Target: ratio at most 1.5.
#
# usage: bench/index_cache.sh [path/to/velomere-cli]   (default: build/release/tools/cli/velomere-cli)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/release/tools/cli/velomere-cli}"
count="${COUNT:-100000}"
for tool in sqlite3 hyperfine python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli (build the release first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velomere-index-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/ref"

# The rows velomere-cli writes: file_NNNNNN.jpg in /sdcard/Bench/ of phone adb:BENCH.
python3 - "$count" >"$work/insert.sql" <<'PY'
import sys
count = int(sys.argv[1])
out = sys.stdout
out.write("CREATE TABLE IF NOT EXISTS file_index (device_serial TEXT NOT NULL, parent_path TEXT "
          "NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, is_dir INTEGER NOT NULL, size INTEGER "
          "NOT NULL, mtime INTEGER NOT NULL, indexed_at INTEGER NOT NULL, PRIMARY KEY "
          "(device_serial, path));\n")
out.write("CREATE INDEX IF NOT EXISTS idx_parent ON file_index(device_serial, parent_path);\n")
out.write("BEGIN;\n")
out.write("DELETE FROM file_index WHERE device_serial = 'adb:BENCH' AND parent_path = '/sdcard/Bench/';\n")
for i in range(count):
    name = f"file_{i:06d}.jpg"
    out.write("INSERT OR REPLACE INTO file_index (device_serial, parent_path, name, path, is_dir, "
              "size, mtime, indexed_at) VALUES ('adb:BENCH', '/sdcard/Bench/', "
              f"'{name}', '/sdcard/Bench/{name}', 0, {1000 + i}, {1700000000000 + 1000 * i}, "
              "1700000000000);\n")
out.write("COMMIT;\n")
PY

# Both produce the same rows (indexed_at aside).
"$cli" index-roundtrip "$work/ours" "$count" >"$work/ours.json"
sqlite3 "$work/ref/velomere_index.db" <"$work/insert.sql"
query="SELECT device_serial, parent_path, name, path, is_dir, size, mtime FROM file_index ORDER BY path"
if ! cmp -s <(sqlite3 "$work/ours/velomere_index.db" "$query") \
            <(sqlite3 "$work/ref/velomere_index.db" "$query"); then
    echo "the two databases hold different rows" >&2
    exit 1
fi
echo "$(cat "$work/ours.json") ; both databases hold the same $count rows"

hyperfine --warmup 2 --runs "${RUNS:-10}" --style basic --export-json "$work/times.json" \
    --prepare "rm -f $work/ours/velomere_index.db $work/ref/velomere_index.db" \
    -n velomere "$cli index-roundtrip $work/ours $count" \
    -n sqlite3 "sqlite3 $work/ref/velomere_index.db < $work/insert.sql" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name in ("velomere", "sqlite3"):
    r = results[name]
    print(f"{name:9} median {r['median']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})")
ratio = results["velomere"]["median"] / results["sqlite3"]["median"]
print(f"velomere (write + read back) / sqlite3 (insert): {ratio:.2f}  (target <= 1.5)  "
      + ("ok" if ratio <= 1.5 else "ABOVE TARGET"))
PY
