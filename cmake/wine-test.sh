#!/usr/bin/env bash
# The cross-compiling emulator of the Windows builds: runs one test program
# under wine, 64-bit or 32-bit.
#
#   wine-test.sh win64|win32 PROGRAM.exe [ARGS...]
#   wine-test.sh win32 --check [COMMAND...]   exit 77 (with the reason) unless
#                                             this kernel runs 32-bit wine itself,
#                                             else run COMMAND, if any
#   wine-test.sh win32 --emulators            the enabled binfmt_misc entries that
#                                             would run 32-bit programs instead of
#                                             the kernel (qemu's), one a line
#
# The prefix is made fresh under /tmp by the first test of a run and shared by
# the tests after it: KESTRIN_WINEPREFIX names the 64-bit one, the 32-bit one
# is the same name with "32" appended (dev.sh gives each run its own and
# removes them afterwards). 32-bit programs are run only where the kernel runs
# them itself; docs/testing.md says why and what runs them elsewhere.
set -uo pipefail
arch=${1:?usage: wine-test.sh win64|win32 PROGRAM [ARGS...]}
shift
prefix=${KESTRIN_WINEPREFIX:-/tmp/kestrin-wine-$(id -u)}
case $arch in
  win64) wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine=wine64 ;;
  win32) wine=/usr/lib/wine/wine; prefix=${prefix}32 ;;
  *) echo "wine-test.sh: no such wine: $arch" >&2; exit 2 ;;
esac

# Enabled entries claiming 32-bit x86 ELF programs (ELFCLASS32, e_machine 3):
# they run them under their interpreter (qemu) instead of the kernel.
i386_emulators() {
  local entry magic
  for entry in /proc/sys/fs/binfmt_misc/*; do
    grep -qx enabled "$entry" 2>/dev/null || continue
    magic=$(sed -n 's/^magic //p' "$entry")
    [ "${magic:0:10}" = 7f454c4601 ] && [ "${magic:36:4}" = 0300 ] && echo "$entry"
  done
  return 0
}

# Exits 77 unless 32-bit programs run here without an emulator.
check_native_i386() {
  local entry
  entry=$(i386_emulators | head -n1)
  if [ -n "$entry" ]; then
    echo "32-bit programs run through $(sed -n 's/^interpreter //p' "$entry") here" \
      "($entry); these tests judge only native runs (docs/testing.md)" >&2
    exit 77
  fi
  if ! "$wine" --version >/dev/null 2>&1; then
    echo "this kernel does not run 32-bit programs ($wine --version fails); ./dev.sh test win32" \
      "runs them through qemu instead (docs/testing.md)" >&2
    exit 77
  fi
}

if [ "$arch" = win32 ]; then
  [ "${1:-}" = --emulators ] && { i386_emulators; exit 0; }
  check_native_i386
  if [ "${1:-}" = --check ]; then
    shift
    [ $# -eq 0 ] && exit 0
    exec "$@"
  fi
fi

export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kestrin-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    # The session that set the prefix up ends first: in it the services
    # installed on demand (the Task Scheduler's) never answer; a new one
    # starts them as installed.
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null
    touch "$WINEPREFIX/.kestrin-ready"
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
