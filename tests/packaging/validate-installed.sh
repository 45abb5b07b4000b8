#!/usr/bin/env bash
# Installs the build into a throw-away root as `cmake --install` does for a player, and checks
# what lands there: exactly the app's files, a desktop entry and AppStream metadata that their
# validators accept, icons of the sizes their folders name, and a manual page that renders
# without warnings and lists only options the binary takes.
set -euo pipefail
build=$1 app_id=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# Nothing of the build tree (libraries, headers, QML folders, test programs) may come along.
sizes=(16 22 24 32 48 64 128 256 512)
expected=(
  usr/bin/veltrana
  "usr/share/applications/$app_id.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/man/man1/veltrana.1.gz
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $installed == "$wanted" ]] || fail "installed files differ from the app's:
$(diff <(echo "$wanted") <(echo "$installed") || true)"
[[ -x $root/usr/bin/veltrana ]] || fail "the binary is not executable"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

# The entry starts the binary on the PATH and names the installed icon.
entry=$root/usr/share/applications/$app_id.desktop
grep -qx 'Exec=veltrana' "$entry" || fail "Exec does not start veltrana"
grep -qx "Icon=$app_id" "$entry" || fail "Icon does not name $app_id"
grep -qx 'Categories=Game;' "$entry" || fail "Categories is not Game;"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$png is not a PNG"
  [[ $(png_size "$png") == "${size}x${size}" ]] || fail "$png is $(png_size "$png"), not ${size}x${size}"
done

warnings=$(zcat "$root/usr/share/man/man1/veltrana.1.gz" | groff -man -ww -z 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "the manual page has warnings: $warnings"
# Every option the page describes is one the installed binary takes: its own and the toolkit's
# are all in --help-all.
page=$(zcat "$root/usr/share/man/man1/veltrana.1.gz" | groff -man -Tascii -rLL=300n -rHY=0 -P-cbou 2>/dev/null)
mapfile -t options < <(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$page" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
((${#options[@]} >= 3)) || fail "the manual page lists no options: ${options[*]}"
help=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/veltrana" --help-all 2>&1) || fail "veltrana --help-all failed: $help"
for option in "${options[@]}"; do
  grep -qE -- "(^|[ ,])$option([ ,=<]|$)" <<<"$help" || fail "the manual page lists $option, which veltrana --help-all does not:
$help"
done
echo "installed files: $(echo "$installed" | wc -l), all valid"
