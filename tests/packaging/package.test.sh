#!/usr/bin/env bash
# The Debian packages as a user gets them: cpack makes them from this build
# folder, apt-get installs them on this machine, the desktop finds the entry,
# the icons and the metainfo where it looks, the entry starts the installed
# program and its window shows the page, and removing the packages leaves
# nothing behind. Also checks `cmake --install` into a scratch prefix.
#
# Usage, under xvfb-run -a:  package.test.sh BUILD_DIR
# Installing on the machine needs root: the test runs apt-get as root, or
# through `sudo -n` (as scripts/setup does) and fails when neither works.
# With QUORVI_PACKAGING_SCRATCH_ONLY=1 every check that does not install
# still runs (on the packages unpacked into a scratch root) and the test
# then reports itself skipped (status 77).
set -Eeuo pipefail

build_dir="$(cd "${1:?usage: package.test.sh BUILD_DIR}" && pwd)"
cpack="${CPACK_COMMAND:-cpack}"
cmake="${CMAKE_COMMAND:-cmake}"
version="${QUORVI_VERSION:?QUORVI_VERSION must name the project version}"
app_id=com.plumtic.note
packages=(quorvi quorvi-notesvc)

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvi-packaging.XXXXXX")"
app_pid=""
installed=no

cleanup() {
  local status=$?
  set +e
  if [ -n "$app_pid" ] && alive "$app_pid"; then
    kill "$app_pid"
    for _ in $(seq 50); do alive "$app_pid" || break; sleep 0.1; done
    alive "$app_pid" && kill -9 "$app_pid"
  fi
  if [ "$installed" = yes ]; then
    echo "cleanup: purging ${packages[*]}" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq \
      -o DPkg::Lock::Timeout=300 "${packages[@]}" >/dev/null 2>&1 ||
      as_root dpkg --purge "${packages[@]}" >/dev/null 2>&1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with status $?" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

step() {
  echo "== $*"
}

# ---------------------------------------------------------------------------
step "cmake --install puts every file in its place under the prefix"

"$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
expected_prefix="bin/notesvc
bin/quorvi
share/applications/$app_id.desktop
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/256x256/apps/$app_id.png
share/icons/hicolor/32x32/apps/$app_id.png
share/icons/hicolor/scalable/apps/$app_id.svg
share/metainfo/$app_id.metainfo.xml"
actual_prefix="$(cd "$work/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
[ "$actual_prefix" = "$expected_prefix" ] ||
  fail "cmake --install files differ from the expected set:
$(diff <(echo "$expected_prefix") <(echo "$actual_prefix"))"

# The component of the desktop application alone leaves the service out.
"$cmake" --install "$build_dir" --prefix "$work/prefix-app" --component quorvi >/dev/null
[ -x "$work/prefix-app/bin/quorvi" ] || fail "component quorvi lacks bin/quorvi"
[ ! -e "$work/prefix-app/bin/notesvc" ] || fail "component quorvi also installs notesvc"

# ---------------------------------------------------------------------------
step "cpack -G DEB makes one package per component"

"$cpack" -G DEB -B "$work/out" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
arch="$(dpkg --print-architecture)"
app_deb="$work/out/quorvi_${version}-1_${arch}.deb"
svc_deb="$work/out/quorvi-notesvc_${version}-1_${arch}.deb"
for deb in "$app_deb" "$svc_deb"; do
  [ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$work/out" && ls -- *.deb 2>/dev/null | tr '\n' ' ')"
done
[ "$(cd "$work/out" && ls -- *.deb | wc -l)" -eq 2 ] ||
  fail "cpack made more packages than quorvi and quorvi-notesvc: $(cd "$work/out" && ls -- *.deb | tr '\n' ' ')"

field() { dpkg-deb -f "$1" "$2"; }

# Control fields of one package: name, version, architecture, and
# dependencies computed from the executable (each library's runtime
# package, never a -dev one).
check_control() {
  local deb="$1" name="$2"
  shift 2
  [ "$(field "$deb" Package)" = "$name" ] || fail "$name: Package is '$(field "$deb" Package)'"
  [ "$(field "$deb" Version)" = "$version-1" ] || fail "$name: Version is '$(field "$deb" Version)'"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$name: no Maintainer"
  [ -n "$(field "$deb" Description)" ] || fail "$name: no Description"
  local depends
  depends="$(field "$deb" Depends)"
  echo "$name Depends: $depends"
  local wanted
  for wanted in "$@"; do
    grep -Eq "(^|, )$wanted( |,|$)" <<<"$depends" || fail "$name: Depends lacks $wanted"
  done
  if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then fail "$name: depends on a -dev package"; fi
}
# The toolkit the build was made with (QUORVI_GTK) decides the libraries.
case "${QUORVI_GTK:-3}" in
  4) toolkit_packages=(libgtk-4-1 libwebkitgtk-6.0-4) ;;
  *) toolkit_packages=(libgtk-3-0 libwebkit2gtk-4.1-0) ;;
esac
check_control "$app_deb" quorvi libc6 "${toolkit_packages[@]}" libcurl4 libbrotli1 ca-certificates
check_control "$svc_deb" quorvi-notesvc libc6 libsqlite3-0 libssl3 libqrencode4 libargon2-1

# File lists: exactly these files, owned by root, with the usual modes.
check_contents() {
  local deb="$1" name="$2" expected="$3" listing files
  listing="$(dpkg-deb -c "$deb")"
  files="$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | LC_ALL=C sort)"
  [ "$files" = "$expected" ] ||
    fail "$name: files differ from the expected set:
$(diff <(echo "$expected") <(echo "$files"))"
  if awk '$2 != "root/root"' <<<"$listing" | grep -q .; then
    fail "$name: entries not owned by root:
$(awk '$2 != "root/root"' <<<"$listing")"
  fi
  local bad
  bad="$(awk '($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
              ($1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x") ||
              ($1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--")' <<<"$listing")"
  [ -z "$bad" ] || fail "$name: unexpected modes:
$bad"
}
check_contents "$app_deb" quorvi "./usr/bin/quorvi
./usr/share/applications/$app_id.desktop
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/32x32/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/metainfo/$app_id.metainfo.xml"
check_contents "$svc_deb" quorvi-notesvc "./usr/bin/notesvc"

# ---------------------------------------------------------------------------
# The installed files as the desktop reads them, under ROOT (/ or a scratch
# root): the entry, its icon in every size, the metainfo.
check_desktop_files() {
  local root="$1"
  local entry="$root/usr/share/applications/$app_id.desktop"
  local metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"

  desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects $metainfo"

  # Keys of the [Desktop Entry] group.
  key() { sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$entry"; }
  [ "$(key Type)" = Application ] || fail "desktop entry: Type is '$(key Type)'"
  [ "$(key Name)" = Quorvi ] || fail "desktop entry: Name is '$(key Name)'"
  [ "$(key Icon)" = "$app_id" ] || fail "desktop entry: Icon is '$(key Icon)'"
  [ "$(key StartupWMClass)" = "$app_id" ] || fail "desktop entry: StartupWMClass is '$(key StartupWMClass)'"
  tr ';' '\n' <<<"$(key Categories)" | grep -qx Utility || fail "desktop entry: Categories lack Utility"
  local program
  program="$(key Exec | awk '{ print $1 }')"
  [ "$program" = quorvi ] || fail "desktop entry: Exec runs '$program'"
  [ -x "$root/usr/bin/$program" ] || fail "desktop entry: $program is not in /usr/bin"

  # Each theme size holds an image of that size.
  local size png
  for size in 32x32 128x128 256x256; do
    png="$root/usr/share/icons/hicolor/$size/apps/$app_id.png"
    [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "$png is not $size"
  done
  # The scalable icon is SVG XML whose root element is <svg> with the drawing's
  # view box, and librsvg (what GTK uses) draws it at the size asked for.
  # Checked directly: what ImageMagick reports for an SVG depends on which
  # delegates happen to be installed.
  local svg="$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  local svg_root
  svg_root="$(perl -0777 -ne 's/<\?xml.*?\?>//s; s/<!--.*?-->//gs; s/^\s+//; print /^(<[^>]*>)/' "$svg")"
  [[ "$svg_root" == "<svg "* ]] || fail "$svg: the root element is not <svg> ('${svg_root:0:40}')"
  [[ "$svg_root" == *'xmlns="http://www.w3.org/2000/svg"'* ]] || fail "$svg: <svg> lacks the SVG namespace"
  [[ "$svg_root" == *'viewBox="0 0 64 64"'* ]] || fail "$svg: the view box is not 0 0 64 64"
  rsvg-convert -w 192 -h 192 -o "$work/scalable.png" "$svg" || fail "rsvg-convert cannot draw $svg"
  [ "$(identify -format '%m %wx%h' "$work/scalable.png")" = "PNG 192x192" ] ||
    fail "$svg does not render at 192x192"

  # The metainfo names the entry and the release being packaged.
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo: id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo: launchable is not $app_id.desktop"
  local latest
  latest="$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/')"
  [ "$latest" = "$version" ] || fail "metainfo: the newest release is '$latest', the package is $version"

  # No debugging information in the shipped executables.
  local exe
  for exe in "$root/usr/bin/quorvi" "$root/usr/bin/notesvc"; do
    if readelf -S "$exe" | grep -q '\.debug_info'; then fail "$exe is not stripped"; fi
  done
}

# Whether process PID still runs (an unreaped child of ours counts as ended).
alive() {
  [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

# Starts Quorvi with COMMAND..., waits for its 420 x 720 window titled
# "Quorvi", checks the window class the desktop entry names and that the
# page shows, then quits it with Ctrl+Q.
check_window() {
  local home="$work/home"
  mkdir -p "$home"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"

  xdpyinfo >/dev/null 2>&1 || fail "cannot open the X display '${DISPLAY:-}' (run under xvfb-run -a)"
  "$@" >"$work/app.log" 2>&1 &
  local launcher=$! launcher_status="" relaunched=""

  # The window counts once it is mapped at 420 x 720 and says whose it is;
  # short-lived helper windows come and go while GTK starts.
  local window="" id state pid
  for _ in $(seq 600); do
    for id in $(xdotool search --name '^Quorvi$' 2>/dev/null || true); do
      state="$(xwininfo -id "$id" 2>/dev/null |
        awk '/Width:/ { w = $2 } /Height:/ { h = $2 } /Map State:/ { m = $3 } END { print w "x" h " " m }')"
      pid="$(xdotool getwindowpid "$id" 2>/dev/null)" || continue
      if [ "$state" = "420x720 IsViewable" ]; then window="$id"; app_pid="$pid"; break 2; fi
    done
    # A launcher that failed, or a program that ended, opens no window.
    if [ -z "$launcher_status" ] && ! alive "$launcher"; then
      launcher_status=0
      wait "$launcher" || launcher_status=$?
      # A display that refused one connection while it still answers
      # xdpyinfo is the X server's hiccup, not the package's: try once more.
      if [ "$launcher_status" -ne 0 ] && [ -z "${relaunched:-}" ] &&
        grep -q "cannot open display" "$work/app.log" && xdpyinfo >/dev/null 2>&1; then
        relaunched=1 launcher_status=""
        sleep 1
        "$@" >"$work/app.log" 2>&1 &
        launcher=$!
        continue
      fi
      if [ "$launcher_status" -ne 0 ] || [ "$1" != gtk-launch ]; then
        cat "$work/app.log" >&2
        fail "$1 ended with status $launcher_status before a window appeared"
      fi
    fi
    sleep 0.1
  done
  [ -n "$window" ] || { cat "$work/app.log" >&2; fail "no 420x720 window named Quorvi appeared"; }
  echo "window $window, process $app_pid: $(readlink "/proc/$app_pid/exe")"
  [ "$(readlink "/proc/$app_pid/exe")" = "$expected_exe" ] ||
    fail "the window belongs to $(readlink "/proc/$app_pid/exe"), not $expected_exe"

  # The desktop matches the window to its entry through the class.
  local class
  class="$(xprop -id "$window" WM_CLASS)"
  grep -q "\"$app_id\"" <<<"$class" || fail "window class is $class, the entry names $app_id"

  # The main area's background (#e7ebf0) shows once the page has rendered.
  local colour=""
  for _ in $(seq 300); do
    colour="$(convert "x:$window" -crop 1x1+210+300 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1 | tr 'A-F' 'a-f')" || true
    [ "$colour" = "#e7ebf0" ] && break
    sleep 0.1
  done
  [ "$colour" = "#e7ebf0" ] || { cat "$work/app.log" >&2; fail "the page never showed (pixel $colour)"; }

  xdotool windowfocus --sync "$window"
  xdotool key ctrl+q
  for _ in $(seq 600); do alive "$app_pid" || break; sleep 0.1; done
  if alive "$app_pid"; then
    cat "$work/app.log" >&2
    fail "Quorvi did not quit on Ctrl+Q (focus on $(xdotool getwindowfocus), window $window)"
  fi
  if [ -z "$launcher_status" ]; then
    launcher_status=0
    wait "$launcher" || launcher_status=$?
  fi
  [ "$launcher_status" -eq 0 ] || { cat "$work/app.log" >&2; fail "$1 ended with status $launcher_status"; }
  app_pid=""
}

# ---------------------------------------------------------------------------
if [ "${QUORVI_PACKAGING_SCRATCH_ONLY:-0}" = 1 ]; then
  step "checking the packages unpacked into a scratch root"
  dpkg-deb -x "$app_deb" "$work/root"
  dpkg-deb -x "$svc_deb" "$work/root"
  check_desktop_files "$work/root"
  expected_exe="$work/root/usr/bin/quorvi"
  check_window "$expected_exe"
  echo "SKIPPED: installing on the machine (QUORVI_PACKAGING_SCRATCH_ONLY=1)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  fail "installing the packages needs root or password-less sudo (or set QUORVI_PACKAGING_SCRATCH_ONLY=1)"
fi

step "apt-get installs both packages with their dependencies"
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    fail "$package is already installed on this machine; remove it first (apt-get remove --purge ${packages[*]})"
  fi
done
installed=yes
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$app_deb" "$svc_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$package")" = "ii $version-1" ] ||
    fail "$package is not installed at $version-1"
done
[ "$(command -v quorvi)" = /usr/bin/quorvi ] || fail "quorvi on PATH is '$(command -v quorvi)'"
if ldd /usr/bin/quorvi /usr/bin/notesvc | grep -q 'not found'; then
  fail "libraries missing after installation: $(ldd /usr/bin/quorvi /usr/bin/notesvc | grep 'not found')"
fi
notesvc --help >/dev/null || fail "the installed notesvc does not run"

step "the desktop files are where the desktop looks"
check_desktop_files ""

step "the desktop entry starts the installed program and the page shows"
expected_exe=/usr/bin/quorvi
# gtk-launch finds the entry by its id in the desktop's data folders.
check_window gtk-launch "$app_id"

step "removing the packages leaves nothing behind"
dpkg -L "${packages[@]}" | LC_ALL=C sort -u >"$work/owned"
as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq \
  -o DPkg::Lock::Timeout=300 "${packages[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove --purge failed"; }
installed=no
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    fail "$package is still installed"
  fi
done
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder may stay while other packages' files keep it.
    if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
      fail "empty folder left behind: $path"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "file left behind: $path"
  fi
done <"$work/owned"
[ ! -e "/usr/share/applications/$app_id.desktop" ] || fail "the desktop entry is still there"

echo "PASS"
