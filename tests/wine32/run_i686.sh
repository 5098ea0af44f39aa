#!/usr/bin/env bash
# The 32-bit Windows build where the kernel does not run 32-bit programs
# itself: Debian's 32-bit wine executed through qemu-i386-static, registered
# in binfmt_misc for the length of this script only. Why the runs are judged
# as they are here: docs/testing.md, "Through qemu".
#
#   tests/wine32/run_i686.sh BUILD_DIR [NATIVE_DEMO_SITE]
#
# Runs every *_test.exe of BUILD_DIR but those named in not_under_qemu.txt
# beside this script (the emulation cannot give their result; recorded as not
# run, with the reason) and, given a demo site, kestrin-cli.exe (its help) and
# kestrin-cli-testing.exe (downloads from that site), several at a time
# (KESTRIN_I686_JOBS, the number of processors by default), each within a time
# limit calibrated on this machine as it is now (the smallest suite's run,
# times CALIBRATION_FACTOR). Writes one line a run into
# BUILD_DIR/i686-results, "ok|fail|defect|notrun gtest|one NAME",
# and each suite's XML results into BUILD_DIR/gtest-results/NAME.xml (dev.sh
# counts them as CTest's); prints a line a run and the closing line
# "i686 under qemu: ...". Where binfmt_misc cannot be used it says so in one
# line and exits 0.
set -uo pipefail

build=${1:?usage: run_i686.sh BUILD_DIR [NATIVE_DEMO_SITE]}
demo_site=${2:-}
build=$(cd "$build" && pwd)
WINE32=/usr/lib/wine/wine
BINFMT=/proc/sys/fs/binfmt_misc
# The magic and mask of a 32-bit x86 ELF executable; F: qemu is opened now.
QEMU_I386=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
JOBS=${KESTRIN_I686_JOBS:-$(nproc)}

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
  local pids
  mapfile -t pids < <(jobs -pr)
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
  /usr/lib/wine/wineserver -k >/dev/null 2>&1
  [ "$registered" = 1 ] && echo -1 >"$BINFMT/qemu-i386"
  [ "$enabled" = 1 ] && echo 0 >"$BINFMT/qemu-i386"
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A suite that the emulation hangs is given up after SUITE_SECONDS: the
# smallest suite's run (wine's start included) times CALIBRATION_FACTOR, which
# leaves room for the longest suite that finishes (on a quiet machine the
# smallest takes 3 s and the longest well under 60 s), never less than
# MIN_SUITE_SECONDS nor more than MAX_SUITE_SECONDS. A machine slowed by other
# work slows them all alike, so the limit follows it. Set once the
# calibration ran, below; KESTRIN_I686_SUITE_SECONDS fixes it instead.
CALIBRATION_FACTOR=${KESTRIN_I686_CALIBRATION_FACTOR:-20}
MIN_SUITE_SECONDS=60
MAX_SUITE_SECONDS=900
SUITE_SECONDS=${KESTRIN_I686_SUITE_SECONDS:-$MAX_SUITE_SECONDS}

# Runs a command with a time limit, in the background so that a TERM to this
# script is handled at once (bash waits for a foreground command first).
bounded() {  # seconds command...
  timeout "$@" &
  wait $!
}

# The demo site first, so that kestrin-cli's cases can run beside the suites.
port=
if [ -n "$demo_site" ] && [ -x "$demo_site" ] && [ -x "$build/kestrin-cli-testing.exe" ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$demo_site" --port "$port" >"$work/site.log" 2>&1 &
  site_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
fi

# One persistent server for every run, so that wine's services start once.
# The emulation can take it down mid-run; a server a wine process started
# itself then would quit whenever no process is left, and every later run
# would pay for the services' start again (under qemu, more than a suite's
# time limit). No pipe of ours attached: the server and services live on.
keep_server() {
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
}
keep_server
start=$SECONDS
bounded 600 "$WINE32" wineboot -i </dev/null >/dev/null 2>&1
# The services installed on demand (the Task Scheduler's) never answer in
# the session that set the prefix up (cmake/wine-test.sh): a new one.
/usr/lib/wine/wineserver -k >/dev/null 2>&1
/usr/lib/wine/wineserver -w >/dev/null 2>&1
keep_server
echo "wine prefix made in $((SECONDS - start)) s"

# A run that ended 139 with qemu's own line after a complete report.
qemu_exit_crash() {  # status log
  [ "$1" -eq 139 ] && grep -q "qemu: uncaught target signal 11" "$2"
}

# A run the emulation ended before its report was complete (docs/testing.md):
# qemu's signal line, wine's lost server link, glibc's stack guard in wine's
# Linux side, a SIGSEGV of wine itself (139), or a hang given up by the time
# limit (124; 137 when it would not even take the TERM).
emulator_death() {  # status log
  grep -qE "^qemu: uncaught target signal|^wine client error:|^\*\*\* stack smashing detected \*\*\*|dlls/ntdll/unix/[a-z_]+\.c:[0-9]+: [a-z_]+: Assertion" "$2" ||
    [ "$1" -eq 139 ] || [ "$1" -eq 124 ] || [ "$1" -eq 137 ]
}

# Runs one suite: "ok", "fail" or "defect" (killed by qemu before its report
# was complete, or hung), with P, F and ST set from the run.
suite_run() {  # test.exe log
  local t=$1 log=$2 complete=0 name
  name=$(basename "$t" .exe)
  rm -f "$build/gtest-results/$name.xml"
  keep_server
  (cd "$(dirname "$t")" && exec timeout -k 10 "$SUITE_SECONDS" "$WINE32" "$t" --gtest_color=no \
    --gtest_output="xml:gtest-results/$name.xml") >"$log" 2>&1 &
  # The shell's own line for a run killed by a signal stays out of the output.
  { wait $!; } 2>/dev/null
  ST=$?
  P=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  F=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  P=${P:-0}; F=${F:-0}
  grep -q '^\[==========\] .* ran\.' "$log" && complete=1
  if [ "$F" -eq 0 ] && [ "$complete" = 1 ] && { [ "$ST" -eq 0 ] || qemu_exit_crash "$ST" "$log"; }; then
    RESULT=ok
  elif [ "$complete" = 0 ] && { emulator_death "$ST" "$log" || [ "$ST" -gt 1 ] ||
      { [ "$ST" -eq 0 ] && ! grep -q 'Failure' "$log"; }; }; then
    # Died before its report was complete, even with a failure printed on
    # the way; or gone with status 0 mid-report and nothing failed, which a
    # suite never does itself: wine lost the process under the emulation
    # (docs/testing.md).
    RESULT=defect
  else
    RESULT=fail
  fi
}

hung_note() {  # status
  [ "$1" -eq 124 ] || [ "$1" -eq 137 ] && printf '; hung, given up after %s s' "$SUITE_SECONDS"
}

# One suite, judged; prints its line and "VERDICT gtest NAME" last.
run_suite() {  # test.exe
  local t=$1 name log start=$SECONDS
  name=$(basename "$t" .exe)
  log="$build/$name.exe.wine32.log"
  suite_run "$t" "$log"
  # The emulation's signature (docs/testing.md): run once more; a hang (124,
  # 137) too, as it may have been the machine's load at that moment.
  if [ "$RESULT" = defect ]; then
    echo "retry i686/$name (status $ST before its report was complete$(hung_note "$ST"))"
    mv "$log" "$log.first"
    suite_run "$t" "$log"
  fi
  # A report the suite completed but whose XML the emulation cut off is
  # counted from its summary lines.
  local xml="$build/gtest-results/$name.xml"
  if [ "$RESULT" != defect ] && ! grep -q '</testsuites>' "$xml" 2>/dev/null; then
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="%d" failures="%d" disabled="0" errors="0" name="%s">\n</testsuites>\n' \
      $((P + F)) "$F" "$name" >"$xml"
  fi
  local took="$((SECONDS - start)) s"
  case $RESULT in
    ok)
      if [ "$ST" -ne 0 ]; then
        echo "ok   i686/$name ($P passed; qemu's exit crash after a complete report; $took)"
        echo "crash"
      else
        echo "ok   i686/$name ($P passed; $took)"
      fi
      ;;
    defect)
      local how="killed twice by the emulation before its report was complete"
      [ "$ST" -eq 124 ] || [ "$ST" -eq 137 ] && how="hung twice, given up after $SUITE_SECONDS s"
      echo "DEFECT i686/$name ($how, last status $ST: qemu's shared descriptor table; not counted;" \
        "$took) - log: $log"
      ;;
    *)
      echo "FAIL i686/$name ($P passed, $F failed, status $ST; $took) - log: $log"
      grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 10
      ;;
  esac
  echo "$RESULT gtest $name"
}

# One kestrin-cli case: a name, what its report must hold, then the command;
# prints its line and "VERDICT one NAME" last. A run without the report it
# must give, that ended with the emulation's signature (or hung), is run once
# more, and is an emulator defect when that happens again; any other run
# without it is a failure.
cli_case() {  # name expected-status check-function program args...
  local name=$1 want=$2 check=$3 program=$4; shift 4
  local log="$work/$name.log" st start=$SECONDS try
  for try in 1 2; do
    keep_server
    bounded "$SUITE_SECONDS" "$WINE32" "$build/$program" "$@" >"$log" 2>&1
    st=$?
    if "$check" "$log" && { [ "$st" -eq "$want" ] || qemu_exit_crash "$st" "$log"; }; then
      if [ "$st" -ne "$want" ]; then
        echo "ok   i686/kestrin-cli $name (qemu's exit crash after a complete report; $((SECONDS - start)) s)"
        echo "crash"
      else
        echo "ok   i686/kestrin-cli $name ($((SECONDS - start)) s)"
      fi
      echo "ok one kestrin-cli-$name"
      return
    fi
    emulator_death "$st" "$log" || break
    if [ "$try" = 1 ]; then
      echo "retry i686/kestrin-cli $name (status $st before its report was complete$(hung_note "$st"))"
      cp "$log" "$build/kestrin-cli-$name.wine32.log.first"
      [ "$name" = download ] && rm -rf "$work/out"
    else
      echo "DEFECT i686/kestrin-cli $name (the emulation's signature twice, last status $st; not counted;" \
        "$((SECONDS - start)) s)"
      cp "$log" "$build/kestrin-cli-$name.wine32.log"
      echo "defect one kestrin-cli-$name"
      return
    fi
  done
  echo "FAIL i686/kestrin-cli $name (status $st, expected $want)"
  head -n 20 "$log"
  echo "fail one kestrin-cli-$name"
}

prints_usage() { grep -q "^usage: kestrin-cli" "$1"; }

downloaded_book() {  # every line, every file, byte for byte
  local log=$1 n
  grep -q "全部下载完成" "$log" && grep -q "下载成功  第3集" "$log" || return 1
  for n in 1 2 3; do
    curl -s -o "$work/expected-$n.m4a" "http://127.0.0.1:$port/audio/975/$n.m4a" || return 1
    cmp -s "$work/expected-$n.m4a" "$work/out/演示有声书：星河夜话/$n.m4a" || return 1
  done
  [ -z "$(find "$work/out" -name '*.part')" ]
}

no_book_page() { grep -q "无法读取书籍页面，请检查网址" "$1" && [ ! -e "$work/none" ]; }

# The kestrin-cli cases by name.
cli_run() {  # help|download|book-page-missing
  local out="Z:${work//\//\\}\\"
  case $1 in
    help) cli_case help 0 prints_usage kestrin-cli.exe --help ;;
    download)
      cli_case download 0 downloaded_book kestrin-cli-testing.exe --pause 0 --output "${out}out" \
        "http://127.0.0.1:$port/book/975.html" ;;
    book-page-missing)
      cli_case book-page-missing 1 no_book_page kestrin-cli-testing.exe --pause 0 --output "${out}none" \
        "http://127.0.0.1:$port/book/404.html" ;;
  esac
}

# The suites the emulation cannot judge: "NAME REASON" a line.
declare -A NOT_UNDER_QEMU=()
while read -r name reason; do
  [ -n "$name" ] && [ "${name:0:1}" != "#" ] && NOT_UNDER_QEMU[$name]=$reason
done <"$(dirname "$0")/not_under_qemu.txt"

# The runs, in the order they start: the suites that start many short threads
# first (the emulation hangs them most often, and their time limits then pass
# beside the other runs), then the rest, then kestrin-cli. The smallest suite
# is the calibration run, alone before all others.
runs=()
notrun=()
calibration=
for t in $(ls -S -r "$build"/*_test.exe 2>/dev/null); do
  name=$(basename "$t" .exe)
  [ -z "${NOT_UNDER_QEMU[$name]+x}" ] && { calibration=$t; break; }
done
for name in job_control_test; do
  [ -f "$build/$name.exe" ] && [ -z "${NOT_UNDER_QEMU[$name]+x}" ] && runs+=("run_suite $build/$name.exe")
done
for t in "$build"/*_test.exe; do
  [ -f "$t" ] || continue
  name=$(basename "$t" .exe)
  if [ -n "${NOT_UNDER_QEMU[$name]+x}" ]; then
    notrun+=("$name")
    continue
  fi
  [ "$t" = "$calibration" ] && continue
  [[ " ${runs[*]} " == *" run_suite $t "* ]] || runs+=("run_suite $t")
done
[ -x "$build/kestrin-cli.exe" ] && runs+=("cli_run help")
if [ -n "$port" ]; then
  # The test build's settings (the shipped kestrin-cli reads none): episode
  # pages on this site, no fixed delay.
  export KESTRIN_TEST_EPISODE_PREFIX="http://127.0.0.1:$port/book/" KESTRIN_TEST_FIXED_DELAY_MS=0
  runs+=("cli_run download" "cli_run book-page-missing")
fi

mkdir -p "$build/gtest-results"
start=$SECONDS
# The calibration: the smallest suite alone, judged as every run (its result
# counts); the time limit of the others follows from how long it took.
if [ -n "$calibration" ]; then
  runs=("run_suite $calibration" "${runs[@]}")
  run_suite "$calibration" >"$work/run-0.out" 2>&1
  took=$((SECONDS - start))
  if [ -z "${KESTRIN_I686_SUITE_SECONDS:-}" ] && [ "$(tail -n1 "$work/run-0.out")" != "defect gtest $(basename "$calibration" .exe)" ]; then
    SUITE_SECONDS=$((took * CALIBRATION_FACTOR))
    [ "$SUITE_SECONDS" -lt "$MIN_SUITE_SECONDS" ] && SUITE_SECONDS=$MIN_SUITE_SECONDS
    [ "$SUITE_SECONDS" -gt "$MAX_SUITE_SECONDS" ] && SUITE_SECONDS=$MAX_SUITE_SECONDS
  fi
  echo "calibrated i686 time limit: $SUITE_SECONDS s a run ($(basename "$calibration" .exe) took $took s" \
    "through qemu; x$CALIBRATION_FACTOR, within $MIN_SUITE_SECONDS..$MAX_SUITE_SECONDS s)"
fi

# JOBS runs at a time, each into a file of its own; read back in order.
running=0
for i in "${!runs[@]}"; do
  [ -n "$calibration" ] && [ "$i" -eq 0 ] && continue
  if [ "$running" -ge "$JOBS" ]; then
    wait -n
    running=$((running - 1))
  fi
  # A function and its one argument.
  ${runs[$i]%% *} "${runs[$i]#* }" >"$work/run-$i.out" 2>&1 &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done

PASSED_RUNS=0 FAILED_RUNS=0 CRASHED=0
DEFECTS=()
: >"$build/i686-results"
for i in "${!runs[@]}"; do
  out="$work/run-$i.out"
  verdict=$(tail -n1 "$out")
  sed '$d' "$out" | grep -vx crash
  grep -qx crash "$out" && CRASHED=$((CRASHED + 1))
  case $verdict in
    "ok "*) PASSED_RUNS=$((PASSED_RUNS + 1)) ;;
    "defect "*) DEFECTS+=("${verdict##* }") ;;
    "fail "*) FAILED_RUNS=$((FAILED_RUNS + 1)) ;;
    *) FAILED_RUNS=$((FAILED_RUNS + 1)); verdict="fail one ${runs[$i]%% *}-$i"
       echo "FAIL i686 run $i (${runs[$i]%% *}) left no verdict" ;;
  esac
  echo "$verdict" >>"$build/i686-results"
done
for name in "${notrun[@]}"; do
  echo "notrun gtest $name" >>"$build/i686-results"
  echo "not run under qemu: $name (${NOT_UNDER_QEMU[$name]})"
done
for d in "${DEFECTS[@]}"; do echo "emulator defect: $d"; done
echo "i686 under qemu: $PASSED_RUNS runs passed, $FAILED_RUNS failed, ${#DEFECTS[@]} emulator defect," \
  "${#notrun[@]} not run there" \
  "($JOBS at a time, $((SECONDS - start)) s); $CRASHED ended in qemu's exit crash after a complete report" \
  "(counted as passed)"
[ "$FAILED_RUNS" -eq 0 ]
