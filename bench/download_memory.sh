#!/usr/bin/env bash
# Peak memory and throughput of one big episode.
#   bash bench/download_memory.sh BUILD_DIR [MIB]
# Starts demo-site with one episode of MIB MiB (default 512), downloads it with
# kestrin-cli under /usr/bin/time -v, and fetches the same file with `curl -o`
# followed by `sync FILE` (the same durability) in the same run. Goals: peak resident memory < 64 MiB; throughput >= 0.9x curl's.
set -euo pipefail
build=${1:?usage: download_memory.sh BUILD_DIR [MIB]}
mib=${2:-512}
cli=$build/kestrin-cli-testing  # the build that reads the test variables
site=$build/demo-site
[ -x "$cli" ] && [ -x "$site" ] || { echo "kestrin-cli and demo-site must be built in $build"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-bench.XXXXXX")
port=$((20000 + RANDOM % 20000))
"$site" --port "$port" --episodes 1 --big "1:$mib" >/dev/null &
site_pid=$!
trap 'kill $site_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

book="http://127.0.0.1:$port/book/975.html"
audio="http://127.0.0.1:$port/audio/975/1.m4a"
export KESTRIN_TEST_EPISODE_PREFIX="http://127.0.0.1:$port/book/" KESTRIN_TEST_FIXED_DELAY_MS=0

now() { date +%s.%N; }
best_cli=""
best_curl=""
peak_kib=0
# Alternating rounds, best of three each: both see the same cache and disk.
for round in 1 2 3; do
  rm -rf "$work/out" "$work/curl.m4a"
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$cli" --pause 0 --output "$work/out" "$book" >/dev/null
  end=$(now)
  best_cli=$(awk -v s="$start" -v e="$end" -v b="$best_cli" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  size=$(stat -c %s "$work/out"/*/1.m4a)

  start=$(now)
  # kestrin-cli flushes each episode to the disk before it says so: the same for curl.
  curl -s -o "$work/curl.m4a" "$audio" && sync "$work/curl.m4a"
  end=$(now)
  best_curl=$(awk -v s="$start" -v e="$end" -v b="$best_curl" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  cmp -s "$work/curl.m4a" "$work/out"/*/1.m4a || { echo "the two downloads differ"; exit 1; }
done

awk -v size="$size" -v kib="$peak_kib" -v cli="$best_cli" -v curl="$best_curl" 'BEGIN {
  printf "episode file:         %d bytes (%d MiB)\n", size, size / 1048576
  printf "peak resident memory: %d KiB = %.1f MiB (%.2fx of the 64 MiB goal; goal < 1x)\n", kib, kib / 1024, kib / 1024 / 64
  printf "kestrin-cli:          %.2f s, %.0f MiB/s (whole run: book page, episode page, file)\n", cli, size / 1048576 / cli
  printf "curl -o + sync:       %.2f s, %.0f MiB/s\n", curl, size / 1048576 / curl
  printf "throughput ratio:     %.2fx of curl -o + sync (goal >= 0.9x)\n", curl / cli
}'
