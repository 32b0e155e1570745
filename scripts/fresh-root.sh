# A fresh Debian 12 for scripts/check-package.sh and scripts/check-fresh.sh (sourced, not run):
# `debootstrap --variant=minbase bookworm` from the archive this machine's apt uses, with the
# suites of an installed Debian 12, and the kernel's file systems bound in for chroot.
#   fresh_root_make ROOT LOG      makes ROOT afresh (debootstrap's output goes to LOG)
#   fresh_root_mount ROOT         binds /proc, /sys, /dev into ROOT until fresh_root_cleanup
#   fresh_root_cleanup ROOT       unmounts, and removes ROOT unless KEEP_ROOT=1
# Needs root and debootstrap (installed here when missing).

fresh_root_mounted=()

fresh_root_make() {
  local root=$1 log=$2 uris mirror security conf
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  fi
  rm -rf --one-file-system "$root"
  uris=$( (grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
           awk '$1 == "deb" {print $2}' /etc/apt/sources.list 2>/dev/null) || true)
  mirror=$(grep -v security <<<"$uris" | head -n1 || true)
  security=$(grep security <<<"$uris" | head -n1 || true)
  debootstrap --variant=minbase bookworm "$root" ${mirror:+"$mirror"} >"$log" 2>&1 ||
    { tail -n 20 "$log"; return 1; }
  tail -n 1 "$log"
  mirror=$(awk '$1 == "deb" {print $2; exit}' "$root/etc/apt/sources.list")
  # The suites of an installed Debian 12: its updates and security fixes too.
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    echo "deb ${security:-${mirror%/debian}/debian-security} bookworm-security main"
  } >"$root/etc/apt/sources.list"
  # A mirror that serves a fixed snapshot needs apt's check of the lists' age turned off.
  for conf in /etc/apt/apt.conf.d/*; do
    if grep -qs 'Check-Valid-Until' "$conf"; then cp "$conf" "$root/etc/apt/apt.conf.d/"; fi
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

fresh_root_mount() {
  local root=$1 fs
  for fs in proc sys dev dev/pts dev/shm; do
    mount --bind "/$fs" "$root/$fs"
    fresh_root_mounted+=("$root/$fs")
  done
}

# The authorities that this machine's administrator added to its trust store (those of
# /etc/ssl/certs/ca-certificates.crt that Debian's Mozilla set lacks), placed where an
# administrator of the fresh root would add them: /usr/local/share/ca-certificates. Behind a
# proxy that inspects TLS (a company's), npm reaches its registry only through that authority.
fresh_root_local_authorities() {
  local root=$1
  mkdir -p "$root/usr/local/share/ca-certificates"
  python3 - "$root/usr/local/share/ca-certificates" <<'EOF'
import glob, os, re, sys
def certificates(text):
    return [c.strip() for c in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)]
debian = set()
for name in glob.glob("/usr/share/ca-certificates/mozilla/*.crt"):
    with open(name) as f:
        debian.update(certificates(f.read()))
try:
    with open("/etc/ssl/certs/ca-certificates.crt") as f:
        local = [c for c in certificates(f.read()) if c not in debian]
except FileNotFoundError:
    local = []
for number, pem in enumerate(local, 1):
    with open(os.path.join(sys.argv[1], "local-authority-%d.crt" % number), "w") as f:
        f.write(pem + "\n")
print("%d locally added authorities of this machine copied into the root" % len(local))
EOF
}

fresh_root_cleanup() {
  local root=$1 i
  for ((i = ${#fresh_root_mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${fresh_root_mounted[i]}" 2>/dev/null || true
  done
  fresh_root_mounted=()
  if [ "${KEEP_ROOT:-0}" != 1 ] && [ -n "$root" ] && [ -d "$root" ]; then rm -rf --one-file-system "$root"; fi
}
