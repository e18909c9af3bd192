#!/usr/bin/env bash
# Installs the Debian package, checks what an installer gets, and removes it again: bsplift
# --version, the capability for port 444, the man pages, the bash completion; then the removal
# takes every file away. As root.
#
# Where a private mount namespace and overlayfs work, all of it happens in a throwaway root: this
# machine's own file system seen through an overlay whose changes live in a tmpfs that vanishes
# with the namespace, so the machine is as it was however the test ends. Otherwise it installs on
# this machine (only when no bsplift package is installed already) and purges the package again on
# any exit.
#
#   tests/package/deb_install_test.sh dist/bsplift_VERSION_ARCH.deb
set -euo pipefail

# The checks, run where the package is to be installed (the throwaway root, or this machine).
# The programs by their installed paths: a bsplift installed from the sources under /usr/local may
# come first on PATH.
check_package() {  # DEB
  local deb=$1 failures=0 version log
  fail() { echo "deb install test: $*"; failures=$((failures + 1)); }
  version=$(dpkg-deb -f "$deb" Version)
  log=$(mktemp)
  if ! dpkg -i "$deb" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "deb install test: dpkg -i failed"
    return 1
  fi
  [[ $(/usr/bin/bsplift --version) == "bsplift $version"* ]] || fail "bsplift --version says \"$(/usr/bin/bsplift --version)\""
  [[ $(/usr/bin/bsplift-controller-sim --version) == "bsplift-controller-sim $version"* ]] ||
    fail "bsplift-controller-sim --version says \"$(/usr/bin/bsplift-controller-sim --version)\""
  [[ $(getcap /usr/bin/bsplift) == *cap_net_bind_service=ep* ]] ||
    fail "/usr/bin/bsplift lacks cap_net_bind_service: \"$(getcap /usr/bin/bsplift)\""
  [ -z "$(getcap /usr/bin/bsplift-controller-sim)" ] || fail "the simulator has a capability it does not need"
  local page
  for page in bsplift bsplift-controller-sim; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no /usr/share/man/man1/$page.1.gz"
    MANWIDTH=100 man -l "/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q -- '--version' ||
      fail "man $page does not show --version"
  done
  local reply
  reply=$(bash -c 'source /usr/share/bash-completion/completions/bsplift
                   COMP_WORDS=(bsplift upgrade --pa); COMP_CWORD=2; _bsplift; echo "${COMPREPLY[*]}"')
  [ "$reply" = --parallel ] || fail "the installed completion of \"bsplift upgrade --pa\" is \"$reply\""
  [ -f /usr/share/doc/bsplift/copyright ] && [ -f /usr/share/doc/bsplift/THIRD-PARTY-NOTICES ] ||
    fail "no copyright or THIRD-PARTY-NOTICES in /usr/share/doc/bsplift"

  dpkg --purge bsplift >"$log" 2>&1 || { cat "$log"; fail "dpkg --purge failed"; }
  rm -f "$log"
  local left
  left=$(ls -d /usr/bin/bsplift /usr/bin/bsplift-controller-sim /usr/share/man/man1/bsplift*.1.gz \
    /usr/share/bash-completion/completions/bsplift /usr/share/doc/bsplift 2>/dev/null || true)
  [ -z "$left" ] || fail "left after the purge: $left"
  [ $failures -eq 0 ] || return 1
  echo "deb install test: installed $(basename "$deb"), bsplift --version, getcap, man pages and completion checked, purged"
}

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace: the throwaway root on SCRATCH, and the checks in it.
  deb=$2
  scratch=$3
  mount -t tmpfs bsplift-deb-root "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
  for fs in proc sys dev; do mount --rbind "/$fs" "$scratch/root/$fs"; done
  mount -t tmpfs tmpfs "$scratch/root/tmp"
  cp "$deb" "$scratch/root/tmp/"
  exec chroot "$scratch/root" /bin/bash -c "$(declare -f check_package); check_package /tmp/$(basename "$deb")"
fi

deb=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "deb install test: needs root; skipped"
  exit 0
fi
# The throwaway root's mount point: an empty folder here, whatever is mounted on it in the namespace.
scratch=$(mktemp -d /tmp/bsplift-deb-root.XXXXXX)
trap 'rmdir "$scratch"' EXIT
# Whether a throwaway root can be made here at all, with dpkg's database in it (an overlay of / holds
# nothing of a /usr or /var mounted apart).
if unshare --mount --propagation private sh -c \
  'mount -t tmpfs t "$1" && mkdir "$1/u" "$1/w" "$1/r" &&
   mount -t overlay overlay -o "lowerdir=/,upperdir=$1/u,workdir=$1/w" "$1/r" &&
   chroot "$1/r" dpkg-query -W dpkg' probe "$scratch" >/dev/null 2>&1; then
  echo "deb install test: in a throwaway root (an overlay of / in a private mount namespace)"
  unshare --mount --propagation private "$0" --inside "$deb" "$scratch"
  exit $?
fi

echo "deb install test: no throwaway root here (no mount namespace or overlayfs); installing on this machine"
if dpkg-query -W bsplift >/dev/null 2>&1; then
  echo "deb install test: dpkg knows a bsplift package on this machine already; skipped, to leave it as it is"
  exit 0
fi
trap 'dpkg --purge bsplift >/dev/null 2>&1 || true; rmdir "$scratch"' EXIT
check_package "$deb"
