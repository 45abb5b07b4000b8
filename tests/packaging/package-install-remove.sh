#!/usr/bin/env bash
# The Debian package as a player meets it, without touching this machine's system: built with
# scripts/package, installed by dpkg into a throw-away root whose package database is a copy of
# this machine's (so its dependencies are checked against what is really installed), run from
# there, and purged again.
#
# The run: --help (and --version once the app has it), then, on an X server of its own and
# against the local fake GFN service, until the sign-in screen shows, traced; every file it opens
# must come from the package itself or from a package in its dependencies, and the window must
# carry the class and icon the desktop entry promises. The purge must leave no file of it behind.
# It runs in a private network namespace (as the namespace's root, which is all dpkg needs in a
# root of its own), or exits 77 (skipped) where namespaces are not allowed.
#
#   package-install-remove.sh SOURCE_DIR BUILD_DIR FAKE_SERVICE APP_ID WM_CLASS DISPLAY_NAME
set -euo pipefail
source_dir=$1 build=$2 fake=$3 app_id=$4 wm_class=$5 display_name=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../app/private-network.sh"
source "$here/../app/local-fake.sh"
source "$here/../app/private-display.sh"
source "$here/../app/qml-warnings.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/veltrana-package.XXXXXX")
fake_pid= app_pid=
cleanup() {
  for pid in $app_pid $fake_pid; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  private_display_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
now_ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }
started=$(now_ms)
mark() { echo "[$(( $(now_ms) - started )) ms] $*"; }

# --- Build.
VELTRANA_SKIP_INSTALL=1 VELTRANA_BUILD_DIR=$build "$source_dir/scripts/package" "$scratch/out" >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log"; fail "scripts/package"; }
deb=$(ls "$scratch"/out/veltrana_*.deb)
mark "built $(basename "$deb") ($(( $(stat -c %s "$deb") / 1024 )) KiB)"
dpkg-deb --info "$deb" control >"$scratch/control"
depends=$(sed -n 's/^Depends: //p' "$scratch/control")
[[ -n $depends ]] || fail "the package declares no dependencies"
grep -q '^Section: games' "$scratch/control" || fail "the package is not in the games section"

# --- Install into the throw-away root, against a copy of this machine's package database.
admin=$scratch/admin root=$scratch/root
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root"
cp /var/lib/dpkg/status "$admin/status"
for f in diversions statoverride; do [[ -f /var/lib/dpkg/$f ]] && cp "/var/lib/dpkg/$f" "$admin/"; done
cp /var/lib/dpkg/info/format "$admin/info/" 2>/dev/null || true
# The other packages' file lists let dpkg see a clash with a file another package owns.
find /var/lib/dpkg/info -maxdepth 1 -name '*.list' -exec cp -t "$admin/info" {} +
# Nothing here outlives the test, so dpkg need not wait for the disk; its log stays here too.
dpkg_root() { dpkg --admindir="$admin" --instdir="$root" --log="$scratch/dpkg.log" --no-triggers --force-unsafe-io "$@"; }
dpkg_root -i "$deb" >"$scratch/dpkg-install.log" 2>&1 || { cat "$scratch/dpkg-install.log"; fail "dpkg -i"; }
dpkg-query --admindir="$admin" -W -f='${Status}\n' veltrana | grep -qx 'install ok installed' ||
  fail "dpkg does not list veltrana as installed"
mark "installed into $root"
app=$root/usr/bin/veltrana

# --- The command line.
"$app" --help >"$scratch/help.txt" 2>&1 || { cat "$scratch/help.txt"; fail "--help"; }
grep -q -- '--help' "$scratch/help.txt" || fail "--help does not list itself"
if grep -q -- '--version' "$scratch/help.txt"; then
  "$app" --version >"$scratch/version.txt" 2>&1 || { cat "$scratch/version.txt"; fail "--version"; }
  grep -qF -- "$(dpkg-deb -f "$deb" Version)" "$scratch/version.txt" ||
    fail "--version does not say the package's version $(dpkg-deb -f "$deb" Version): $(cat "$scratch/version.txt")"
  mark "--version: $(head -1 "$scratch/version.txt")"
fi

# --- The run to the sign-in screen, with the files it opens and maps traced. The app's folders
# and the fake's configuration live in the run's own home.
stop_fake() {
  kill -TERM "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  fake_pid=
}
in_home() {
  local home=$1
  shift
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$@"
}
traced=$scratch/traced
start_local_fake "$fake" "$traced/config/brenhallow/Veltrana" "$scratch/fake.log"
# -y names the file behind each descriptor, so a mapping shows which library it loads.
in_home "$traced" timeout 90 strace -f -qq -y -e trace=open,openat,openat2,execve,mmap -o "$scratch/opened.txt" \
  "$app" --screenshot-on signIn --screenshot "$scratch/sign-in.png" >"$scratch/app.log" 2>&1 ||
  { tail -30 "$scratch/app.log"; fail "the traced run to the sign-in screen failed"; }
stop_fake
[[ -s $scratch/sign-in.png ]] || fail "the installed app did not reach the sign-in screen"
# The system's QML modules it runs on here are the packaged ones; each must load without a word.
no_qml_warnings "$(<"$scratch/app.log")"
mark "reached the sign-in screen, traced"

# Every package the installed one depends on, through the dependencies of each, as this
# machine's package database resolves them: the first installed choice of an alternative, and a
# virtual package through every installed package that provides it.
mapfile -t closure_list < <(
  dpkg-query --admindir="$admin" -W -f='${Package}\t${db:Status-Status}\t${Provides}\t${Depends}, ${Pre-Depends}\t${Essential}\n' |
  awk -F '\t' -v recommends="$(dpkg-deb -f "$deb" Recommends)" '
    function bare(name) { gsub(/\(.*\)|:any|[[:space:]]/, "", name); return name }
    $2 == "installed" {
      installed[$1] = 1; depends[$1] = $4
      if ($5 == "yes") essential[$1] = 1
      n = split($3, provided, ",")
      for (i = 1; i <= n; i++) { v = bare(provided[i]); if (v != "") providers[v] = providers[v] " " $1 }
    }
    END {
      # Every system has the essential packages, which nobody declares; the recommendations of this
      # package count too, as apt installs them with it.
      queue[1] = "veltrana"; head = 1; tail = 1
      for (p in essential) queue[++tail] = p
      depends["veltrana"] = depends["veltrana"] ", " recommends
      while (head <= tail) {
        package = queue[head++]
        if (package in seen) continue
        seen[package] = 1; print package
        n = split(depends[package], groups, ",")
        for (i = 1; i <= n; i++) {
          m = split(groups[i], choices, "|")
          for (j = 1; j <= m; j++) {
            choice = bare(choices[j])
            if (choice == "") continue
            if (choice in installed) { queue[++tail] = choice; break }
            if (choice in providers) {
              k = split(providers[choice], names, " ")
              for (l = 1; l <= k; l++) queue[++tail] = names[l]
              break
            }
          }
        }
      }
    }')
declare -A closure=()
for package in "${closure_list[@]}"; do closure[$package]=1; done
mark "dependency closure: ${#closure[@]} packages"

# Files no package owns, made on this machine by the system or by the run itself.
generated() {
  case $1 in
    /proc/* | /sys/* | /dev/* | /run/* | /tmp/* | "$scratch"/*) return 0 ;;
    # Caches and indexes that packages' triggers and the system's set-up write.
    /etc/ld.so.cache | /etc/machine-id | /etc/localtime | /etc/passwd | /etc/group | /etc/nsswitch.conf) return 0 ;;
    /etc/resolv.conf | /etc/hosts | /etc/host.conf | /etc/gai.conf) return 0 ;;
    /usr/lib/locale/locale-archive | /var/cache/fontconfig/* | /usr/share/mime/mime.cache) return 0 ;;
    /usr/lib/x86_64-linux-gnu/gio/modules/giomodule.cache | /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/*/loaders.cache) return 0 ;;
    /usr/share/glib-2.0/schemas/gschemas.compiled | /usr/lib/x86_64-linux-gnu/gconv/gconv-modules.cache) return 0 ;;
    /var/lib/dbus/machine-id | /etc/ssl/certs/*) return 0 ;;
    # Read when present, whoever installed them: fontconfig's and OpenSSL's settings and glibc's
    # locale names.
    /etc/fonts/conf.d/* | /usr/share/fontconfig/conf.avail/* | /usr/lib/ssl/openssl.cnf) return 0 ;;
    /usr/share/locale/locale.alias) return 0 ;;
  esac
  return 1
}
# The files opened or run: calls that gave a descriptor, or that another thread's call cut in
# two (their result is on a later line), of files that exist. Relative names are the run's
# folder's. Qt opens every plug-in of a kind to read its metadata before it loads the one it
# wants, so of Qt's plug-ins only those mapped to run count, as every library does.
# GStreamer's plug-in scanner, run once for a new registry, opens every plug-in this machine has to
# list what each offers; the ones the app then loads it maps itself.
scanners=$(sed -nE 's/^([0-9]+) +execve\("[^"]*\/gst-plugin-scanner".*/\1/p' "$scratch/opened.txt" | sort -u | tr '\n' ' ')
mapfile -t opened < <(
  awk -v scanners=" $scanners" 'index(scanners, " " $1 " ") == 0' "$scratch/opened.txt" | {
    sed -nE -e 's/^[0-9]+ +(open|openat|openat2|execve)\((AT_FDCWD(<[^>]*>)?, )?"([^"]+)".*(\) = [0-9]+|<unfinished \.\.\.>).*$/open \4/p' \
      -e 's/^[0-9]+ +mmap\([^,]*, [0-9]+, [A-Z_|]*PROT_EXEC[A-Z_|]*, [^,]*, [0-9]+<([^>]+)>.*$/map \1/p'
  } | sort -u | while read -r how path; do
    [[ $path == /* ]] || path=$PWD/$path
    [[ $how == open && $path == */qt6/plugins/* ]] && continue
    [[ -f $path ]] && printf '%s\n' "$path"
  done | sort -u)
((${#opened[@]} > 50)) || fail "the trace holds only ${#opened[@]} files: was the app traced?"
from_package=0 others=()
for path in "${opened[@]}"; do
  if [[ $path == "$root"/* ]]; then
    from_package=$((from_package + 1))
  elif ! generated "$path"; then
    others+=("$path")
  fi
done
# The files of every package in the closure, from their lists in the package database, against
# each opened file by the name it was opened by and by its real one. Debian 12 keeps /lib's and
# /bin's files under /usr and a list may name a file by either, so both count.
lists=()
for package in "${closure_list[@]}"; do
  for list in "$admin/info/$package.list" "$admin/info/$package":*.list; do
    [[ -f $list ]] && lists+=("$list")
  done
done
mapfile -t undeclared < <(
  paste <(printf '%s\n' "${others[@]}") <(realpath -m -- "${others[@]}") |
  awk -F '\t' '
    function other(name) {
      if (name ~ /^\/usr\/(lib|lib64|bin|sbin)\//) return substr(name, 5)
      if (name ~ /^\/(lib|lib64|bin|sbin)\//) return "/usr" name
      return name
    }
    FILENAME != "-" { owned[$0] = 1; next }
    !(($1 in owned) || (other($1) in owned) || ($2 in owned) || (other($2) in owned)) { print $1 }
  ' "${lists[@]}" -)
if ((${#undeclared[@]} > 0)); then
  owners=$(dpkg-query --admindir="$admin" -S "${undeclared[@]}" 2>&1 || true)
  fail "the app opened files that no package it depends on brings:
$(printf '  %s\n' "${undeclared[@]}")
their owners, if any:
$owners"
fi
mark "opened ${#opened[@]} files: $from_package of the package, ${#others[@]} of its dependencies"

# --- The window: the class the desktop entry matches and the icon it shows.
start_local_fake "$fake" "$scratch/window/config/brenhallow/Veltrana" "$scratch/fake.log"
in_home "$scratch/window" "$app" >"$scratch/window.log" 2>&1 &
app_pid=$!
window=
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/window.log"; fail "the app ended before its window showed"; }
  # Bounded: a server that stops answering must fail the test, not hold it.
  # The toolkit's own client leader window carries the display name too, but no class: the
  # app's window is the titled one that has a class.
  window=
  for candidate in $(timeout 5 xwininfo -root -tree 2>/dev/null | awk -v title="\"$display_name\": (" 'index($0, title) { print $1 }'); do
    if timeout 5 xprop -id "$candidate" WM_CLASS 2>/dev/null | grep -q '"'; then
      window=$candidate
      break
    fi
  done
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "no window titled $display_name within 30 s"
class=$(timeout 5 xprop -id "$window" WM_CLASS) || fail "the X server did not answer for the window's class"
[[ $class == *"\"$wm_class\""* ]] || fail "the window's class is $class, the desktop entry's StartupWMClass $wm_class"
icon=$(timeout 5 xprop -id "$window" -notype 32c _NET_WM_ICON | head -c 200) || true
[[ $icon == "_NET_WM_ICON = "[0-9]* ]] || fail "the window has no icon: $icon"
kill -TERM "$app_pid" && wait "$app_pid" 2>/dev/null || true
app_pid=
stop_fake
mark "window $window: $class, with an icon"

# --- Purge: nothing of the package may stay in the root or the database.
dpkg_root --purge veltrana >"$scratch/dpkg-purge.log" 2>&1 || { cat "$scratch/dpkg-purge.log"; fail "dpkg --purge"; }
left=$(find "$root" -mindepth 1 \( -type f -o -type l \) -print)
[[ -z $left ]] || fail "the purge left files behind:
$left"
left=$(find "$root" -mindepth 1 -type d -empty -print)
[[ -z $left ]] || fail "the purge left folders behind:
$left"
! ls "$admin/info" | grep -q '^veltrana\.' || fail "the database keeps veltrana's records: $(ls "$admin/info" | grep '^veltrana\.')"
! dpkg-query --admindir="$admin" -W veltrana >/dev/null 2>&1 ||
  [[ $(dpkg-query --admindir="$admin" -W -f='${Status}' veltrana) == "unknown ok not-installed" ]] ||
  fail "the database still lists veltrana: $(dpkg-query --admindir="$admin" -W -f='${Status}' veltrana)"
mark "purged, nothing left"
