#!/usr/bin/env bash
# The cross-compiling emulator of the Windows builds: runs one test program
# under wine64. The prefix is made fresh under /tmp by the first test of a
# run (KESTRIN_WINEPREFIX names it; dev.sh gives each run its own and
# removes it afterwards) and shared by the tests after it.
set -uo pipefail
export WINEPREFIX=${KESTRIN_WINEPREFIX:-/tmp/kestrin-wine-$(id -u)}
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kestrin-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.kestrin-ready"
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
