#!/usr/bin/env bash
# Runs the README's two commands on a clean Debian 12: a minimal system made
# with debootstrap from Debian's own packages (so Debian's Node.js), with
# nothing of the project installed. The committed HEAD of this clone is
# copied in; `scripts/test` runs first, then `scripts/run` opens Quorvi on a
# display of this machine, the demo user is signed in, screenshots are taken,
# and Ctrl+Q closes it.
#
# Usage, as root:  tools/fresh_machine_check.sh [DIR] [ctest arguments...]
#   DIR defaults to /var/tmp/quorvi-fresh; an existing system there is reused
#   (delete it for a truly fresh run). Needs debootstrap, git, Xvfb, xdotool
#   and ImageMagick on this machine. Screenshots land in DIR.out/.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-/var/tmp/quorvi-fresh}"
shift || true
out="$dir.out"
mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
mirror="${mirror:-http://deb.debian.org/debian}"

[ "$(id -u)" -eq 0 ] || { echo "fresh_machine_check: run as root" >&2; exit 2; }
mkdir -p "$out"

if [ ! -e "$dir/etc/debian_version" ]; then
  debootstrap --variant=minbase bookworm "$dir" "$mirror"
fi
cat >"$dir/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES
cp /etc/resolv.conf "$dir/etc/resolv.conf"
# debootstrap writes no /etc/hosts; every installed Debian has one naming
# localhost, and tools such as Vitest look that name up.
[ -s "$dir/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$dir/etc/hosts"
# Where this machine reaches the registries through an intercepting proxy,
# the clean system trusts the same local CAs (ca-certificates adds them to
# its bundle when scripts/setup installs it) and Node.js is told, as here.
mkdir -p "$dir/usr/local/share/ca-certificates"
cp -a /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/" 2>/dev/null || true
ca_env=()
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ]; then
  ca_env=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt npm_config_cafile=/etc/ssl/certs/ca-certificates.crt)
fi

mounted=()
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}"; done
}
trap cleanup EXIT
bind() { # bind SOURCE TARGET
  mkdir -p "$2"
  mount --rbind "$1" "$2"
  mount --make-rslave "$2"
  mounted+=("$2")
}
mount -t proc proc "$dir/proc" && mounted+=("$dir/proc")
bind /sys "$dir/sys"
bind /dev "$dir/dev"

# A plain clone of the committed tree, as a user makes one.
rm -rf "$dir/root/quorvi"
git clone --quiet "$repo" "$dir/root/quorvi"
in_chroot() {
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb "${ca_env[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

echo "== scripts/test in the clean system"
in_chroot bash -c 'cd /root/quorvi && node --version 2>/dev/null; scripts/test "$@"' scripts/test "$@" 2>&1 |
  tee "$out/test.log"
in_chroot node --version | tee "$out/node-version.txt"

echo "== scripts/run in the clean system, on a display of this machine"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp &
xvfb_pid=$!
bind /tmp/.X11-unix "$dir/tmp/.X11-unix"
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
in_chroot env DISPLAY="$display" bash -c 'cd /root/quorvi && scripts/run' >"$out/run.log" 2>&1 &
run_pid=$!
window=""
for _ in $(seq 1800); do
  window="$(DISPLAY=$display xdotool search --onlyvisible --name '^Quorvi$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  kill -0 "$run_pid" 2>/dev/null || { cat "$out/run.log"; echo "scripts/run ended early" >&2; exit 1; }
  sleep 1
done
[ -n "$window" ] || { echo "no Quorvi window" >&2; exit 1; }
sleep 8 # the page renders and asks for a QR code
DISPLAY=$display import -window root "$out/run-signed-out.png"
in_chroot bash -c 'cd /root/quorvi && build/notesvc/notesvc approve --latest --user demo --db /root/.local/share/quorvi-notesvc/notes.db'
sleep 6 # the next poll signs in
DISPLAY=$display import -window root "$out/run-signed-in.png"
DISPLAY=$display xdotool windowfocus --sync "$window"
DISPLAY=$display xdotool key --clearmodifiers ctrl+q # no window manager: focus, then XTEST keys
wait "$run_pid"
echo "scripts/run ended with status 0; screenshots in $out"
