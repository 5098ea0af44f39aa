#!/usr/bin/env bash
# Time and peak memory of joining a book file.
#   bash bench/m4b_join.sh BUILD_DIR [EPISODES] [MEMORY_EPISODES]
# Makes one 30 MB AAC episode (1875 s of pink noise at 128 kbit/s), links it as
# 1.m4a … EPISODES.m4a (default 150), then measures under /usr/bin/time -v:
#   cp of the same bytes into one file + sync (the baseline),
#   m4b_join (WriteBookFile, which flushes its file to the disk),
#   ffmpeg -f concat -safe 0 -i list -c copy + sync (the peer),
# and m4b_join alone over MEMORY_EPISODES (default 500) for memory.
# Goals: time <= 1.3x cp + sync; peak RSS <= 64 MB, the same for both books.
# Needs ffmpeg and some 20 GB free under TMPDIR.
set -euo pipefail
build=${1:?usage: m4b_join.sh BUILD_DIR [EPISODES] [MEMORY_EPISODES]}
episodes=${2:-150}
many=${3:-500}
join=$(realpath "$build/m4b_join")
[ -x "$join" ] || { echo "m4b_join must be built in $build"; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-m4b-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i anoisesrc=color=pink:duration=1875 -c:a aac -b:a 128k "$work/episode.m4a"
mkdir "$work/book" "$work/many"
: > "$work/list"
for n in $(seq "$episodes"); do
  ln -s "$work/episode.m4a" "$work/book/$n.m4a"
  echo "file '$work/book/$n.m4a'" >> "$work/list"
done
for n in $(seq "$many"); do ln -s "$work/episode.m4a" "$work/many/$n.m4a"; done

# measure NAME COMMAND...: seconds and peak KiB into $NAME_s and $NAME_kib.
measure() {
  local name=$1
  shift
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  printf -v "${name}_s" '%s' "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
  printf -v "${name}_kib" '%s' "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}

measure cp sh -c "cat '$work'/book/*.m4a > '$work/copy.bin' && sync '$work/copy.bin'"
bytes=$(stat -c %s "$work/copy.bin")
rm -f "$work/copy.bin"

measure ours "$join" "$work/book" "$work/book.m4b"
book_bytes=$(stat -c %s "$work/book.m4b")
chapters=$(ffprobe -v error -show_entries chapter=id -of csv=p=0 "$work/book.m4b" | wc -l)
rm -f "$work/book.m4b"

measure ffmpeg sh -c "ffmpeg -v error -f concat -safe 0 -i '$work/list' -c copy '$work/ffmpeg.m4b' && sync '$work/ffmpeg.m4b'"
rm -f "$work/ffmpeg.m4b"

measure many "$join" "$work/many" "$work/many.m4b"
many_bytes=$(stat -c %s "$work/many.m4b")
rm -f "$work/many.m4b"

awk -v n="$episodes" -v bytes="$bytes" -v book="$book_bytes" -v chapters="$chapters" \
    -v cp="$cp_s" -v cpk="$cp_kib" -v ours="$ours_s" -v oursk="$ours_kib" \
    -v ff="$ffmpeg_s" -v ffk="$ffmpeg_kib" -v m="$many" -v mb="$many_bytes" -v ms="$many_s" -v mk="$many_kib" 'BEGIN {
  printf "book:            %d episodes, %.2f GB of episodes, book file %.2f GB, %d chapters (ffprobe)\n", n, bytes / 1e9, book / 1e9, chapters
  printf "cp + sync:       %6.2f s  peak %7.1f MiB\n", cp, cpk / 1024
  printf "m4b_join:        %6.2f s  peak %7.1f MiB  time %.2fx of cp + sync (goal <= 1.3x), memory %.2fx of 64 MiB (goal <= 1x)\n", ours, oursk / 1024, ours / cp, oursk / 1024 / 64
  printf "ffmpeg + sync:   %6.2f s  peak %7.1f MiB  time %.2fx of cp + sync\n", ff, ffk / 1024, ff / cp
  printf "m4b_join x %d:  %6.2f s  peak %7.1f MiB  book file %.2f GB (memory %.2fx of 64 MiB)\n", m, ms, mk / 1024, mb / 1e9, mk / 1024 / 64
}'
