#!/usr/bin/env bash
# Processor time of a whole run: 3 episodes, pause 2, the real 3000 ms delay.
#   bash bench/job_cpu.sh BUILD_DIR
# Goal: user + system time < 5% of the wall time (the waits must sleep).
set -euo pipefail
build=${1:?usage: job_cpu.sh BUILD_DIR}
cli=$build/kestrin-cli-testing  # the build that reads the test variables
site=$build/demo-site
[ -x "$cli" ] && [ -x "$site" ] || { echo "kestrin-cli and demo-site must be built in $build"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-bench.XXXXXX")
port=$((20000 + RANDOM % 20000))
"$site" --port "$port" --episodes 3 --size 1048576 >/dev/null &
site_pid=$!
trap 'kill $site_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

export KESTRIN_TEST_EPISODE_PREFIX="http://127.0.0.1:$port/book/"
/usr/bin/time -f '%e %U %S' -o "$work/time.txt" \
  "$cli" --pause 2 --output "$work/out" "http://127.0.0.1:$port/book/975.html" >/dev/null
awk '{
  printf "3 episodes, pause 2: wall %.2f s, user %.2f s, system %.2f s\n", $1, $2, $3
  printf "processor time:      %.2f%% of the wall time (%.3fx of the 5%% goal; goal < 1x)\n", ($2 + $3) * 100 / $1, ($2 + $3) / $1 / 0.05
}' "$work/time.txt"
