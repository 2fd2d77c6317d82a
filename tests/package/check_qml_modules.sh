#!/usr/bin/env bash
# The QML module packages scripts/deps installs are those the build finds the window importing:
# none missing, none left over after the QML stopped importing it.
#   check_qml_modules.sh --scan CMAKE QMLIMPORTSCANNER QT_QML_DIR
#       as cmake/QmlDebianPackages.cmake finds them now (what a .deb packed now depends on)
#   check_qml_modules.sh --deb PACKAGE.deb
#       the qml6-module-* packages of the .deb's Depends
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
case "$1" in
    --scan)
        found="$("$2" -DSCANNER="$3" -DQML_DIR="$4" -DSOURCE_DIR="$source_dir" \
            -P "$source_dir/cmake/QmlDebianPackages.cmake" | sort -u)"
        source="the window imports"
        not_source="the window does not import"
        ;;
    --deb)
        # "qml6-module-qtqml (>= 6.4.2), libzip4 (>= 1.0)": the names, one a line.
        found="$(dpkg-deb -f "$2" Depends | tr ',' '\n' | sed 's/^ *//; s/[ |(].*//' |
            grep '^qml6-module-' | sort -u)"
        source="the package depends on"
        not_source="the package does not depend on"
        ;;
    *)
        echo "usage: check_qml_modules.sh --scan CMAKE QMLIMPORTSCANNER QT_QML_DIR | --deb PACKAGE.deb" >&2
        exit 2
        ;;
esac
listed="$("$source_dir/scripts/deps" --qml-modules | sort -u)"
failures=0
while read -r line; do
    case "$line" in
        "< "*) echo "FAIL: $source ${line#< }, which scripts/deps does not install" >&2 ;;
        "> "*) echo "FAIL: scripts/deps installs ${line#> }, which $not_source" >&2 ;;
        *) continue ;;
    esac
    failures=$((failures + 1))
done < <(diff <(echo "$found") <(echo "$listed") || true)
[ "$failures" -eq 0 ] || exit 1
echo "scripts/deps installs the $(wc -l <<<"$found") QML module packages $source:" $found
