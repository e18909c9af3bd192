#!/usr/bin/env bash
# bsplift.exe under wine on a private namespace LAN (scripts/lan): the PC on host 1, a simulated
# controller (the simulator's Windows build, under wine too) on host 2, a site of three on host 3.
# `list` must print the controller's exact line, and `upgrade MAC --yes` must end in "BSP Upgrade
# completed" with exit 0 and the payload byte-equal on the controller; then `upgrade --all
# --parallel 3` (member processes, their pipes and their job object) must upgrade the site. With SHOTS=1 the main dialog and the upgrade
# dialog are also run and photographed (tests/windows/shots.sh). Needs root.
#
#   tests/windows/lan_run.sh BUILD_DIR WORK_DIR SHOTS
set -euo pipefail
build=$(realpath "$1")
work=$2
shots=${3:-0}
source "$(dirname "$0")/../../scripts/common.sh"
cd "$BSPLIFT_ROOT"

lan=bswin$$
on_exit "scripts/lan down $lan"

fail() {
  echo "windows lan: FAILED: $*" >&2
  exit 1
}

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scripts/lan up "$lan" 3
# Wine's sockets and adapters are those of the namespace its server runs in, so each host has a
# prefix of its own, and its server is started inside the host's namespace.
on_host() {  # HOST command...
  local host=$1
  shift
  WINEPREFIX=$work/wine-$host ip netns exec "$lan-$host" "$@"
}
for host in 1 2 3; do
  mkdir -p "$work/wine-$host"
  on_host "$host" wineserver -p 120
  on_host "$host" wineboot -i >/dev/null 2>&1
  on_exit "WINEPREFIX=$work/wine-$host ip netns exec $lan-$host wineserver -k 2>/dev/null"
done

controller=$work/controller
controller_address=$(scripts/lan address 2)
mkdir -p "$controller"
(cd "$work" && on_host 2 wine "$build/bsplift-controller-sim.exe" --address "$controller_address" --port 7000 \
  --root "Z:$controller" --mac 0050C2D00002 --type 9 --subtype 0 \
  --name GARAGE --reboot-seconds 3 >"$work/controller.log" 2>&1) &
track_pid $!
for _ in $(seq 100); do grep -q listening "$work/controller.log" 2>/dev/null && break; sleep 0.1; done
grep -q listening "$work/controller.log" || fail "the simulated controller did not start: $(cat "$work/controller.log")"

payload=$work/pc
mkdir -p "$payload/BSP/UPGRADE"
head -c 2500000 /dev/urandom >"$payload/BSP/UPGRADE/rootfs.img"
head -c 300000 /dev/urandom >"$payload/BSP/UPGRADE/kernel.bin"
echo "BSP 7.1 windows" >"$payload/BSP/UPGRADE/version.txt"

# The console's line ends are CR LF on Windows; the lines themselves are the Linux build's.
status=0
(cd "$payload" && on_host 1 wine "$build/bsplift.exe" list >"$work/list.out" 2>"$work/list.err") || status=$?
[ "$status" -eq 0 ] || fail "list exited $status: $(cat "$work/list.err")"
expected=$(printf '00:50:C2:D0:00:02\t%15s\tR5' "$controller_address")
[ "$(tr -d '\r' <"$work/list.out")" = "$expected" ] || fail "list printed: $(cat -A "$work/list.out")"
echo "windows lan: wine bsplift.exe list printed the controller's line"

status=0
(cd "$payload" && on_host 1 wine "$build/bsplift.exe" upgrade 00:50:C2:D0:00:02 --yes >"$work/upgrade.out" 2>"$work/upgrade.err") ||
  status=$?
[ "$status" -eq 0 ] || fail "upgrade exited $status: $(tr -d '\r' <"$work/upgrade.out" | tail -5) $(cat "$work/upgrade.err")"
[ "$(tr -d '\r' <"$work/upgrade.out" | tail -1)" = "BSP Upgrade completed" ] || fail "upgrade ended: $(tail -3 "$work/upgrade.out")"
for f in rootfs.img kernel.bin version.txt; do
  cmp -s "$payload/BSP/UPGRADE/$f" "$controller/mmcblk0p4/UPGRADE/$f" || fail "$f differs on the controller"
done
echo "windows lan: wine bsplift.exe upgrade completed; every payload file is byte-equal on the controller"

# A site of three PD10 panels in one simulator on host 3; the filter leaves host 2's R5 out.
site=$work/site
site_address=$(scripts/lan address 3)
mkdir -p "$site"
(cd "$work" && on_host 3 wine "$build/bsplift-controller-sim.exe" --address "$site_address" --port 7100 \
  --root "Z:$site" --mac 0050C2D10001 --type 8 --subtype 10 --site 3 --reboot-seconds 2 >"$work/site.log" 2>&1) &
track_pid $!
for _ in $(seq 100); do [ "$(grep -c listening "$work/site.log" 2>/dev/null)" -ge 3 ] && break; sleep 0.1; done
[ "$(grep -c listening "$work/site.log")" -ge 3 ] || fail "the simulated site did not start: $(cat "$work/site.log")"
status=0
(cd "$payload" && on_host 1 wine "$build/bsplift.exe" upgrade --all --filter PD10 --parallel 3 --yes --wait 4 \
  >"$work/site.out" 2>"$work/site.err") || status=$?
[ "$status" -eq 0 ] || fail "upgrade --all exited $status: $(tr -d '\r' <"$work/site.out" | tail -5) $(cat "$work/site.err")"
for mac in 0050C2D10001 0050C2D10002 0050C2D10003; do
  shown=$(sed -E 's/(..)(..)(..)(..)(..)(..)/\1:\2:\3:\4:\5:\6/' <<<"$mac")
  grep -q "^$shown	0	completed" <(tr -d '\r' <"$work/site.out") || fail "no completed summary for $shown: $(tail -5 "$work/site.out")"
  for f in rootfs.img kernel.bin version.txt; do
    cmp -s "$payload/BSP/UPGRADE/$f" "$site/$mac/mmcblk0p4/UPGRADE/$f" || fail "$f differs on $shown"
  done
done
echo "windows lan: wine bsplift.exe upgrade --all --parallel 3 upgraded the site of three"

if [ "$shots" = 1 ]; then
  tests/windows/shots.sh "$build" "$work" "$lan"
fi
