#!/usr/bin/env bash
# Checks what the .deb holds and what it depends on, unpacks it into a
# scratch root with dpkg -x (nothing is installed on this machine) and runs
# the unpacked program.
#
#   tests/package/deb_test.sh <.deb>
set -euo pipefail
deb="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }
[[ -f "$deb" ]] || fail "no such package: $deb"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libssl3 libcurl4 libsimdjson14 libpcre2-8-0 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# The program and the directories above it; no tests, benchmarks or libraries.
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')"
[[ "$files" == "./usr/bin/qarvnode" ]] || fail "unexpected files in the package: $files"

dpkg -x "$deb" "$work/root"
"$work/root/usr/bin/qarvnode" --print-identity --data-dir "$work/data" >"$work/identity.txt" \
  2>"$work/stderr.txt" || fail "the unpacked qarvnode --print-identity failed: $(cat "$work/stderr.txt")"
grep -q '^node        CSU / ' "$work/identity.txt" || fail "no node line in: $(cat "$work/identity.txt")"
grep -q '^-----BEGIN PUBLIC KEY-----$' "$work/identity.txt" || fail "no public key printed"
[[ "$(stat -c %a "$work/data/qarv-key.pem")" == 600 ]] || fail "key file is not mode 0600"
echo "deb_test: $(basename "$deb") ok; Depends: $depends"
