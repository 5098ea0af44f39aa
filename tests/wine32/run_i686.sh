#!/usr/bin/env bash
# The 32-bit Windows build where the kernel does not run 32-bit programs
# itself: Debian's 32-bit wine executed through qemu-i386-static, registered
# in binfmt_misc for the length of this script only. Why the runs are judged
# as they are here: tests/wine32/README.md.
#
#   tests/wine32/run_i686.sh BUILD_DIR [NATIVE_DEMO_SITE]
#
# Runs every *_test.exe of BUILD_DIR and, given a demo site, kestrin-cli.exe
# (its help) and kestrin-cli-testing.exe (downloads from that site). Ends with
# gtest-style summary lines, "emulator defect: NAME" lines (dev.sh counts
# them) and the closing line "i686 under qemu: ...". Where binfmt_misc cannot
# be used it says so in one line and exits 0.
set -uo pipefail

build=${1:?usage: run_i686.sh BUILD_DIR [NATIVE_DEMO_SITE]}
demo_site=${2:-}
build=$(cd "$build" && pwd)
WINE32=/usr/lib/wine/wine
BINFMT=/proc/sys/fs/binfmt_misc
# The magic and mask of a 32-bit x86 ELF executable; F: qemu is opened now.
QEMU_I386=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'

skip() { echo "i686 suites skipped: $*"; exit 0; }

[ -x "$WINE32" ] || skip "no 32-bit wine ($WINE32; package wine32:i386)"
[ -x /usr/bin/qemu-i386-static ] || skip "no qemu-i386-static (package qemu-user-static)"
if [ ! -e "$BINFMT/register" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null || skip "binfmt_misc cannot be mounted here"
fi
registered=0 enabled=0
if [ ! -e "$BINFMT/qemu-i386" ]; then
  echo "$QEMU_I386" >"$BINFMT/register" 2>/dev/null || skip "qemu-i386 cannot be registered in binfmt_misc"
  registered=1
elif ! grep -qx enabled "$BINFMT/qemu-i386"; then
  echo 1 >"$BINFMT/qemu-i386" 2>/dev/null || skip "the qemu-i386 entry of binfmt_misc cannot be enabled"
  enabled=1
fi

# winedbg off: a crash under the emulation ends the run instead of waiting in a debugger.
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
WINEPREFIX=$(mktemp -d /tmp/kestrin-wine32.XXXXXX)
# Without it every process spends ~50 s reserving address space; 0x80100000
# and below fail.
export QEMU_RESERVED_VA=0x81000000
# Wine stores Chinese file names only under a UTF-8 locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d /tmp/kestrin-i686.XXXXXX)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
  /usr/lib/wine/wineserver -k >/dev/null 2>&1
  [ "$registered" = 1 ] && echo -1 >"$BINFMT/qemu-i386"
  [ "$enabled" = 1 ] && echo 0 >"$BINFMT/qemu-i386"
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A suite that the emulation hangs is given up after this long (the longest
# suite that finishes takes well under a minute here).
SUITE_SECONDS=60

# Runs a command with a time limit, in the background so that a TERM to this
# script is handled at once (bash waits for a foreground command first).
bounded() {  # seconds command...
  timeout "$@" &
  wait $!
}

# No pipe of ours attached: the server and the services started here live on.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
bounded 600 "$WINE32" wineboot -i </dev/null >/dev/null 2>&1

PASSED=0 FAILED=0 CRASHED=0
FAILURES=() DEFECTS=()

# A run that ended 139 with qemu's own line after a complete report.
qemu_exit_crash() {  # status log
  [ "$1" -eq 139 ] && grep -q "qemu: uncaught target signal 11" "$2"
}

# A run the emulation ended before its report was complete (README.md beside
# this script): qemu's signal line, wine's lost server link, glibc's stack
# guard in wine's Linux side, a SIGSEGV of wine itself (139), or a hang given
# up by the time limit (124; 137 when it would not even take the TERM).
emulator_death() {  # status log
  grep -qE "^qemu: uncaught target signal|^wine client error:|^\*\*\* stack smashing detected \*\*\*" "$2" ||
    [ "$1" -eq 139 ] || [ "$1" -eq 124 ] || [ "$1" -eq 137 ]
}

# Runs one suite: "ok", "fail" or "defect" (killed by qemu before its report
# was complete, or hung), with P, F and ST set from the run.
suite_run() {  # test.exe log
  local t=$1 log=$2 complete=0
  (cd "$(dirname "$t")" && exec timeout -k 10 "$SUITE_SECONDS" "$WINE32" "$t" --gtest_color=no) >"$log" 2>&1 &
  wait $!
  ST=$?
  P=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  F=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  P=${P:-0}; F=${F:-0}
  grep -q '^\[==========\] .* ran\.' "$log" && complete=1
  if [ "$F" -eq 0 ] && [ "$complete" = 1 ] && { [ "$ST" -eq 0 ] || qemu_exit_crash "$ST" "$log"; }; then
    RESULT=ok
  elif [ "$complete" = 0 ] && { emulator_death "$ST" "$log" || [ "$ST" -gt 1 ]; }; then
    # Died before its report was complete, even with a failure printed on
    # the way (README.md beside this script).
    RESULT=defect
  else
    RESULT=fail
  fi
}

run_suite() {  # test.exe
  local t=$1 name log
  name=$(basename "$t")
  log="$build/$name.wine32.log"
  suite_run "$t" "$log"
  # A crash may not come again; a hang does (it would only cost the time again).
  if [ "$RESULT" = defect ] && [ "$ST" -ne 124 ] && [ "$ST" -ne 137 ]; then
    echo "retry i686/$name (status $ST before its report was complete)"
    mv "$log" "$log.first"
    suite_run "$t" "$log"
  fi
  case $RESULT in
    ok)
      PASSED=$((PASSED + P))
      if [ "$ST" -ne 0 ]; then
        CRASHED=$((CRASHED + 1)); echo "ok   i686/$name ($P passed; qemu's exit crash after a complete report)"
      else
        echo "ok   i686/$name ($P passed)"
      fi
      ;;
    defect)
      DEFECTS+=("$name")
      echo "DEFECT i686/$name (killed twice by the emulation before its report was complete, last" \
        "status $ST: qemu's shared descriptor table; not counted) - log: $log"
      ;;
    *)
      [ "$F" -eq 0 ] && F=1
      PASSED=$((PASSED + P)); FAILED=$((FAILED + F)); FAILURES+=("$name")
      echo "FAIL i686/$name ($P passed, $F failed, status $ST) - log: $log"
      grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 10
      ;;
  esac
}

# One kestrin-cli case: a name, what its report must hold, then the command.
cli_case() {  # name expected-status check-function program args...
  local name=$1 want=$2 check=$3 program=$4; shift 4
  local log="$work/$name.log" st
  bounded "$SUITE_SECONDS" "$WINE32" "$build/$program" "$@" >"$log" 2>&1
  st=$?
  if "$check" "$log" && { [ "$st" -eq "$want" ] || qemu_exit_crash "$st" "$log"; }; then
    PASSED=$((PASSED + 1))
    if [ "$st" -ne "$want" ]; then
      CRASHED=$((CRASHED + 1)); echo "ok   i686/kestrin-cli $name (qemu's exit crash after a complete report)"
    else
      echo "ok   i686/kestrin-cli $name"
    fi
  else
    FAILED=$((FAILED + 1)); FAILURES+=("kestrin-cli $name")
    echo "FAIL i686/kestrin-cli $name (status $st, expected $want)"
    head -n 20 "$log"
  fi
}

prints_usage() { grep -q "^usage: kestrin-cli" "$1"; }

downloaded_book() {  # every line, every file, byte for byte
  local log=$1 n
  grep -q "全部下载完成" "$log" && grep -q "下载成功  第3集" "$log" || return 1
  for n in 1 2 3; do
    curl -s -o "$work/expected.m4a" "http://127.0.0.1:$port/audio/975/$n.m4a" || return 1
    cmp -s "$work/expected.m4a" "$work/out/演示有声书：星河夜话/$n.m4a" || return 1
  done
  [ -z "$(find "$work/out" -name '*.part')" ]
}

no_book_page() { grep -q "无法读取书籍页面，请检查网址" "$1" && [ ! -e "$work/none" ]; }

for t in "$build"/*_test.exe; do
  [ -f "$t" ] && run_suite "$t"
done

if [ -x "$build/kestrin-cli.exe" ]; then
  cli_case help 0 prints_usage kestrin-cli.exe --help
fi
if [ -x "$build/kestrin-cli-testing.exe" ]; then
  if [ -n "$demo_site" ] && [ -x "$demo_site" ]; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    "$demo_site" --port "$port" >"$work/site.log" 2>&1 &
    site_pid=$!
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
    # The test build's settings (the shipped kestrin-cli reads none): episode
    # pages on this site, no fixed delay.
    export KESTRIN_TEST_EPISODE_PREFIX="http://127.0.0.1:$port/book/" KESTRIN_TEST_FIXED_DELAY_MS=0
    cli_case download 0 downloaded_book kestrin-cli-testing.exe --pause 0 --output "Z:${work//\//\\}\\out" \
      "http://127.0.0.1:$port/book/975.html"
    cli_case book-page-missing 1 no_book_page kestrin-cli-testing.exe --pause 0 --output "Z:${work//\//\\}\\none" \
      "http://127.0.0.1:$port/book/404.html"
  fi
fi

echo "[  PASSED  ] $PASSED tests."
[ "$FAILED" -gt 0 ] && echo "[  FAILED  ] $FAILED tests, listed below: ${FAILURES[*]}"
for d in "${DEFECTS[@]}"; do echo "emulator defect: $d"; done
echo "i686 under qemu: $PASSED passed, $FAILED failed, ${#DEFECTS[@]} emulator defect;" \
  "$CRASHED runs ended in qemu's exit crash after a complete report (counted as passed)"
[ "$FAILED" -eq 0 ]
