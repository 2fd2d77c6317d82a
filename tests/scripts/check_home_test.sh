#!/usr/bin/env bash
# scripts/check-home against a made-up home: a run that leaves Velomere's folders alone
# passes, whatever it does elsewhere in the home; each kind of change to them fails and is
# named.
#   check_home_test.sh CHECK_HOME    the path of scripts/check-home
set -euo pipefail
check_home="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A home as a user of Velomere has it: preferences, the data folder, no cache yet.
fresh_home() {
    rm -rf "$work/home"
    mkdir -p "$work/home/.config/Velomere" "$work/home/.local/share/Velomere/Velomere/thumbnails"
    printf '[General]\nadb_path=/usr/bin/adb\n' >"$work/home/.config/Velomere/Velomere.conf"
    printf 'sqlite' >"$work/home/.local/share/Velomere/Velomere/velomere_index.db"
    printf 'png' >"$work/home/.local/share/Velomere/Velomere/thumbnails/a.png"
    ln -s thumbnails "$work/home/.local/share/Velomere/Velomere/pictures"
    mkdir -p "$work/home/.config/other"
}

# expect NAME unchanged|changed SHELL-LINE [TEXT]: snapshot, run the line in the home, check;
# a change must fail and its message must hold TEXT.
expect() {
    local name="$1" verdict="$2" change="$3" text="${4:-}" status=0 output
    fresh_home
    "$check_home" snapshot "$work/snapshot" "$work/home"
    (cd "$work/home" && eval "$change")
    output="$("$check_home" check "$work/snapshot" "$work/home" 2>&1)" || status=$?
    if [ "$verdict" = unchanged ]; then
        [ "$status" -eq 0 ] || fail "$name: the check failed (status $status): $output"
    elif [ "$status" -ne 1 ]; then
        fail "$name: the check did not fail (status $status): $output"
    elif [[ "$output" != *"$text"* ]]; then
        fail "$name: the message does not name \"$text\": $output"
    fi
}

expect "nothing done" unchanged ":"
expect "work elsewhere in the home" unchanged \
    "echo x >.config/other/file; mkdir -p Documents .local/share/other; echo y >Documents/z"
expect "the Windows build kit unpacked" unchanged \
    "mkdir -p .cache/velomere-windows-kit/sum/sysroot; echo x >.cache/velomere-windows-kit/sum/unpacked"
expect "preference rewritten" changed \
    "printf '[General]\nadb_path=/tmp/gone/adb\n' >.config/Velomere/Velomere.conf" \
    "now:    file $work/home/.config/Velomere/Velomere.conf"
expect "same size, other bytes" changed \
    "printf 'SQLite' >.local/share/Velomere/Velomere/velomere_index.db" \
    "$work/home/.local/share/Velomere/Velomere/velomere_index.db"
expect "file added" changed "echo x >.local/share/Velomere/Velomere/thumbnails/b.png" \
    "now:    file $work/home/.local/share/Velomere/Velomere/thumbnails/b.png"
expect "file removed" changed "rm .local/share/Velomere/Velomere/thumbnails/a.png" \
    "before: file $work/home/.local/share/Velomere/Velomere/thumbnails/a.png"
expect "absent folder made" changed "mkdir -p .cache/Velomere/Velomere/qmlcache" \
    "before: absent $work/home/.cache/Velomere"
expect "link turned" changed "ln -sfn /tmp .local/share/Velomere/Velomere/pictures" \
    "now:    link $work/home/.local/share/Velomere/Velomere/pictures -> /tmp"
expect "a folder of another case" changed "mkdir .config/velomere-companion" \
    "now:    dir $work/home/.config/velomere-companion"
expect "a test's QStandardPaths folder" changed "mkdir -p .qttest/config" \
    "before: absent $work/home/.qttest"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "check-home passed every case"
