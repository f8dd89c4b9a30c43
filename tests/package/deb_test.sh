#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0

# Checks the .deb as Debian's own tools judge it and what it holds, without
# installing it on this machine:
#
#  - lintian finds no error and no warning (its info tags are printed);
#  - it holds the program, its manual page, copyright, changelog, the
#    service and its options file (a conffile), and nothing else; its
#    Depends name the libraries and adduser;
#  - the manual page lists every option the program's usage text lists;
#  - the copyright file puts the program under the Apache License 2.0 and
#    covers every font the console carries;
#  - systemd-analyze rates the service's sandbox OK or better;
#  - the unpacked program runs (--print-identity).
#
#   tests/package/deb_test.sh <.deb>
#
# Needs lintian, systemd (for systemd-analyze) and man-db (scripts/install-deps --test).
set -euo pipefail
deb="$(realpath "$1")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }
[[ -f "$deb" ]] || fail "no such package: $deb"

# --fail-on: exit status 2 for an error or a warning; info tags are shown.
lintian --allow-root --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 \
  || fail "lintian: $(cat "$work/lintian.txt")"
echo "deb_test: lintian: no errors or warnings" >&2
sed 's/^/deb_test:   /' "$work/lintian.txt" >&2

depends="$(dpkg-deb -f "$deb" Depends)"
# The package names alone, blank-separated.
depended=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
for dependency in adduser libssl3 libcurl4 libsimdjson14 libpcre2-8-0 libstdc++6; do
  [[ "$depended" == *" $dependency "* ]] || fail "Depends lacks $dependency: $depends"
done

files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)"
expected="./etc/default/qarvnode
./lib/systemd/system/qarvnode.service
./usr/bin/qarvnode
./usr/share/doc/qarvnode/changelog.gz
./usr/share/doc/qarvnode/copyright
./usr/share/man/man1/qarvnode.1.gz"
[[ "$files" == "$expected" ]] || fail "the package holds other files than expected: $files"

dpkg-deb -e "$deb" "$work/control"
[[ "$(cat "$work/control/conffiles")" == "/etc/default/qarvnode" ]] \
  || fail "conffiles: $(cat "$work/control/conffiles")"

dpkg -x "$deb" "$work/root"
program="$work/root/usr/bin/qarvnode"

# Every option of the usage text is an entry of the manual page.
"$program" -h 2>"$work/usage.txt" && fail "-h exited with status 0"
MANWIDTH=200 man -l "$work/root/usr/share/man/man1/qarvnode.1.gz" >"$work/manual.txt" 2>&1 \
  || fail "man cannot show the manual page: $(cat "$work/manual.txt")"
options=0
while read -r option type; do
  # An entry's tag begins its line, the help text beside or below it.
  grep -qE "^[[:space:]]*$option${type:+ $type}([[:space:]]|$)" "$work/manual.txt" \
    || fail "the manual page has no entry for $option $type"
  options=$((options + 1))
done < <(sed -n 's/^  \(--[a-z-]*\)\( int\| string\)\? .*/\1\2/p' "$work/usage.txt")
((options > 0)) || fail "no options in the usage text: $(cat "$work/usage.txt")"

copyright="$work/root/usr/share/doc/qarvnode/copyright"
# The program's own paragraph names the Apache License 2.0, whose text
# Debian keeps among its common licences.
sed -n '/^Files: \*$/,/^$/p' "$copyright" | grep -q '^License: Apache-2.0$' \
  || fail "the copyright file does not put the program under the Apache License 2.0"
grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" \
  || fail "the copyright file does not point to the Apache License's text"

# Every font the console carries is named by a Files paragraph.
for font in "$repo"/web/fonts/*.woff2; do
  font="web/fonts/$(basename "$font")"
  covered=false
  while read -r pattern; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    [[ "$font" == $pattern ]] && covered=true
  done < <(sed -n 's/^Files: //p' "$copyright" | tr ' ' '\n' | grep -v '^\*$')
  $covered || fail "the copyright file names no licence for $font"
done
grep -q "^License: OFL-1.1$" "$copyright" || fail "the copyright file lacks the OFL's text"

# systemd-analyze's exposure score, 0 to 10: "OK" is below 5; the
# threshold keeps the service's sandbox from loosening unnoticed.
unit="$work/root/lib/systemd/system/qarvnode.service"
systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security.txt" 2>&1 \
  || fail "systemd-analyze security rates the service above 2.0: $(grep -v '✓' "$work/security.txt")"
echo "deb_test: $(grep 'Overall exposure level' "$work/security.txt")" >&2

"$program" --print-identity --data-dir "$work/data" >"$work/identity.txt" 2>"$work/stderr.txt" \
  || fail "the unpacked qarvnode --print-identity failed: $(cat "$work/stderr.txt")"
grep -q '^node        CSU / ' "$work/identity.txt" || fail "no node line in: $(cat "$work/identity.txt")"
grep -q '^-----BEGIN PUBLIC KEY-----$' "$work/identity.txt" || fail "no public key printed"
[[ "$(stat -c %a "$work/data/qarv-key.pem")" == 600 ]] || fail "key file is not mode 0600"
echo "deb_test: $(basename "$deb") ok; Depends: $depends"
