#!/usr/bin/env bash
# Kestrin developer commands. Run from anywhere; everything happens in this tree.
#   ./dev.sh test   install what is missing, build every flavour, run every suite
#   ./dev.sh test native   the same for one or more presets only (CMakePresets.json)
#   ./dev.sh demo   start the demo site; with a display open the window on its sample book,
#                   without one download it with kestrin-cli; show the files
#   ./dev.sh fuzz TARGET [SECONDS]   long libFuzzer run of one target
#   ./dev.sh bench  build and run the benchmarks
#   ./dev.sh package [deb|win]   the Debian package (build/release/kestrin_*.deb, checked
#                   by lintian) and the Windows zips and installers, 32-bit and 64-bit; all
#                   of them, with SHA256SUMS, in build/packages; both kinds by default
# Every build is a preset of CMakePresets.json, in build/<preset>.
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc)

# What the demo needs, what the window adds, and what the suites, sanitizers,
# cross builds and fuzzers need on top.
# libdbus: kestrin-cli asks logind (on the system bus) to keep the system awake.
# ccache: every build compiles through it (the top CMakeLists.txt).
DEMO_PACKAGES=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev libdbus-1-dev curl ccache)
GUI_PACKAGES=(libgtk-3-dev)
# The window tests: their own X server, real keys and clicks, the
# accessibility bus, screenshots, a font with the Chinese glyphs, xprop
# (x11-utils) for the window's hints, and the validators of the desktop entry
# and the AppStream data (the CTest test desktop_entry_validate).
WINDOW_TEST_PACKAGES=("${GUI_PACKAGES[@]}" libatspi2.0-dev at-spi2-core dbus xvfb xdotool imagemagick
  fonts-wqy-microhei x11-utils desktop-file-utils appstream)
# The Win32 window's tests drive it from a Python script; the 32-bit build
# runs under Debian's 32-bit wine, through qemu-i386-static where the kernel
# does not run 32-bit programs itself.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 python3 unzip)
WINE32_PACKAGES=(wine32:i386 qemu-user-static)
# dbus-daemon: the private bus of the tests' stand-ins for logind and the
# notification server; systemd: systemd-analyze judges the daily check's units.
# ffmpeg: its ffprobe and ffmpeg judge the book file (.m4b) in the media tests;
# python3-mutagen and mpv judge its chapter lists as other players read them.
# The phone feed's judges: gPodder's parser, feedparser, gpo, xmllint, and
# lighttpd answering the same Range requests; zbarimg reading the QR codes back.
FEED_TEST_PACKAGES=(python3-podcastparser python3-feedparser gpodder lighttpd libxml2-utils zbar-tools)
TEST_PACKAGES=("${DEMO_PACKAGES[@]}" "${WINDOW_TEST_PACKAGES[@]}" dbus-daemon systemd clang libclang-rt-14-dev libgtest-dev
  libbenchmark-dev "${WINDOWS_PACKAGES[@]}" "${WINE32_PACKAGES[@]}" time git ffmpeg python3-mutagen mpv
  "${FEED_TEST_PACKAGES[@]}")
# The wine and qemu steps early: their suites wait more than they compute, and
# the sanitizer builds after them compile meanwhile.
ALL_PRESETS=(native win64 win32 asan tsan fuzz)
# The Windows installers (makensis), built and tested with the Windows
# programs; the Debian package's man pages and its checks.
INSTALLER_PACKAGES=(nsis)
TEST_PACKAGES+=("${INSTALLER_PACKAGES[@]}")
DEB_PACKAGES=(dpkg-dev help2man lintian appstream desktop-file-utils)

log() { printf '\n== %s\n' "$*"; }

install_packages() {  # package...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  # wine32:i386 needs the i386 architecture. Installing it also makes
  # /usr/bin/wine the 32-bit loader; 64-bit runs call wine64 by its path.
  if [[ " ${missing[*]}" == *":i386"* ]]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_build PRESET [TARGET...]: configure and build a preset of
# CMakePresets.json (its build preset's targets unless some are given).
configure_build() {
  local preset=$1; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  mkdir -p build
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
    { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}" >"build/$preset.build.log" 2>&1 ||
    { tail -n 60 "build/$preset.build.log"; return 1; }
}

PASSED=0
FAILED=0
FAILURES=()
# Suites the 32-bit emulation killed twice before they could report: neither
# passed nor failed (docs/testing.md).
EMULATOR=()
# i686 suites not run through qemu, whose result the emulation cannot give
# (tests/wine32/not_under_qemu.txt): neither passed nor failed, named.
NOT_RUN=()

xml_count() {  # attribute file: the number on the file's <testsuites> line, 0 if none
  local n
  n=$(grep -m1 '<testsuites' "$2" | grep -o " $1=\"[0-9]*\"" | grep -o '[0-9]\+')
  echo "${n:-0}"
}

# Adds up one test, the one place results are counted: a GoogleTest suite
# (given its XML results, which may be missing) by its cases, a suite that
# crashed or failed without a failed case as one failure more; any other test
# as one.
count_test() {  # label failed(0|1) [gtest-xml]
  local label=$1 bad=$2 xml=${3-}
  if [ $# -lt 3 ]; then
    if [ "$bad" -eq 0 ]; then PASSED=$((PASSED + 1)); echo "ok   $label"
    else FAILED=$((FAILED + 1)); FAILURES+=("$label"); echo "FAIL $label"; fi
    return 0
  fi
  local p=0 f=0
  if [ -f "$xml" ]; then
    f=$(( $(xml_count failures "$xml") + $(xml_count errors "$xml") ))
    p=$(( $(xml_count tests "$xml") - f - $(xml_count disabled "$xml") - $(xml_count skipped "$xml") ))
  fi
  [ "$bad" -eq 1 ] && [ "$f" -eq 0 ] && f=1
  PASSED=$((PASSED + p)); FAILED=$((FAILED + f))
  if [ "$f" -ne 0 ]; then
    FAILURES+=("$label")
    echo "FAIL $label ($p passed, $f failed)"
  else
    echo "ok   $label ($p passed)"
  fi
}

# Runs a preset's CTest tests and counts each with count_test.
run_ctest() {  # preset
  local preset=$1 dir=build/$1
  rm -rf "$dir/gtest-results" "$dir/Testing/Temporary/LastTestsFailed.log"
  ctest --preset "$preset" -j "$TEST_JOBS" >"build/$preset.ctest.log" 2>&1
  local gtests failed name bad
  gtests=$(ctest --test-dir "$dir" -N -L gtest | sed -n 's/^ *Test *#[0-9]*: //p')
  failed=$(sed -n 's/^[0-9]*://p' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)
  while read -r name; do
    [ -n "$name" ] || continue
    bad=0
    grep -qxF "$name" <<<"$failed" && bad=1
    if grep -qxF "$name" <<<"$gtests"; then
      count_test "$preset/$name" "$bad" "$dir/gtest-results/$name.xml"
    else
      count_test "$preset/$name" "$bad"
    fi
  done < <(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  [ -n "$failed" ] && echo "log: build/$preset.ctest.log" &&
    grep -E '^\[  FAILED  \]|Failure|ERROR|runtime error|\*\*\*' "build/$preset.ctest.log" | head -n 20
  return 0
}

# How many suites of a preset run side by side (ctest -j): the suites that
# share a display, a wine session's task list or the site host's port hold a
# RESOURCE_LOCK of CTest's, so only suites that share nothing overlap.
TEST_JOBS=${KESTRIN_TEST_JOBS:-$JOBS}

# The presets' builds, one after another in the background, each writing
# build/.loop/PRESET.built ("STATUS SECONDS") when done: the suites of one
# preset run while the next presets compile. KESTRIN_BUILD_AHEAD=0 builds each
# preset just before its suites (to measure the two apart on a quiet machine).
BUILDER=
build_ahead() {  # preset...
  local preset start st
  for preset in "$@"; do
    start=$SECONDS
    configure_build "$preset" >"build/.loop/$preset.out" 2>&1
    st=$?
    echo "$st $((SECONDS - start))" >"build/.loop/$preset.built"
  done
}

# Waits for PRESET's build (started by build_ahead, or builds it now) and
# prints "STATUS SECONDS".
built() {  # preset
  local preset=$1 start=$SECONDS
  if [ -z "$BUILDER" ]; then
    configure_build "$preset" >"build/.loop/$preset.out" 2>&1
    echo "$? $((SECONDS - start))" >"build/.loop/$preset.built"
  fi
  while [ ! -f "build/.loop/$preset.built" ]; do
    kill -0 "$BUILDER" 2>/dev/null || { echo "1 $((SECONDS - start))"; return; }
    sleep 1
  done
  cat "build/.loop/$preset.built"
}

end_test_run() {
  restore_i386_emulators
  [ -n "$BUILDER" ] && kill "$BUILDER" 2>/dev/null
  BUILDER=
}

cmd_test() {  # [preset...]
  local presets=("$@")
  [ ${#presets[@]} -eq 0 ] && presets=("${ALL_PRESETS[@]}")
  local packages=("${DEMO_PACKAGES[@]}" "${WINDOW_TEST_PACKAGES[@]}" libgtest-dev ffmpeg python3-mutagen mpv "${FEED_TEST_PACKAGES[@]}")
  [ "${presets[*]}" != native ] && packages=("${TEST_PACKAGES[@]}")
  local loop_start=$SECONDS
  install_packages "${packages[@]}" || { echo "0 passed, 1 failed"; exit 1; }
  local install_s=$((SECONDS - loop_start))
  rm -rf build/.loop
  mkdir -p build/.loop
  trap end_test_run EXIT
  if [ "${KESTRIN_BUILD_AHEAD:-1}" != 0 ]; then
    build_ahead "${presets[@]}" &
    BUILDER=$!
  fi
  local preset start built_st build_s test_s times=()
  for preset in "${presets[@]}"; do
    log "$preset"
    start=$SECONDS
    read -r built_st build_s < <(built "$preset")
    local waited=$((SECONDS - start))
    start=$SECONDS
    if [ "$built_st" -eq 0 ]; then
      case $preset in
        win32) run_i686 ;;
        win64) run_wine_ctest win64 ;;
        *) run_ctest "$preset" ;;
      esac
    else
      cat "build/.loop/$preset.out"
      count_test "$preset-build" 1
    fi
    test_s=$((SECONDS - start))
    times+=("$preset build $build_s s (waited $waited s), tests $test_s s")
    echo "$preset: build $build_s s, tests $test_s s"
  done
  end_test_run
  trap - EXIT

  echo
  echo "time to build and test (builds run ahead of the suites; packages $install_s s):"
  printf '  %s\n' "${times[@]}"
  echo "  wall $((SECONDS - loop_start)) s"
  [ ${#FAILURES[@]} -gt 0 ] && echo "failed suites: ${FAILURES[*]}"
  if [ ${#NOT_RUN[@]} -gt 0 ]; then
    echo "not run under qemu (the emulation cannot give their result; they run where the kernel runs" \
      "32-bit programs): ${NOT_RUN[*]}"
  fi
  if [ ${#EMULATOR[@]} -gt 0 ]; then
    echo "emulator defect (qemu-user killed or hung them twice before their report): ${EMULATOR[*]}"
    echo "$PASSED passed, $FAILED failed, ${#EMULATOR[@]} emulator defect"
  else
    echo "$PASSED passed, $FAILED failed"
  fi
  [ "$FAILED" -eq 0 ]
}

# A wine preset's tests in a fresh prefix, made by the first test (the 32-bit
# one is the name with 32 appended, cmake/wine-test.sh) and removed afterwards.
run_wine_ctest() {  # preset
  export KESTRIN_WINEPREFIX
  KESTRIN_WINEPREFIX=$(mktemp -d /tmp/kestrin-wine.XXXXXX)/prefix
  run_ctest "$1"
  local prefix
  for prefix in "$KESTRIN_WINEPREFIX" "${KESTRIN_WINEPREFIX}32"; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1
  done
  rm -rf "$(dirname "$KESTRIN_WINEPREFIX")"
}

# binfmt_misc entries this step turned off, turned on again when it ends.
I386_EMULATORS=()
restore_i386_emulators() {
  local entry
  for entry in "${I386_EMULATORS[@]}"; do echo 1 >"$entry"; done
  I386_EMULATORS=()
}

# The i686 build's tests: natively where the kernel runs 32-bit programs,
# else through qemu (docs/testing.md). An i386 entry of binfmt_misc
# (qemu's, with its F flag) would win over the kernel, so each is turned off
# while the kernel is asked and, when it answers, for the whole step.
run_i686() {
  local entry before=$PASSED failed_before=$FAILED
  # Turned on again by restore_i386_emulators, also when the run is cut
  # short (end_test_run).
  for entry in $(cmake/wine-test.sh win32 --emulators); do
    echo 0 >"$entry" 2>/dev/null && I386_EMULATORS+=("$entry")
  done
  if cmake/wine-test.sh win32 --check 2>/dev/null; then
    # Every suite, kestrin-cli's end-to-end test and the window tests, judged as win64's.
    run_wine_ctest win32
    restore_i386_emulators
    echo "i686 native: $((PASSED - before)) passed, $((FAILED - failed_before)) failed"
  else
    restore_i386_emulators
    run_i686_qemu
  fi
}

# The i686 build's suites and kestrin-cli under 32-bit wine through qemu
# (tests/wine32/run_i686.sh registers qemu in binfmt_misc for this step
# only). It judges each run by the emulation's rules and writes one line a
# run, "ok|fail|defect|notrun gtest|one NAME", into build/win32/i686-results, the
# suites' own XML results into build/win32/gtest-results; count_test adds
# them up as CTest's. The kestrin-cli cases need the native demo site.
run_i686_qemu() {
  local dir=build/win32 log=build/win32/wine32.log site=build/native/demo-site
  [ -x "$site" ] || site=""
  rm -f "$dir/i686-results"
  tests/wine32/run_i686.sh "$dir" $site >"$log" 2>&1
  local st=$? verdict kind name before=$PASSED failed_before=$FAILED
  if grep -q '^i686 suites skipped' "$log"; then grep '^i686 ' "$log"; return 0; fi
  grep -E '^(retry|DEFECT|calibrated) ' "$log"
  while read -r verdict kind name; do
    [ "$verdict" = defect ] && { EMULATOR+=("win32/$name"); continue; }
    [ "$verdict" = notrun ] && { NOT_RUN+=("win32/$name"); continue; }
    local bad=0
    [ "$verdict" = ok ] || bad=1
    if [ "$kind" = gtest ]; then
      count_test "win32/$name" "$bad" "$dir/gtest-results/$name.xml"
    else
      count_test "win32/$name" "$bad"
    fi
  done <"$dir/i686-results"
  # A run that failed without a failing result line (it did not get through).
  [ "$st" -ne 0 ] && [ "$FAILED" -eq "$failed_before" ] && count_test "win32/i686 (log: $log)" 1
  echo "i686 under qemu: $((PASSED - before)) passed, $((FAILED - failed_before)) failed," \
    "${#EMULATOR[@]} emulator defect, ${#NOT_RUN[@]} suites not run there"
}

cmd_demo() {
  local targets=(kestrin-cli demo-site) packages=("${DEMO_PACKAGES[@]}")
  if [ -n "${DISPLAY:-}" ]; then targets+=(kestrin); packages+=("${GUI_PACKAGES[@]}"); fi
  install_packages "${packages[@]}" || exit 1
  log "building"
  # Only the programs it runs: no test framework needed.
  configure_build demo "${targets[@]}" || exit 1
  local out=${DEMO_OUTPUT:-$ROOT/build/demo-downloads}
  rm -rf "$out"; mkdir -p "$out"
  log "starting the demo site on 127.0.0.1:8975"
  # Its episodes share an intro and an outro, which the book file leaves out.
  build/demo/demo-site --port 8975 --intro &
  local site=$!
  trap 'kill $site 2>/dev/null' EXIT
  for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8975/ && break; sleep 0.1; done
  local st
  if [ -n "${DISPLAY:-}" ] && [ -x build/demo/kestrin ]; then
    # The window opens on the demo book (its built-in address); press 开始下载.
    out=build/demo/Downloads
    log "opening the window; the book goes to $out"
    build/demo/kestrin
    st=$?
  else
    log "downloading the sample book into $out, joined into one .m4b without its intro and outro"
    build/demo/kestrin-cli --m4b --skip-intro auto --skip-outro 2 --pause 1 --output "$out" \
      http://127.0.0.1:8975/book/975.html
    st=$?
  fi
  log "written"
  find "$out" -type f -exec ls -l {} +
  kill $site 2>/dev/null
  exit $st
}

cmd_package() {  # [deb|win]
  local what=${1:-all} st=0
  case $what in
    deb | win | all) ;;
    *) echo "usage: ./dev.sh package [deb|win]"; exit 2 ;;
  esac
  mkdir -p build/packages
  if [ "$what" != win ]; then package_deb || st=1; fi
  if [ "$what" != deb ]; then package_win || st=1; fi
  write_checksums || st=1
  exit $st
}

# This version's packages, as the user downloads them.
package_files() {
  local version
  version=$(sed -n 's/^project(kestrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  (cd build/packages && ls -1 "kestrin_${version}_"*.deb "kestrin-${version}-"*.zip "kestrin-${version}-"*-setup.exe 2>/dev/null)
}

write_checksums() {  # build/packages/SHA256SUMS, for sha256sum -c
  local files
  mapfile -t files < <(package_files)
  [ ${#files[@]} -gt 0 ] || return 1
  log "checksums"
  (cd build/packages && sha256sum "${files[@]}" >SHA256SUMS && cat SHA256SUMS)
}

package_deb() {
  install_packages "${DEMO_PACKAGES[@]}" "${GUI_PACKAGES[@]}" "${DEB_PACKAGES[@]}" || return 1
  log "Debian package"
  configure_build release || return 1
  rm -f build/release/kestrin_*.deb
  (cd build/release && cpack -G DEB >cpack.log 2>&1) || { cat build/release/cpack.log; return 1; }
  local deb st=0
  deb=$(ls build/release/kestrin_*.deb)
  cp "$deb" build/packages/
  ls -l "$deb"
  # The standards it is held to: no error or warning of lintian's, valid
  # AppStream data and desktop entry.
  lintian --fail-on error,warning "$deb" || { echo "lintian: $deb is not clean"; st=1; }
  # The files as configured with the application id (app/gtk/CMakeLists.txt).
  appstreamcli validate --no-net build/release/app/gtk/*.metainfo.xml >/dev/null || st=1
  desktop-file-validate build/release/app/gtk/*.desktop || st=1
  return $st
}

package_win() {  # kestrin-<version>-win32.zip (i686), -win64.zip and their -setup.exe
  install_packages cmake ninja-build ccache g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
    "${INSTALLER_PACKAGES[@]}" || return 1
  mkdir -p build/packages
  local preset dir st=0
  for preset in package-win32 package-win64; do
    dir=build/$preset
    log "Windows release ($preset)"
    if configure_build "$preset"; then
      (cd "$dir" && cpack -B "$ROOT/build/packages" >cpack.log 2>&1) || { cat "$dir/cpack.log"; st=1; }
      cp "$dir"/kestrin-*-setup.exe build/packages/ || st=1
    else
      st=1
    fi
  done
  rm -rf build/packages/_CPack_Packages
  ls -l build/packages/*.zip build/packages/*-setup.exe
  return $st
}

cmd_fuzz() {
  local target=${1:?usage: ./dev.sh fuzz TARGET [SECONDS]} seconds=${2:-600}
  install_packages "${TEST_PACKAGES[@]}" || exit 1
  configure_build fuzz || exit 1
  mkdir -p "build/fuzz-corpus/$target"
  [ -d "fuzz/corpus/$target" ] && cp -rn "fuzz/corpus/$target/." "build/fuzz-corpus/$target/"
  # The MP4 reader's seeds are the committed episodes, as in its CTest run.
  [ "$target" = mp4_reader ] && cp -n tests/data/episodes/*.m4a "build/fuzz-corpus/$target/"
  "build/fuzz/${target}_fuzz" -max_total_time="$seconds" "build/fuzz-corpus/$target"
}

cmd_bench() {
  install_packages "${TEST_PACKAGES[@]}" || exit 1
  configure_build bench || exit 1
  local b
  for b in build/bench/*_bench; do
    [ -x "$b" ] && { log "$(basename "$b")"; "$b"; }
  done
  for s in bench/*.sh; do
    [ -f "$s" ] && { log "$s"; bash "$s" build/bench; }
  done
}

case "${1:-}" in
  test) shift; cmd_test "$@" ;;
  demo) cmd_demo ;;
  fuzz) shift; cmd_fuzz "$@" ;;
  bench) cmd_bench ;;
  package) shift; cmd_package "$@" ;;
  *) echo "usage: ./dev.sh test [PRESET...] | demo | package [deb|win] | fuzz TARGET [SECONDS] | bench"; exit 2 ;;
esac
