#!/usr/bin/env bash
# Kestrin developer commands. Run from anywhere; everything happens in this tree.
#   ./dev.sh test   install what is missing, build every flavour, run every suite
#   ./dev.sh demo   start the demo site, download its sample book, show the files
#   ./dev.sh fuzz TARGET [SECONDS]   long libFuzzer run of one target
#   ./dev.sh bench  build and run the benchmarks
#   ./dev.sh package   the Windows release zips (32-bit and 64-bit) in build/packages
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc)

PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libbenchmark-dev libcurl4-openssl-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 curl time git
  python3 xvfb xdotool imagemagick fonts-wqy-microhei unzip
  wine32:i386 qemu-user-static)

log() { printf '\n== %s\n' "$*"; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  # wine32:i386 (the 32-bit build's tests) needs the i386 architecture. It
  # also makes /usr/bin/wine the 32-bit loader; 64-bit runs call wine64 by path.
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_build DIR [cmake args...]
configure_build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS" >"$dir.build.log" 2>&1 ||
    { tail -n 60 "$dir.build.log"; return 1; }
}

PASSED=0
FAILED=0
FAILURES=()

# Counts a gtest run from its own summary lines; a run that crashed before
# printing them counts as one failure.
count_gtest() {
  local name=$1 logfile=$2 status=$3
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$logfile" | tail -n1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$logfile" | tail -n1)
  p=${p:-0}; f=${f:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  PASSED=$((PASSED + p)); FAILED=$((FAILED + f))
  if [ "$f" -ne 0 ]; then
    FAILURES+=("$name")
    echo "FAIL $name ($p passed, $f failed) - log: $logfile"
    grep -E '^\[  FAILED  \]|Failure|ERROR|runtime error' "$logfile" | head -n 20
  else
    echo "ok   $name ($p passed)"
  fi
}

count_one() {  # name status
  if [ "$2" -eq 0 ]; then PASSED=$((PASSED + 1)); echo "ok   $1"
  else FAILED=$((FAILED + 1)); FAILURES+=("$1"); echo "FAIL $1"; fi
}

run_gtests() {  # label dir [runner...]
  local label=$1 dir=$2; shift 2
  local t
  for t in "$dir"/*_test "$dir"/*_test.exe; do
    [ -f "$t" ] || continue
    local name; name="$label/$(basename "$t")"
    local logfile="$dir/$(basename "$t").log"
    "$@" "$t" --gtest_color=no >"$logfile" 2>&1
    count_gtest "$name" "$logfile" $?
  done
}

fresh_wine_prefix() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/kestrin-wine.XXXXXX)
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
}

wine_run() { /usr/lib/wine/wine64 "$@"; }

cmd_test() {
  install_packages || { echo "0 passed, 1 failed"; exit 1; }
  mkdir -p build

  log "native build"
  if configure_build build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    run_gtests native build/native
  else count_one native-build 1; fi

  log "sanitizer build (address, undefined)"
  if configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=ON; then
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_gtests asan build/asan
  else count_one asan-build 1; fi

  log "thread sanitizer build"
  if configure_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TSAN=ON; then
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_gtests tsan build/tsan
  else count_one tsan-build 1; fi

  log "Windows x86_64 build, tests under wine64"
  if configure_build build/win64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release; then
    fresh_wine_prefix
    run_gtests wine64 build/win64 wine_run
    /usr/lib/wine/wineserver -k >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
    # The window: its own X server and wine prefix, started by the test.
    (cd build/win64 && ctest -R '^window_win32$' --output-on-failure) >build/win64/window_win32.log 2>&1
    count_gtest wine64/window_win32 build/win64/window_win32.log $?
  else count_one win64-build 1; fi

  log "Windows i686 build (32-bit target), suites under 32-bit wine and qemu"
  if configure_build build/win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release; then
    tests/wine32/run_i686.sh build/win32 build/native/demo-site >build/win32/wine32.log 2>&1
    local st=$?
    grep -vE '^\[  (PASSED|FAILED)  \]' build/win32/wine32.log
    grep -q '^i686 suites skipped' build/win32/wine32.log || count_gtest wine32/i686 build/win32/wine32.log $st
  else count_one win32-i686-build 1; fi

  log "short fuzz runs"
  if configure_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_COMPILER=clang -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF; then
    local f
    for f in build/fuzz/*_fuzz; do
      [ -f "$f" ] || continue
      local name; name=$(basename "$f")
      local corpus; corpus=$(mktemp -d)
      [ -d "fuzz/corpus/${name%_fuzz}" ] && cp -r "fuzz/corpus/${name%_fuzz}/." "$corpus/"
      "$f" -max_total_time="${FUZZ_SECONDS:-5}" -max_len=4096 "$corpus" >"build/fuzz/$name.log" 2>&1
      local st=$?
      rm -rf "$corpus"
      count_one "fuzz/$name" $st
      [ $st -ne 0 ] && tail -n 30 "build/fuzz/$name.log"
    done
  else count_one fuzz-build 1; fi

  echo
  [ ${#FAILURES[@]} -gt 0 ] && echo "failed suites: ${FAILURES[*]}"
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

cmd_demo() {
  install_packages || exit 1
  mkdir -p build
  log "building"
  configure_build build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
  if [ ! -x build/native/kestrin-cli ] || [ ! -x build/native/demo-site ]; then
    echo "kestrin-cli or the demo site is not built yet."
    exit 1
  fi
  local out=${DEMO_OUTPUT:-$ROOT/build/demo-downloads}
  rm -rf "$out"; mkdir -p "$out"
  log "starting the demo site on 127.0.0.1:8975"
  build/native/demo-site --port 8975 &
  local site=$!
  trap 'kill $site 2>/dev/null' EXIT
  for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8975/ && break; sleep 0.1; done
  log "downloading the sample book into $out"
  build/native/kestrin-cli --pause 1 --output "$out" http://127.0.0.1:8975/book/975.html
  local st=$?
  log "written"
  find "$out" -type f -exec ls -l {} +
  kill $site 2>/dev/null
  exit $st
}

cmd_fuzz() {
  local target=${1:?usage: ./dev.sh fuzz TARGET [SECONDS]} seconds=${2:-600}
  install_packages || exit 1
  mkdir -p build
  configure_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF || exit 1
  mkdir -p "build/fuzz-corpus/$target"
  [ -d "fuzz/corpus/$target" ] && cp -rn "fuzz/corpus/$target/." "build/fuzz-corpus/$target/"
  "build/fuzz/${target}_fuzz" -max_total_time="$seconds" "build/fuzz-corpus/$target"
}

cmd_bench() {
  install_packages || exit 1
  mkdir -p build
  configure_build build/bench -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BENCH=ON -DKESTRIN_TESTS=OFF || exit 1
  local b
  for b in build/bench/*_bench; do
    [ -x "$b" ] && { log "$(basename "$b")"; "$b"; }
  done
  for s in bench/*.sh; do
    [ -f "$s" ] && { log "$s"; bash "$s" build/bench; }
  done
}

cmd_package() {
  install_packages || exit 1
  mkdir -p build/packages
  local arch dir st=0
  for arch in i686 x86_64; do
    dir=build/package-$arch
    log "Windows $arch release"
    if configure_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKESTRIN_TESTS=OFF; then
      (cd "$dir" && cpack -B "$ROOT/build/packages" >cpack.log 2>&1) || { cat "$dir/cpack.log"; st=1; }
    else st=1; fi
  done
  rm -rf build/packages/_CPack_Packages
  ls -l build/packages/*.zip
  exit $st
}

case "${1:-}" in
  test) cmd_test ;;
  demo) cmd_demo ;;
  fuzz) shift; cmd_fuzz "$@" ;;
  bench) cmd_bench ;;
  package) cmd_package ;;
  *) echo "usage: ./dev.sh test | demo | fuzz TARGET [SECONDS] | bench | package"; exit 2 ;;
esac
