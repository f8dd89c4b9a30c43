#!/usr/bin/env bash
# The two ways a newcomer gets a node, each proven in one fresh Debian 12 root
# made by debootstrap (minbase) from this machine's own Debian mirror:
#
#  1. apt-get installs the .deb, so that its Depends are proven against a
#     system that has nothing else; the installed program prints its identity
#     and serves GET /api/identity over HTTPS. The package is then purged with
#     everything it pulled in, and the root must hold exactly the packages it
#     held before.
#  2. The README's first command, scripts/start, run as root from a clone of
#     this repository's commit (HEAD, not the work tree), installs the build
#     packages, builds the program and starts a node, which must answer
#     GET /api/identity over HTTPS and keep its data in the clone's
#     qarv-node-data/.
#
#   tests/package/clean_install.sh <.deb>
#
# Needs root, debootstrap, git and curl (scripts/install-deps --test) and the
# Debian mirror named by the machine's apt sources (QARV_DEBIAN_MIRROR names
# another). Takes a few minutes, most of them in scripts/start's build.
set -euo pipefail
deb="$(realpath "$1")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(realpath "$(mktemp -d /var/tmp/qarv-clean-install-XXXXXX)")"
root="$work/root"
node_pid=""
cleanup() {
  if [[ -n "$node_pid" ]]; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  # Whatever else still runs in the root (a build cut short, say).
  local proc
  for proc in /proc/[0-9]*; do
    if [[ "$(readlink "$proc/root" 2>/dev/null)" == "$root"* ]]; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  # debootstrap mounts /proc and /sys while it works, and a failure may leave them.
  umount -l "$root/proc" "$root/sys" 2>/dev/null || true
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
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/bare-packages.txt"

say "apt-get install $(basename "$deb") into the clean root"
cp "$deb" "$root/tmp/qarvnode.deb"
in_root apt-get update -qq >"$work/apt.log" 2>&1 \
  && in_root env DEBIAN_FRONTEND=noninteractive \
       apt-get install -y -qq --no-install-recommends /tmp/qarvnode.deb >>"$work/apt.log" 2>&1 \
  || { tail -n 30 "$work/apt.log" >&2; fail "installing the package failed"; }

in_root /usr/bin/qarvnode --print-identity --data-dir /tmp/data >"$work/identity.txt" \
  2>"$work/stderr.txt" || fail "qarvnode --print-identity failed: $(cat "$work/stderr.txt")"
grep -q '^node        CSU / ' "$work/identity.txt" || fail "no node line in: $(cat "$work/identity.txt")"

port="$(free_port)"
# chroot and env exec, so that the pid is the node's own.
chroot "$root" "${root_env[@]}" /usr/bin/qarvnode --data-dir /tmp/data --port "$port" >"$work/node.log" 2>&1 &
node_pid=$!
wait_for_identity "$port" "$work/node.log" 10 >/dev/null
stop_node "$work/node.log"
say "$(basename "$deb") installs on a clean Debian 12 and serves"

in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --autoremove qarvnode >>"$work/apt.log" 2>&1 \
  || { tail -n 30 "$work/apt.log" >&2; fail "purging the package failed"; }
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/purged-packages.txt"
diff "$work/bare-packages.txt" "$work/purged-packages.txt" >&2 \
  || fail "purging the package left the root with other packages than debootstrap's"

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
