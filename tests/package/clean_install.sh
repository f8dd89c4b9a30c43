#!/usr/bin/env bash
# Installs the .deb with apt into a fresh Debian 12 root made by debootstrap,
# so that its Depends are proven against a system that has nothing else, and
# runs the installed program there: --print-identity, then a node that serves
# on a free port and answers GET /api/identity over HTTPS from outside.
#
#   tests/package/clean_install.sh <build dir>
#
# Needs root, debootstrap (scripts/install-deps --test) and Debian's mirror
# (QARV_DEBIAN_MIRROR, default http://deb.debian.org/debian).
set -euo pipefail
build="$(cd "$1" && pwd)"
mirror="${QARV_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
work="$(mktemp -d /var/tmp/qarv-clean-install-XXXXXX)"
root="$work/root"
node_pid=""
cleanup() {
  if [[ -n "$node_pid" ]]; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  # debootstrap mounts these while it works; a failure may leave them.
  umount -l "$root/proc" "$root/sys" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "clean_install: $*" >&2; exit 1; }
say() { echo "clean_install: $*" >&2; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/package/qarvnode_*.deb)
[[ -f "${debs[0]}" ]] || fail "no qarvnode_*.deb was built"

say "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "${debs[0]}" "$root/tmp/qarvnode.deb"

say "apt-get install $(basename "${debs[0]}") into the clean root"
chroot "$root" apt-get update -qq >"$work/apt.log" 2>&1 \
  && chroot "$root" env DEBIAN_FRONTEND=noninteractive \
       apt-get install -y -qq --no-install-recommends /tmp/qarvnode.deb >>"$work/apt.log" 2>&1 \
  || { tail -n 30 "$work/apt.log" >&2; fail "installing the package failed"; }

chroot "$root" /usr/bin/qarvnode --print-identity --data-dir /tmp/data >"$work/identity.txt" \
  2>"$work/stderr.txt" || fail "qarvnode --print-identity failed: $(cat "$work/stderr.txt")"
grep -q '^node        CSU / ' "$work/identity.txt" || fail "no node line in: $(cat "$work/identity.txt")"

port="$(node -e "const s = require('net').createServer();
s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });")"
chroot "$root" /usr/bin/qarvnode --data-dir /tmp/data --port "$port" >"$work/node.log" 2>&1 &
node_pid=$!
answer=""
for _ in $(seq 100); do
  answer="$(curl -sk --noproxy '*' --max-time 2 "https://127.0.0.1:$port/api/identity" || true)"
  [[ -n "$answer" ]] && break
  kill -0 "$node_pid" 2>/dev/null || fail "the installed node stopped: $(cat "$work/node.log")"
  sleep 0.1
done
[[ "$answer" == *'"public_key_pem"'* ]] || fail "no identity from the installed node: $answer $(cat "$work/node.log")"
kill -TERM "$node_pid"
wait "$node_pid" || fail "the installed node did not stop cleanly: $(cat "$work/node.log")"
node_pid=""
say "$(basename "${debs[0]}") installs on a clean Debian 12 and serves"
