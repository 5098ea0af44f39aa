#!/usr/bin/env bash
# A check of followed books that finds nothing new.
#   bash bench/follow_update.sh BUILD_DIR [BOOKS]
# Starts BOOKS (default 20) demo sites, one book each (3 episodes, its own
# title and port, every request logged), follows each book with
# kestrin-cli-testing --follow, then in the same run, best of three each:
# `kestrin-cli --update` under /usr/bin/time -v, and BOOKS plain `curl` fetches
# of the same book pages one after another. Prints the requests the check sent
# (goal: one per book), its wall time as a ratio to curl's (goal <= 1.5x) and
# its peak resident memory (goal <= 16 MiB).
set -euo pipefail
build=${1:?usage: follow_update.sh BUILD_DIR [BOOKS]}
books=${2:-20}
cli=$build/kestrin-cli-testing  # the build that reads the test variables
site=$build/demo-site
[ -x "$cli" ] && [ -x "$site" ] || { echo "kestrin-cli-testing and demo-site must be built in $build"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-bench.XXXXXX")
base=$((20000 + RANDOM % 20000))
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
urls=()
for i in $(seq "$books"); do
  port=$((base + i))
  "$site" --port "$port" --episodes 3 --size 4096 --title "book $i" --log >/dev/null 2>>"$work/site$i.log" &  # appended: emptied between runs
  pids+=($!)
  urls+=("http://127.0.0.1:$port/book/975.html")
done
for i in $(seq "$books"); do
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$((base + i))/" && break; sleep 0.1; done
done

# Every book's episode pages come from the first site (they are all alike);
# the list is this run's own.
export KESTRIN_TEST_EPISODE_PREFIX="http://127.0.0.1:$((base + 1))/book/" KESTRIN_TEST_FIXED_DELAY_MS=0
export KESTRIN_TEST_SETTINGS_FOLDER="$work/settings"
# The daily check's units in the bench's own folder: the user's stay as they are.
export KESTRIN_TEST_UNIT_FOLDER="$work/units"
"$cli" --follow --pause 0 --output "$work/out" "${urls[@]}" >/dev/null
for i in $(seq "$books"); do : >"$work/site$i.log"; done

now() { date +%s.%N; }
best_cli=""
best_curl=""
peak_kib=0
requests=0
for round in 1 2 3; do
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$cli" --update >"$work/update.out"
  end=$(now)
  best_cli=$(awk -v s="$start" -v e="$end" -v b="$best_cli" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  if [ "$round" = 1 ]; then
    requests=$(cat "$work"/site*.log | wc -l)
    cp "$work/site1.log" "$work/first-site.log"
  fi

  start=$(now)
  for url in "${urls[@]}"; do curl -s -o /dev/null "$url"; done
  end=$(now)
  best_curl=$(awk -v s="$start" -v e="$end" -v b="$best_curl" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
done
new=$(grep -vc "没有新集" "$work/update.out" || true)

echo "one book's site log during the first check:"
sed 's/^/  /' "$work/first-site.log"
awk -v books="$books" -v req="$requests" -v new="$new" -v kib="$peak_kib" -v cli="$best_cli" \
    -v curl="$best_curl" 'BEGIN {
  printf "followed books:       %d (lines other than 没有新集: %d)\n", books, new
  printf "requests sent:        %d (%.2fx the goal of one per book)\n", req, req / books
  printf "kestrin-cli --update: %.3f s\n", cli
  printf "%d curl fetches:      %.3f s\n", books, curl
  printf "wall time ratio:      %.2fx of curl (goal <= 1.5x)\n", cli / curl
  printf "peak resident memory: %d KiB = %.1f MiB (%.2fx of the 16 MiB goal; goal <= 1x)\n", kib, kib / 1024, kib / 1024 / 16
}'
