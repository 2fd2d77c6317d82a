#!/usr/bin/env bash
# Installs Velomere into a temporary root the way a user gets it and checks what arrived: the
# three programs and nothing of the test rig, the desktop entry and the icons, no path into the
# build tree, velomere-cli starting from there and naming the version, and the window starting
# from there (offscreen) and staying open with no QML error. Every QML module the window loads
# must come from a package that the .deb depends on (or, for an install tree, that scripts/deps
# installs); for the .deb, every library a program links must come from a package it depends
# on, and the QML modules it depends on must be those scripts/deps installs.
#   check_install.sh --tree BUILD_DIR VERSION    cmake --install of a configured, built tree
#   check_install.sh --deb PACKAGE.deb VERSION   the package as dpkg unpacks it, with its fields
set -euo pipefail

mode="$1" from="$2" version="$3"
cmake="${CMAKE_COMMAND:-cmake}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
root="$(mktemp -d)"
work="$(mktemp -d)"
window=""
cleanup() {
    [ -z "$window" ] || kill "$window" 2>/dev/null || true
    rm -rf "$root" "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The Debian package that holds a file, without its architecture; empty when none does.
owner() {
    dpkg-query -S "$1" 2>/dev/null | sed -n '1s/^\([^:,]*\).*/\1/p' || true
}
have_dpkg=false
command -v dpkg-query >/dev/null && have_dpkg=true

case "$mode" in
    --tree)
        "$cmake" --install "$from" --prefix "$root/usr" >/dev/null
        # What a QML module the window loads may come from: what scripts/deps installs.
        allowed="$("$source_dir/scripts/deps" --qml-modules)"
        allowed_from="scripts/deps"
        ;;
    --deb)
        dpkg-deb -x "$from" "$root"
        fields="$(dpkg-deb -f "$from" Package Version Architecture Depends Recommends)"
        for expected in "Package: velomere" "Version: $version" "Recommends: adb"; do
            grep -qF "$expected" <<<"$fields" || fail "the package's fields lack \"$expected\""
        done
        # The names in Depends, one a line: "libqt6core6 (>= 6.4.2), libzip4" gives two.
        allowed="$(dpkg-deb -f "$from" Depends | tr ',' '\n' | sed 's/^ *//; s/[ |(].*//')"
        allowed_from="the package's Depends"
        # The QML modules the .deb depends on are those scripts/deps installs for a developer.
        "$(dirname "$0")/check_qml_modules.sh" --deb "$from" >/dev/null ||
            fail "the package's QML modules are not those of scripts/deps (above)"
        ;;
    *)
        echo "usage: check_install.sh --tree BUILD_DIR VERSION | --deb PACKAGE.deb VERSION" >&2
        exit 2
        ;;
esac
prefix="$root/usr"

for program in velomere velomere-cli velomere-companion; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
# The test tools, the simulated phone and the screenshot tool are for developers only.
unwanted="$(find "$root" \( -name 'velomere-phone-sim*' -o -name 'velomere-screenshot*' \
    -o -name 'velomere-standin-adb*' -o -name 'velomere-bench*' -o -name 'test_*' \) -print)"
[ -z "$unwanted" ] || fail "developer tools were installed: $unwanted"

desktop="$prefix/share/applications/velomere.desktop"
if [ -f "$desktop" ]; then
    grep -qx "Exec=velomere" "$desktop" || fail "the desktop entry does not start velomere"
    grep -qx "Icon=velomere" "$desktop" || fail "the desktop entry does not name the icon"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
    fi
else
    fail "share/applications/velomere.desktop is not installed"
fi
icons="$prefix/share/icons/hicolor"
[ -f "$icons/scalable/apps/velomere.svg" ] || fail "the scalable icon is not installed"
for size in 16 24 32 48 64 128 256 512; do
    png="$icons/${size}x${size}/apps/velomere.png"
    if [ -f "$png" ]; then
        # A PNG's width and height are the big-endian words at bytes 16 and 20.
        dimensions="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
        [ "$dimensions" = "${size}x${size}" ] || fail "$png is $dimensions"
    else
        fail "the ${size}x${size} icon is not installed"
    fi
done

# An installed program must find everything it loads without the build tree: no library search
# path may name a folder of this machine.
if command -v readelf >/dev/null; then
    for program in "$prefix"/bin/*; do
        paths="$(readelf -d "$program" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')"
        [[ ":$paths" != *:/* ]] || fail "$(basename "$program") searches libraries in $paths"
    done
fi

# With a home and a profile of its own, so that it cannot touch the user's preferences or data.
output="$(env -u LD_LIBRARY_PATH HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
    VELOMERE_PROFILE="$root/profile" "$prefix/bin/velomere-cli" --version)" ||
    fail "velomere-cli --version failed"
[ "$output" = "velomere-cli $version" ] ||
    fail "velomere-cli --version printed \"$output\", not \"velomere-cli $version\""

# Every library a program links by name comes from a package the .deb depends on.
if [ "$mode" = --deb ] && $have_dpkg && command -v readelf >/dev/null; then
    for program in "$prefix"/bin/*; do
        libraries="$(ldd "$program")"
        for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            # "libzip.so.4 => /lib/x86_64-linux-gnu/libzip.so.4 (0x...)", or for the loader
            # "/lib64/ld-linux-x86-64.so.2 (0x...)".
            path="$(sed -n -e "s|^[[:space:]]*$needed => \([^ ]*\) .*|\1|p" \
                -e "s|^[[:space:]]*\(/[^ ]*/$needed\) .*|\1|p" <<<"$libraries")"
            if [ -z "$path" ]; then
                fail "$(basename "$program") links $needed, which is not found"
                continue
            fi
            package="$(owner "$path")"
            [ -n "$package" ] || package="$(owner "$(realpath "$path")")"
            if [ -z "$package" ]; then
                fail "$(basename "$program") links $needed ($path), which no package holds"
            elif ! grep -qx "$package" <<<"$allowed"; then
                fail "$(basename "$program") links $needed of $package, which the package does not depend on"
            fi
        done
    done
fi

# The window: started offscreen from the installed files, with a home and XDG folders of its
# own (nothing of the user's settings read or written) and nothing of a build tree on its
# search paths. It must draw a first frame, which it does once its QML has loaded, and then stay
# open a few seconds more (a load that fails ends it at once with code 1); then it is stopped.
# Each frame is logged ("Frame rendered ..."), and each QML module it loads ("... loaded
# \"/usr/lib/.../qmldir\"").
home="$work/home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home/runtime"
log="$work/window.log"
(cd "$home" && exec env -u LD_LIBRARY_PATH -u QML_IMPORT_PATH -u QML2_IMPORT_PATH \
    -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM_PLUGIN_PATH -u QT_QUICK_CONTROLS_STYLE \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen QML_IMPORT_TRACE=1 \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true" \
    "$prefix/bin/velomere" >"$log" 2>&1) &
window=$!
# A loaded machine may take long to start it; the bound only ends a start that hangs.
for ((tenths = 0; tenths < 1800; tenths++)); do
    grep -q "Frame rendered" "$log" && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$window" 2>/dev/null; then
    grep -q "Frame rendered" "$log" || fail "the window drew no frame in 180 s"
    sleep 4
fi
if kill -0 "$window" 2>/dev/null; then
    kill "$window"
    wait "$window" 2>/dev/null || true
    window=""
else
    code=0
    wait "$window" || code=$?
    window=""
    fail "velomere ended by itself (exit code $code) instead of staying open"
fi
errors="$(grep -v '^qt\.\(qml\.import\|scenegraph\)' "$log" |
    grep -E 'failed to load component|is not installed|QQmlApplicationEngine failed|qrc:/|file:/|Error' || true)"
[ -z "$errors" ] || fail "the window reported errors:"$'\n'"$errors"
if $have_dpkg; then
    for qmldir in $(sed -n 's|.* loaded "\(/[^"]*/qmldir\)"$|\1|p' "$log" | sort -u); do
        package="$(owner "$qmldir")"
        if [ -z "$package" ]; then
            fail "the window loaded $qmldir, which no package holds"
        elif ! grep -qx "$package" <<<"$allowed"; then
            fail "the window loaded $qmldir of $package, which $allowed_from does not name"
        fi
    done
fi
modules="$(sed -n 's|.* loaded "\(/[^"]*/qmldir\)"$|\1|p' "$log" | sort -u | wc -l)"
frames="$(grep -c "Frame rendered" "$log" || true)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; installed files:" >&2
    (cd "$root" && find . -type f | sort) >&2
    exit 1
fi
echo "installed $(cd "$root" && find . -type f | wc -l) files; velomere-cli --version: $output;" \
    "the window stayed open ($frames frames, $modules QML modules of the system loaded)"
