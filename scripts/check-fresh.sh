#!/usr/bin/env bash
# Runs the README's test command as a new user would on a fresh Debian 12: a plain clone of this
# repository's committed HEAD (no build, no node_modules, nothing uncommitted) in a fresh
# `debootstrap --variant=minbase bookworm` root runs `bash scripts/test.sh` there, which must pass.
# The root has only what debootstrap and the README's command install (Debian's Node.js and npm
# included); the clone's test-artifacts/ are copied out beside this repository's build folder.
#
# Needs root, debootstrap, Debian's package archive and the npm registry, so scripts/test.sh does
# not run it. Usage: scripts/check-fresh.sh [--user] [root folder]
#   --user   run the test command as a user with sudo (the README's other way) instead of root
# (default root folder /var/tmp/vantorell-fresh-root; made afresh, removed at the end unless
# KEEP_ROOT=1). LOCAL_AUTHORITIES=0 leaves out this machine's locally added authorities.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
as_user=0
if [ "${1:-}" = --user ]; then as_user=1; shift; fi
ROOT=${1:-/var/tmp/vantorell-fresh-root}
OUT=${OUT:-$REPO/build-fresh}

step() { printf '\n== %s (%ds)\n' "$*" "$SECONDS"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
source scripts/fresh-root.sh
trap 'fresh_root_cleanup "$ROOT"' EXIT
mkdir -p "$OUT"
commit=$(git rev-parse HEAD)

step "A fresh Debian 12 (minbase) in $ROOT"
fresh_root_make "$ROOT" "$OUT/debootstrap.log"
if [ "${LOCAL_AUTHORITIES:-1}" = 1 ]; then fresh_root_local_authorities "$ROOT"; fi
fresh_root_mount "$ROOT"

home=/root user=root
if [ "$as_user" = 1 ]; then
  step "A user with sudo"
  chroot "$ROOT" apt-get update -q >/dev/null
  chroot "$ROOT" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends sudo >/dev/null
  chroot "$ROOT" useradd --create-home --shell /bin/bash tester
  echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$ROOT/etc/sudoers.d/tester"
  home=/home/tester user=tester
fi

step "A plain clone of $commit in $home/vantorell"
git clone --quiet --no-checkout "$REPO" "$ROOT$home/vantorell"
git -C "$ROOT$home/vantorell" checkout --quiet --detach "$commit"
if [ "$as_user" = 1 ]; then chroot "$ROOT" chown -R tester:tester "$home/vantorell"; fi

step "bash scripts/test.sh in the fresh root"
started=$SECONDS
status=0
run=(chroot "$ROOT")
if [ "$as_user" = 1 ]; then run+=(runuser -u tester --); fi
# A login's environment, not this shell's: nothing of this machine's set-up leaks in.
"${run[@]}" /usr/bin/env -i HOME="$home" USER=$user LOGNAME=$user \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  bash -c "cd $home/vantorell && bash scripts/test.sh" 2>&1 | tee "$OUT/test.log" || status=$?
rm -rf "$OUT/test-artifacts"
cp -r "$ROOT$home/vantorell/test-artifacts" "$OUT/" 2>/dev/null || true

step "Done"
echo "node: $(chroot "$ROOT" node --version 2>/dev/null), npm: $(chroot "$ROOT" npm --version 2>/dev/null)"
echo "the test command took $((SECONDS - started)) s; the whole check $SECONDS s"
if [ "$status" -ne 0 ]; then
  echo "check-fresh: bash scripts/test.sh failed in the fresh root (exit $status); log: $OUT/test.log" >&2
  exit 1
fi
echo "check-fresh: bash scripts/test.sh passed in a fresh Debian 12"
