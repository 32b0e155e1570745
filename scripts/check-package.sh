#!/usr/bin/env bash
# Builds the Debian package, checks it as a distribution would (lintian: no error, no warning)
# and tries it on a fresh Debian 12: a `debootstrap --variant=minbase bookworm` root gets the
# package with `apt-get install --no-install-recommends ./vantorell_*.deb`; the installed files
# pass hardening-check, appstreamcli validate and desktop-file-validate; then the installed
# program is started in that root under Xvfb (through WebKitWebDriver, from this machine) until
# the first-run page answers and it has made a tray icon.
#
# Needs root, debootstrap and Debian's package archive (the mirror this machine's apt uses), so
# scripts/test.sh does not run it. Usage: scripts/check-package.sh [root folder]
# (default /var/tmp/vantorell-package-root; made afresh, removed at the end unless KEEP_ROOT=1).
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
BUILD_DIR=${BUILD_DIR:-build-package}
ROOT=${1:-/var/tmp/vantorell-package-root}

step() { printf '\n== %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
source scripts/fresh-root.sh
trap 'fresh_root_cleanup "$ROOT"' EXIT
# The distribution's checks: lintian, hardening-check (devscripts), appstreamcli, desktop-file-validate.
tools=()
for p in lintian devscripts appstream desktop-file-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || tools+=("$p")
done
if [ "${#tools[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${tools[@]}"
fi

scripts/setup.sh --tests
step "Building the package in $BUILD_DIR"
# A build folder of its own unless BUILD_DIR names one that is already set up.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELL_TESTS=OFF -DVANTORELL_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
rm -f "$BUILD_DIR"/vantorell_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
deb=$(ls "$BUILD_DIR"/vantorell_*.deb)
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb" | awk '$NF !~ /\/$/ {print $NF}'
depends=$(dpkg-deb --field "$deb" Depends)
if grep -Eq -- '-dev([ ,(]|$)' <<<"$depends"; then
  echo "check-package: the package depends on a development package: $depends" >&2
  exit 1
fi

step "lintian $(basename "$deb")"
# --pedantic and --info are shown, but only errors and warnings fail the check.
lintian --info --display-info --pedantic "$deb" | tee "$BUILD_DIR/lintian.log" || true
errors=$(grep -c '^E: ' "$BUILD_DIR/lintian.log" || true)
warnings=$(grep -c '^W: ' "$BUILD_DIR/lintian.log" || true)
echo "lintian: $errors errors, $warnings warnings"
if [ "$errors" -ne 0 ] || [ "$warnings" -ne 0 ]; then
  echo "check-package: lintian finds errors or warnings in the package" >&2
  exit 1
fi

step "A fresh Debian 12 (minbase) in $ROOT"
fresh_root_make "$ROOT" "$BUILD_DIR/debootstrap.log"
fresh_root_mount "$ROOT"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$ROOT/tmp/"
chroot "$ROOT" apt-get update -q
chroot "$ROOT" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./$(basename "$deb")" \
  >"$BUILD_DIR/package-install.log" 2>&1 || { tail -n 20 "$BUILD_DIR/package-install.log"; exit 1; }
grep -E 'newly installed|^(E|W):' "$BUILD_DIR/package-install.log" || true
chroot "$ROOT" dpkg-query -W -f='${Package} ${Version} ${Status}\n' vantorell
missing=$(chroot "$ROOT" ldd /usr/bin/vantorell | grep 'not found' || true)
if [ -n "$missing" ]; then
  echo "check-package: libraries missing in the fresh root: $missing" >&2
  exit 1
fi
(cd "$ROOT" && find usr/share -path '*example.vantorell.vantorell*' | sort)
tray=$(chroot "$ROOT" dpkg-query -W -f='${Package} ${Version} ${Status}\n' libayatana-appindicator3-1)
echo "$tray"
grep -q "install ok installed" <<<"$tray" || { echo "check-package: the tray library is not installed" >&2; exit 1; }

step "hardening-check, appstreamcli validate, desktop-file-validate on the installed files"
# Control-flow protection (IBT/SHSTK) is left out: Debian 12's C start files (Scrt1.o, crti.o)
# carry no such mark, so no program linked there has it, and dpkg-buildflags does not ask for it.
hardening-check --nocfprotection "$ROOT/usr/bin/vantorell"
# No network here for the check that the home page answers.
appstreamcli validate --no-net "$ROOT"/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$ROOT"/usr/share/applications/*.desktop && echo "desktop-file-validate: passed (a hint is no error)"

step "Starting the installed program under Xvfb"
/usr/bin/python3 "$REPO/tests/package/first_run_in_root.py" "$ROOT"
