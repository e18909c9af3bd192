# Sourced by the scripts, the bench runners and the Windows LAN run: what they share, each in one place.
# Not a command of its own.

# The checkout's root, whichever script sourced this.
BSPLIFT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Builds use every core there is.
BSPLIFT_JOBS=$(nproc)

# One build folder per kind of build, each named by a variable of its own, so that one kind never
# reconfigures another's folder: a plain build (BUILD_DIR), with the sanitizers (SANITIZE_BUILD_DIR),
# the fuzz targets (FUZZ_BUILD_DIR) and the Windows cross-build (WINDOWS_BUILD_DIR).
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}

# The private LAN of scripts/lan: host I is $LAN_SUBNET.(10+I)/24. tests/CMakeLists.txt reads this
# line, so the tests and their tools use the same subnet.
LAN_SUBNET=10.231.0

# The packages, by what needs them: building and testing on Linux (groff for the man page test),
# and the Windows cross-build with its tests under wine.
BSPLIFT_PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev
  nlohmann-json3-dev
  iproute2 socat
  libcap2-bin util-linux
  libwxgtk3.2-dev libgtk-3-dev xvfb xauth xdotool imagemagick
  clang libclang-rt-14-dev llvm
  groff-base
)
# scripts/package: the Debian package's tools (dpkg-shlibdeps, lintian) and, for its postinst and
# install test, setcap and getcap.
BSPLIFT_PACKAGE_PACKAGES=(dpkg-dev lintian libcap2-bin man-db)
BSPLIFT_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev wine wine64 xvfb xauth xdotool imagemagick iproute2 cmake make
)

# check_windows_executable EXE: one file on the laptop. The executable may import only what every
# Windows has: a DLL of the toolchain (zlib1, libstdc++, libwinpthread) would load under wine, which
# carries its own, and fail on a real machine. And it exports ezcompressTS2 for whoever loads it.
check_windows_executable() {
  local exe=$1 imports table foreign
  local system='^(KERNEL32|USER32|GDI32|COMCTL32|WS2_32|IPHLPAPI|ADVAPI32|MSVCRT|SHELL32|OLE32|BCRYPT)\.DLL$'
  table=$(x86_64-w64-mingw32-objdump -p "$exe")
  imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$table")
  foreign=$(grep -Ev "$system" <<<"$imports" || true)
  if [ -n "$foreign" ]; then
    echo "$exe imports DLLs that Windows does not carry: $foreign" >&2
    return 1
  fi
  if ! grep -qE '\] ezcompressTS2\s*$' <<<"$table"; then
    echo "$exe does not export ezcompressTS2" >&2
    return 1
  fi
  echo "$exe ($(stat -c %s "$exe") bytes) imports only $(tr '\n' ' ' <<<"$imports")and exports ezcompressTS2"
}

# install_missing WHO PACKAGE...: installs those of the packages that are missing (as root, after
# apt-get update), saying which; fails without root when something is missing.
install_missing() {
  local who=$1
  shift
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$who: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: need root to install packages" >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# print_help: the sourcing script's header comment (from its second line to the first line that
# is not a comment), as its --help.
print_help() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

# Clean-up on exit, however the script ends (Ctrl-C included): on_exit adds a command, track_pid a
# process to end (killed, then waited for). They run once, processes first, then the commands in
# the reverse order of their adding.
BSPLIFT_EXIT_COMMANDS=()
BSPLIFT_EXIT_PIDS=()
on_exit() { BSPLIFT_EXIT_COMMANDS+=("$1"); }
track_pid() { BSPLIFT_EXIT_PIDS+=("$1"); }
bsplift_run_exit() {
  trap - EXIT INT TERM
  local pid i
  for pid in "${BSPLIFT_EXIT_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${BSPLIFT_EXIT_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ((i = ${#BSPLIFT_EXIT_COMMANDS[@]} - 1; i >= 0; i--)); do eval "${BSPLIFT_EXIT_COMMANDS[$i]}" || true; done
}
trap bsplift_run_exit EXIT
trap 'exit 130' INT TERM
