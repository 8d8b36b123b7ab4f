#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR APP_ID: "cmake --install" with a prefix
# and DESTDIR into a scratch folder, then checks what landed there: exactly
# the expected files, a menu entry and AppStream file that the validators
# accept and that point at the installed program and icon, icons of the size
# their folder names, a scalable icon that draws the same picture, and a man
# page that roff reads without a warning and that has every option of the
# program's help.
set -euo pipefail
build=$1 src=$2 id=$3
prefix=/opt/brimwall-test
stage=$(mktemp -d -t bw-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" > "$stage.log" 2>&1 ||
  { cat "$stage.log" >&2; rm -f "$stage.log"; fail "cmake --install failed"; }
rm -f "$stage.log"
top=$stage$prefix
[ -d "$top" ] || fail "nothing installed below DESTDIR + prefix ($top)"

expected=$(cat <<EOF
bin/brimwall
lib/ladspa/brimwall-limiter.so
share/applications/$id.desktop
share/doc/brimwall/changelog.gz
share/doc/brimwall/copyright
share/icons/hicolor/128x128/apps/brimwall.png
share/icons/hicolor/16x16/apps/brimwall.png
share/icons/hicolor/256x256/apps/brimwall.png
share/icons/hicolor/32x32/apps/brimwall.png
share/icons/hicolor/48x48/apps/brimwall.png
share/icons/hicolor/64x64/apps/brimwall.png
share/icons/hicolor/scalable/apps/brimwall.svg
share/man/man1/brimwall.1.gz
share/metainfo/$id.metainfo.xml
$(for status in limiting bypassed off muted problem; do
    for size in 16 22 24 32 48 64; do echo "share/icons/hicolor/${size}x${size}/apps/brimwall-$status.png"; done
  done)
EOF
)
expected=$(echo "$expected" | LC_ALL=C sort)
got=$(cd "$stage" && find . -not -type d | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "installed files differ from the expected list:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
[ -x "$top/bin/brimwall" ] || fail "bin/brimwall is not executable"
nm -D --defined-only "$top/lib/ladspa/brimwall-limiter.so" | grep -qw ladspa_descriptor ||
  fail "lib/ladspa/brimwall-limiter.so is no LADSPA plugin (no ladspa_descriptor)"

# Menu entry: valid, and its program, icon and window class are the installed ones.
desktop=$top/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
value() { grep -m1 "^$1=" "$desktop" | cut -d= -f2-; }
[ -x "$top/bin/$(value Exec | cut -d' ' -f1)" ] || fail "Exec=$(value Exec) is not the installed program"
[ -f "$top/share/icons/hicolor/scalable/apps/$(value Icon).svg" ] || fail "Icon=$(value Icon) is not the installed icon"
[ "$(value StartupWMClass)" = brimwall ] || fail "StartupWMClass=$(value StartupWMClass), the window's class is brimwall"
grep -q '^Comment\[de\]=' "$desktop" || fail "no German comment: the catalogues' translations did not reach the menu entry"
grep -q '^Keywords\[ja\]=' "$desktop" || fail "no Japanese keywords: the catalogues' translations did not reach the menu entry"

# AppStream: the file alone, and the tree (its launchable is the menu entry).
appstreamcli validate --no-net "$top/share/metainfo/$id.metainfo.xml" > "$stage/as.log" 2>&1 ||
  { cat "$stage/as.log" >&2; fail "appstreamcli validate rejects the metainfo"; }
appstreamcli validate-tree --no-net "$top" > "$stage/as.log" 2>&1 ||
  { cat "$stage/as.log" >&2; fail "appstreamcli validate-tree rejects the installed tree"; }
version=$("$top/bin/brimwall" --version | sed -E 's/^Brimwall ([^ ]+) .*/\1/')
grep -q "<release version=\"$version\"" "$top/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release for the program's version $version"
for shot in $(grep -o 'screenshot-[a-z]*\.png' "$top/share/metainfo/$id.metainfo.xml"); do
  [ -f "$src/docs/$shot" ] || echo "note: docs/$shot, named in the metainfo, is not in the tree yet"
done

# Icons (the program's and the tray's states): each PNG as large as its folder
# says; the SVG draws the same picture.
for png in "$top"/share/icons/hicolor/*x*/apps/*.png; do
  size=${png%/apps/*}; size=${size##*/}
  [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "${png#"$top"/} is $(identify -format '%wx%h' "$png")"
done
rsvg-convert -w 128 -h 128 -o "$stage/svg.png" "$top/share/icons/hicolor/scalable/apps/brimwall.svg" ||
  fail "the scalable icon does not draw"
# RMSE normalised to 0..1 (compare exits 1 when the images differ at all);
# anti-aliasing differences stay far below 0.02.
rmse=$({ compare -metric RMSE "$stage/svg.png" "$top/share/icons/hicolor/128x128/apps/brimwall.png" null: 2>&1 || true; } |
  sed -E 's/.*\(([0-9.e-]+)\).*/\1/')
awk -v e="$rmse" 'BEGIN { exit !(e < 0.02) }' || fail "the scalable icon differs from the 128 px icon (RMSE $rmse)"

# Man page: no roff warning, and every option of the help is described.
man=$top/share/man/man1/brimwall.1.gz
warnings=$(zcat "$man" | groff -man -ww -z -Tutf8 2>&1)
[ -z "$warnings" ] || fail "roff warns about the man page: $warnings"
page=$(zcat "$man" | groff -man -Tutf8 -P-cbou -rLL=200n 2>/dev/null)
for opt in $("$top/bin/brimwall" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qE -- "(^|[^a-z-])$opt([^a-z-]|$)" <<< "$page" || fail "the man page does not describe $opt"
done
echo "installed tree checked: $(echo "$expected" | wc -l) files"
