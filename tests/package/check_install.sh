#!/usr/bin/env bash
# Installs Velomere into a temporary root the way a user gets it and checks what arrived: the
# three programs and nothing of the test rig, the desktop entry and the icons, no path into the
# build tree, and velomere-cli starting from there and naming the version.
#   check_install.sh --tree BUILD_DIR VERSION    cmake --install of a configured, built tree
#   check_install.sh --deb PACKAGE.deb VERSION   the package as dpkg unpacks it, with its fields
set -euo pipefail

mode="$1" from="$2" version="$3"
cmake="${CMAKE_COMMAND:-cmake}"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

case "$mode" in
    --tree) "$cmake" --install "$from" --prefix "$root/usr" >/dev/null ;;
    --deb)
        dpkg-deb -x "$from" "$root"
        fields="$(dpkg-deb -f "$from" Package Version Architecture Depends Recommends)"
        for expected in "Package: velomere" "Version: $version" "libqt6quick6" \
            "qml6-module-qtquick-controls" "qml6-module-qtquick-dialogs" "libqcoro6core0" \
            "libzip4" "libsqlite3-0" "libssl3" "Recommends: adb"; do
            grep -qF "$expected" <<<"$fields" || fail "the package's fields lack \"$expected\""
        done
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

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; installed files:" >&2
    (cd "$root" && find . -type f | sort) >&2
    exit 1
fi
echo "installed $(cd "$root" && find . -type f | wc -l) files; velomere-cli --version: $output"
