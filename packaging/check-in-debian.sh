#!/usr/bin/env bash
# check-in-debian.sh PACKAGE.deb: installs the package with apt into a clean,
# minimal Debian 12 root, runs "brimwall --version", "--selftest" and
# "--devices" there as an ordinary user against a private sound server,
# removes the package again (purge, with the libraries it pulled in) and
# checks that nothing of the program is left but the user's own settings.
#
# The minimal root is made once with debootstrap and kept in
# $BRIMWALL_CI_CACHE (default /var/cache/brimwall-ci); every run works on an
# overlay above it, so the kept root stays clean whatever a run does. Needs
# root (debootstrap, mount, chroot). Prints how long each stage took.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
cache=${BRIMWALL_CI_CACHE:-/var/cache/brimwall-ci}
mirror=${BRIMWALL_CI_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm
user=tester uid=4711

t0=$(date +%s%N)
stage() { printf '  %-44s %6d ms\n' "$1" $(( ($(date +%s%N) - t0) / 1000000 )); t0=$(date +%s%N); }
fail() { echo "check-in-debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount, chroot)"
[ -f "$deb" ] || fail "no package $1"

# The minimal root, made under a lock so that two runs never build it at once.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base" "$base.new"
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed (log: $cache/debootstrap.log)"; }
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s-security bookworm-security main\n' \
    "$mirror" "$mirror" "$mirror" > "$base.new/etc/apt/sources.list"
  chroot "$base.new" apt-get update -q > /dev/null
  chroot "$base.new" apt-get clean
  touch "$base.new/.complete"
  mv "$base.new" "$base"
  stage "minimal Debian 12 root made"
else
  stage "minimal Debian 12 root kept from before"
fi
flock -u 9

work=$(mktemp -d -t bw-debian.XXXXXX)
root=$work/root
sound=$root/run/bw-sound
cleanup() {
  [ -f "$sound/pids" ] && "$root_dir/tests/audio/server/stop.sh" "$sound" > /dev/null 2>&1
  mountpoint -q "$root/proc" && umount "$root/proc"
  mountpoint -q "$root" && umount "$root"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/upper" "$work/work" "$root"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/work" "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# The root is thrown away after the run: dpkg need not sync every file.
apt_get() { in_root apt-get -q -o DPkg::Options::=--force-unsafe-io "$@"; }

# Install with apt, as a user would: the dependencies come from Debian.
# Packages that earlier runs downloaded are handed to apt, which takes them
# when their version is still the current one.
mkdir -p "$cache/archives"
find "$cache/archives" -name "*.deb" -mtime +90 -delete   # versions long replaced
find "$cache/archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")
install_log=$work/install.log
if ! apt_get install -y --no-install-recommends "$pkg" > "$install_log" 2>&1; then
  # The kept root's package lists may have gone stale (a point release).
  apt_get update > /dev/null
  apt_get install -y --no-install-recommends "$pkg" > "$install_log" 2>&1 ||
    { tail -n 20 "$install_log" >&2; fail "apt could not install $(basename "$deb")"; }
fi
flock 9
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/archives/" {} +
exec 9>&-   # unlocked, and not handed to the sound server started below
stage "installed with apt"
in_root dpkg -L brimwall > "$work/files"
grep -qx /usr/bin/brimwall "$work/files" || fail "the package has no /usr/bin/brimwall"
grep -qx /usr/lib/ladspa/brimwall-limiter.so "$work/files" ||
  fail "the package has no /usr/lib/ladspa/brimwall-limiter.so (the limiter for PulseAudio's LADSPA sink)"
# The installed files against the package's md5sums.
verify=$(in_root dpkg --verify brimwall 2>&1) && [ -z "$verify" ] || fail "dpkg --verify brimwall: $verify"

# Installed-Size against the files dpkg installed: each file's size rounded
# up to whole KiB, every folder (the package's top folder "/." included) 1 KiB.
claimed=$(in_root dpkg-query -W -f='${Installed-Size}' brimwall)
measured=$(cd "$root" && while read -r f; do
  if [ -d ".$f" ] && [ ! -L ".$f" ]; then echo 1; else echo $(( ($(stat -c %s ".$f") + 1023) / 1024 )); fi
done < "$work/files" | awk '{ s += $1 } END { print s }')
[ "$measured" -eq "$claimed" ] || fail "Installed-Size says $claimed KiB, the files take $measured KiB"

# An ordinary user and a private sound server outside the root, reached
# through its socket inside the root.
in_root useradd -m -u "$uid" "$user"
mkdir -p "$sound"
eval "$("$root_dir/tests/audio/server/start.sh" pulseaudio --dir "$sound" 2> /dev/null)"
chmod 711 "$sound" "$sound/run" "$sound/run/pulse"
install -m 644 "$sound/cookie" "$sound/client-cookie"
as_user() {
  chroot --userspec="$uid:$uid" "$root" env -i HOME="/home/$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    PULSE_SERVER=unix:/run/bw-sound/run/pulse/native PULSE_COOKIE=/run/bw-sound/client-cookie \
    PULSE_CLIENTCONFIG=/run/bw-sound/client.conf "$@"
}
stage "user and sound server ready"

out=$(as_user brimwall --version) || fail "brimwall --version failed"
[[ $out =~ ^Brimwall\ [0-9.]+\ \(Build\ [0-9]+\)$ ]] || fail "brimwall --version printed: $out"
echo "  $out"
as_user brimwall --selftest > "$work/selftest.txt" ||
  { cat "$work/selftest.txt" >&2; fail "brimwall --selftest failed in the installed program"; }
out=$(as_user brimwall --devices) || fail "brimwall --devices failed: $out"
grep -Eq '^\* speakers +Speakers$' <<< "$out" || fail "brimwall --devices did not list the server's default device: $out"
grep -Eq '^  headphones +Headphones$' <<< "$out" || fail "brimwall --devices did not list every device: $out"
stage "--version, --selftest, --devices"
"$root_dir/tests/audio/server/stop.sh" "$sound" > /dev/null
rm -rf "$sound"

# Remove it again, with the libraries apt pulled in for it.
apt_get purge -y --autoremove brimwall > "$work/remove.log" 2>&1 ||
  { tail -n 20 "$work/remove.log" >&2; fail "apt could not remove the package"; }
stage "removed with apt"

# What the run changed, from the overlay's upper layer: the package
# manager's own records, the user added for the run and that user's
# settings folder are expected; anything else was left behind.
[ -d "$root/home/$user/.config/Brimwall" ] || fail "the user's settings folder went with the package"
# Folders that the root had before are only copies; everything else counts.
left=$(cd "$work/upper" && find . -mindepth 1 \( -type d -exec test -d "$base/{}" \; \) -o -print |
  grep -Ev "^\./(var/lib/(dpkg|apt)|var/cache|var/log|tmp|run)(/|$)" |
  grep -Ev "^\./etc/(ld\.so\.cache|\.pwd\.lock|(passwd|group|shadow|gshadow|subuid|subgid)-?)$" |
  grep -Ev "^\./home/$user(/\.(bashrc|bash_logout|profile))?$" |
  grep -Ev "^\./home/$user/\.config(/Brimwall(/.*)?)?$" || true)
[ -z "$left" ] || fail "left behind after removal:"$'\n'"$left"
strays=$(cd "$root" && find . -xdev -iname '*brimwall*' -not -path "./home/$user/.config/Brimwall*" -not -path ./tmp/"$(basename "$deb")" -print)
[ -z "$strays" ] || fail "left behind after removal:"$'\n'"$strays"
stage "nothing left but the user's settings"
