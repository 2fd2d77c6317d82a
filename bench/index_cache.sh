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
for tool in sqlite3 python3; do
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

# Runs alternate between the two, each on a fresh database file.
python3 - "$cli" "$work" "$count" "${RUNS:-10}" <<'PY'
import os, statistics, subprocess, sys, time
cli, work, count, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ours_db = os.path.join(work, "ours", "velomere_index.db")
ref_db = os.path.join(work, "ref", "velomere_index.db")
times = {"velomere": [], "sqlite3": []}
for round in range(runs + 1):  # the first round warms up
    for name in times:
        for db in (ours_db, ref_db):
            if os.path.exists(db):
                os.remove(db)
        start = time.perf_counter()
        if name == "velomere":
            subprocess.run([cli, "index-roundtrip", os.path.dirname(ours_db), count],
                           stdout=subprocess.DEVNULL, check=True)
        else:
            with open(os.path.join(work, "insert.sql")) as sql:
                subprocess.run(["sqlite3", ref_db], stdin=sql, check=True)
        if round:
            times[name].append(time.perf_counter() - start)
for name, values in times.items():
    print(f"{name:9} median {statistics.median(values):.3f} s  "
          f"(min {min(values):.3f}, max {max(values):.3f}, {runs} runs)")
ratio = statistics.median(times["velomere"]) / statistics.median(times["sqlite3"])
print(f"velomere (write + read back) / sqlite3 (insert): {ratio:.2f}  (target <= 1.5)  "
      + ("ok" if ratio <= 1.5 else "ABOVE TARGET"))
PY
