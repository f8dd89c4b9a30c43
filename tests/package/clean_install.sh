#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0

# The two ways a newcomer gets a node, each proven in a fresh Debian 12 root
# made by debootstrap (minbase) from this machine's own Debian mirror (made
# once, copied for the second):
#
#  1. The README's first command, scripts/start, run as root from a clone of
#     this repository's commit (HEAD, not the work tree), installs the build
#     packages, builds the program and starts a node, which must answer
#     GET /api/identity over HTTPS and keep its data in the clone's
#     qarv-node-data/.
#  2. apt-get installs the .deb, so that its Depends are proven against a
#     system that has nothing else. The package must have created the
#     service's system user; systemd-analyze verify (systemd is installed
#     for it, and purged again) must accept the installed service; and the
#     node, started as the service starts it (its command line, with
#     /etc/default/qarvnode's options, as its user, its data in
#     /var/lib/qarvnode), must serve GET /api/identity over HTTPS. The
#     package is then purged with everything it pulled in: the root must
#     hold exactly the packages it held before, the user must be gone, and
#     /var/lib/qarvnode must be kept, closed to everyone but root.
#
#   tests/package/clean_install.sh <.deb>
#
# The .deb need not exist yet when this starts: scripts/test starts it
# before the build that makes the package, and it waits for the file
# (QARV_DEB_WAIT seconds, 3600 by default) once scripts/start is proven.
#
# Needs root, debootstrap, git and curl (scripts/install-deps --test) and the
# Debian mirror named by the machine's apt sources (QARV_DEBIAN_MIRROR names
# another). Takes a few minutes, most of them in scripts/start's build.
set -euo pipefail
deb="$(realpath -m "$1")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(realpath "$(mktemp -d /var/tmp/qarv-clean-install-XXXXXX)")"
start_root="$work/start-root"
deb_root="$work/deb-root"
root="$start_root"  # the root that in_root and the checks below work in
node_pid=""
cleanup() {
  if [[ -n "$node_pid" ]]; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  # Whatever else still runs in a root (a build cut short, say).
  local proc dir
  for proc in /proc/[0-9]*; do
    if [[ "$(readlink "$proc/root" 2>/dev/null)" == "$work"/* ]]; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  # debootstrap mounts /proc and /sys while it works, and a failure may leave them.
  for dir in "$start_root" "$deb_root"; do
    umount -l "$dir/proc" "$dir/sys" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# The EXIT trap runs on these signals only when they are trapped.
trap 'exit 143' TERM
trap 'exit 130' INT
fail() { echo "clean_install: $*" >&2; exit 1; }
say() { echo "clean_install: $*" >&2; }

# The URI of the first enabled source of Debian 12's main archive in this
# machine's apt sources, deb822 (.sources) or one-line (.list).
debian_mirror() {
  local file sources=() lists=() found
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [[ -f "$file" ]] || continue
    case "$file" in
      *.sources) sources+=("$file") ;;
      *.list) lists+=("$file") ;;
    esac
  done
  found="$({
    ((${#sources[@]} == 0)) || awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        delete field
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/ || $i !~ /:/) continue
          name = tolower(substr($i, 1, index($i, ":") - 1))
          field[name] = " " substr($i, index($i, ":") + 1) " "
        }
        if (field["enabled"] ~ /[ \t]no[ \t]/) next
        if (field["types"] ~ /[ \t]deb[ \t]/ && field["suites"] ~ /[ \t]bookworm[ \t]/ &&
            field["components"] ~ /[ \t]main[ \t]/) {
          split(field["uris"], uri, /[ \t]+/)
          print uri[2]
        }
      }' "${sources[@]}"
    ((${#lists[@]} == 0)) || awk '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) != "bookworm") next
        for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i; next }
      }' "${lists[@]}"
  } | grep -E '^(https?|file):' || true)"
  printf '%s' "${found%%$'\n'*}"
}

# A newcomer's root shell in the root, without this machine's environment (a
# compiler launcher, say) but with its proxy settings.
root_env=(/usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
          HOME=/root LANG=C.UTF-8 TERM=dumb)
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [[ -n "${!name:-}" ]]; then root_env+=("$name=${!name}"); fi
done
in_root() { chroot "$root" "${root_env[@]}" "$@"; }

free_port() {
  node -e "const s = require('net').createServer();
s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });"
}

# wait_for_identity <port> <log> <seconds>: polls GET /api/identity until it
# answers, the node stops or the time runs out; prints the answer.
wait_for_identity() {
  local port="$1" log="$2" deadline=$((SECONDS + $3)) answer=""
  while ((SECONDS < deadline)); do
    answer="$(curl -sk --noproxy '*' --max-time 2 "https://127.0.0.1:$port/api/identity" || true)"
    [[ -n "$answer" ]] && break
    kill -0 "$node_pid" 2>/dev/null || fail "the node stopped: $(tail -n 40 "$log")"
    sleep 0.5
  done
  [[ "$answer" == *'"public_key_pem"'* ]] || fail "no identity from the node: $answer $(tail -n 40 "$log")"
  printf '%s' "$answer"
}

stop_node() {
  kill -TERM "$node_pid"
  wait "$node_pid" || fail "the node did not stop cleanly: $(tail -n 40 "$1")"
  node_pid=""
}

mirror="${QARV_DEBIAN_MIRROR:-$(debian_mirror)}"
[[ -n "$mirror" ]] || fail "no Debian 12 main archive among this machine's apt sources; name one in QARV_DEBIAN_MIRROR"
say "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$start_root" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
cp /etc/resolv.conf "$start_root/etc/resolv.conf" 2>/dev/null || true
cp -a "$start_root" "$deb_root"

say "scripts/start from a clone of $(git -C "$repo" rev-parse --short HEAD) in the clean root"
git clone --quiet --no-hardlinks "$repo" "$root/root/qarvnode"
mount -t proc proc "$root/proc"
port="$(free_port)"
started=$SECONDS
chroot "$root" "${root_env[@]}" /root/qarvnode/scripts/start --port "$port" >"$work/start.log" 2>&1 &
node_pid=$!
answer="$(wait_for_identity "$port" "$work/start.log" 3600)"
took=$((SECONDS - started))
[[ "$answer" == *'"/root/qarvnode/qarv-node-data/qarv-key.pem"'* ]] \
  || fail "the node keeps its key elsewhere than the clone's qarv-node-data/: $answer"
stop_node "$work/start.log"
say "scripts/start installed, built and served on a clean Debian 12 in ${took}s"
umount -l "$root/proc"

wait_for="${QARV_DEB_WAIT:-3600}"
if [[ ! -f "$deb" ]]; then
  say "waiting for $deb"
  deadline=$((SECONDS + wait_for))
  until [[ -f "$deb" ]]; do
    ((SECONDS < deadline)) || fail "no $deb after ${wait_for}s"
    sleep 2
  done
fi
root="$deb_root"
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/bare-packages.txt"

say "apt-get install $(basename "$deb") into the clean root"
cp "$deb" "$root/tmp/qarvnode.deb"
apt_get() { in_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$work/apt.log" 2>&1; }
in_root apt-get update -qq >"$work/apt.log" 2>&1 \
  && apt_get install -y -qq --no-install-recommends /tmp/qarvnode.deb \
  || { tail -n 30 "$work/apt.log" >&2; fail "installing the package failed"; }

in_root /usr/bin/qarvnode --print-identity --data-dir /tmp/data >"$work/identity.txt" \
  2>"$work/stderr.txt" || fail "qarvnode --print-identity failed: $(cat "$work/stderr.txt")"
grep -q '^node        CSU / ' "$work/identity.txt" || fail "no node line in: $(cat "$work/identity.txt")"

# A system user (below the first id adduser gives a person) whose home is
# the service's data directory, and a group of its own.
IFS=: read -r _ _ uid gid _ home shell < <(in_root getent passwd qarvnode) \
  || fail "the package created no user qarvnode"
((uid < 1000)) && [[ "$home" == /var/lib/qarvnode && "$shell" == /usr/sbin/nologin ]] \
  || fail "qarvnode is no system user with its data as home: $uid $home $shell"
[[ "$(in_root getent group qarvnode | cut -d: -f3)" == "$gid" ]] || fail "no group qarvnode of its own"

unit="$root/lib/systemd/system/qarvnode.service"
apt_get install -y -qq --no-install-recommends systemd \
  || { tail -n 30 "$work/apt.log" >&2; fail "installing systemd failed"; }
# No manual pages in a minbase root, so the unit's Documentation= cannot be
# looked up there.
in_root systemd-analyze verify --man=no qarvnode.service >"$work/verify.txt" 2>&1 \
  || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
[[ ! -s "$work/verify.txt" ]] || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
[[ ! -e "$root/etc/systemd/system/multi-user.target.wants/qarvnode.service" ]] \
  || fail "the package enabled the service"

# The service's command line, with its variables expanded as systemd does:
# a lone $NAME becomes the value's blank-separated words, ${NAME} one word.
service_command() {
  local name word words values
  read -ra words < <(sed -n 's/^ExecStart=//p' "$unit")
  # systemd reads the environment file's assignments, as a shell would.
  eval "$(sed -n 's/^\([A-Z_]*\)=/local \1=/p' "$root/etc/default/qarvnode")"
  for word in "${words[@]}"; do
    if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z_0-9]*)$ ]]; then
      name="${BASH_REMATCH[1]}"
      read -ra values <<<"${!name}"
      ((${#values[@]} == 0)) || printf '%s\n' "${values[@]}"
    elif [[ "$word" =~ ^\$\{([A-Za-z_][A-Za-z_0-9]*)\}$ ]]; then
      name="${BASH_REMATCH[1]}"
      printf '%s\n' "${!name}"
    else
      printf '%s\n' "$word"
    fi
  done
}

# The options a person sets in the package's options file.
port="$(free_port)"
sed -i "s|^QARVNODE_OPTIONS=.*|QARVNODE_OPTIONS=\"--port $port --advertise localhost:$port\"|" \
  "$root/etc/default/qarvnode"
mapfile -t command < <(service_command)
expected=(/usr/bin/qarvnode --data-dir /var/lib/qarvnode --port "$port" --advertise "localhost:$port")
[[ "${command[*]}" == "${expected[*]}" && ${#command[@]} == "${#expected[@]}" ]] \
  || fail "the service's command line is not what was meant: ${command[*]}"
# What StateDirectory= does before the service starts.
install -d -o "$uid" -g "$gid" -m 0755 "$root/var/lib/qarvnode"
# As the service's user, without capabilities or a way to gain privileges
# (its CapabilityBoundingSet= and NoNewPrivileges=). chroot, env and
# setpriv exec, so that the pid is the node's own.
chroot "$root" "${root_env[@]}" setpriv --reuid=qarvnode --regid=qarvnode --init-groups \
  --no-new-privs --inh-caps=-all --bounding-set=-all -- "${command[@]}" >"$work/node.log" 2>&1 &
node_pid=$!
answer="$(wait_for_identity "$port" "$work/node.log" 10)"
[[ "$answer" == *'"/var/lib/qarvnode/qarv-key.pem"'* ]] \
  || fail "the service's node keeps its key elsewhere than /var/lib/qarvnode: $answer"
grep -q "  listening   https://localhost:$port/" "$work/node.log" \
  || fail "no banner on standard error: $(cat "$work/node.log")"
# Names as the root knows them.
[[ "$(in_root stat -c %U /var/lib/qarvnode/qarv-key.pem)" == qarvnode ]] \
  || fail "the key is not the service user's"
stop_node "$work/node.log"
say "$(basename "$deb") installs on a clean Debian 12 and serves as its service would"

apt_get purge -y -qq --autoremove qarvnode systemd \
  || { tail -n 30 "$work/apt.log" >&2; fail "purging the package failed"; }
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/purged-packages.txt"
diff "$work/bare-packages.txt" "$work/purged-packages.txt" >&2 \
  || fail "purging the package left the root with other packages than debootstrap's"
! in_root getent passwd qarvnode >/dev/null || fail "the purge left the user qarvnode"
! in_root getent group qarvnode >/dev/null || fail "the purge left the group qarvnode"
[[ ! -e "$root/etc/default/qarvnode" && ! -e "$unit" ]] || fail "the purge left the package's files"
# The node's data stays, and no later account with the user's old id can
# reach it.
[[ -f "$root/var/lib/qarvnode/qarv-key.pem" ]] || fail "the purge removed the node's key"
[[ "$(in_root stat -c "%U %a" /var/lib/qarvnode)" == "root 700" ]] \
  || fail "the kept data directory is open: $(in_root stat -c "%U %a" /var/lib/qarvnode)"
# As the manual page says to, once the data is no longer wanted.
rm -r "$root/var/lib/qarvnode"
say "the purge removed the package, its user and what it pulled in, and kept the node's data"

