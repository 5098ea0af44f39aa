#!/usr/bin/env bash
# Time, memory and bytes written of joining a book file and of growing it.
#   bash bench/m4b_join.sh BUILD_DIR [EPISODES] [MEMORY_EPISODES]
# Makes one 30 MB AAC episode (1875 s of pink noise at 128 kbit/s), links it as
# 1.m4a … EPISODES.m4a (default 150), then measures under /usr/bin/time -v:
#   cp of the same bytes into one file + sync (the baseline),
#   m4b_join (WriteBookFile, which flushes its file to the disk),
#   ffmpeg -f concat -safe 0 -i list -c copy + sync (the peer),
#   m4b_join growing that book by 2 episodes in place, its bytes written
#   (/proc/<pid>/io write_bytes) against the 2 episodes + 2 x its moov + 1 MiB,
#   and its time against cat of those bytes (the 2 episodes and a moov) + sync,
# and m4b_join over MEMORY_EPISODES (default 500), then growing that book by 2,
# for memory; then the trimmed join: the same EPISODES with 30 s of intro and
# 20 s of outro left out of each, against cp + sync of the kept bytes (each
# episode's byte range from its first kept packet to its last), and over
# MEMORY_EPISODES for memory.
# Goals: time <= 1.3x cp + sync, for the join and for the growth; bytes written
# by the growth <= 1x its budget; peak RSS <= 64 MB for every run.
# Needs ffmpeg, python3 and some 25 GB free under TMPDIR.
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

# measure NAME COMMAND...: seconds, peak KiB and bytes written into $NAME_s,
# $NAME_kib and $NAME_wb. The bytes: the shell that reaps the command reads
# its own /proc/$$/io, which then holds its children's write_bytes too.
measure() {
  local name=$1
  shift
  sync
  local start end
  start=$(date +%s.%N)
  sh -c '/usr/bin/time -v -o "$0" "$@" >/dev/null && sed -n "s/^write_bytes: //p" /proc/$$/io > "$0.io"' \
    "$work/time.txt" "$@"
  end=$(date +%s.%N)
  printf -v "${name}_s" '%s' "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
  printf -v "${name}_kib" '%s' "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
  printf -v "${name}_wb" '%s' "$(cat "$work/time.txt.io")"
}

# The size of the first moov box of a file (the index readers take).
moov_size() {
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    at = 0
    while True:
        f.seek(at)
        size, kind = struct.unpack('>I4s', f.read(8))
        if size == 1:
            size = struct.unpack('>Q', f.read(8))[0]
        if kind == b'moov':
            print(size)
            break
        at += size
PY
}

# grow NAME FOLDER BOOK COUNT: links COUNT+1 and COUNT+2 into FOLDER and
# measures m4b_join growing BOOK by those two.
grow() {
  local name=$1 folder=$2 book=$3 count=$4
  ln -s "$work/episode.m4a" "$folder/$((count + 1)).m4a"
  ln -s "$work/episode.m4a" "$folder/$((count + 2)).m4a"
  measure "$name" "$join" "$folder" "$book"
}

measure cp sh -c "cat '$work'/book/*.m4a > '$work/copy.bin' && sync '$work/copy.bin'"
bytes=$(stat -c %s "$work/copy.bin")
rm -f "$work/copy.bin"

measure ours "$join" "$work/book" "$work/book.m4b"
book_bytes=$(stat -c %s "$work/book.m4b")
chapters=$(ffprobe -v error -show_entries chapter=id -of csv=p=0 "$work/book.m4b" | wc -l)

measure ffmpeg sh -c "ffmpeg -v error -f concat -safe 0 -i '$work/list' -c copy '$work/ffmpeg.m4b' && sync '$work/ffmpeg.m4b'"
rm -f "$work/ffmpeg.m4b"

# Growing the book by 2 episodes, against writing the same bytes: the two
# episodes and a moov of the grown book's size.
grow grow "$work/book" "$work/book.m4b" "$episodes"
grown_chapters=$(ffprobe -v error -show_entries chapter=id -of csv=p=0 "$work/book.m4b" | wc -l)
moov=$(moov_size "$work/book.m4b")
episode_bytes=$(stat -c %s "$work/episode.m4a")
head -c "$moov" /dev/zero > "$work/moov.bin"
measure gcp sh -c "cat '$work/episode.m4a' '$work/episode.m4a' '$work/moov.bin' > '$work/copy.bin' && sync '$work/copy.bin'"
rm -f "$work/copy.bin" "$work/moov.bin" "$work/book.m4b"

measure many "$join" "$work/many" "$work/many.m4b"
many_bytes=$(stat -c %s "$work/many.m4b")
grow manygrow "$work/many" "$work/many.m4b" "$many"
rm -f "$work/many.m4b"

# The kept bytes of the episode: from the first packet playing at 29.9 s or
# later (one preroll packet before 30 s) to the last one ending by 20 s
# before its end; the audio lies in one run, so one range.
read -r kept_from kept_len < <(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time,pos,size \
  -show_entries format=duration -of csv=p=0 "$work/episode.m4a" | python3 -c '
import sys
rows = [l.strip().split(",") for l in sys.stdin if l.strip()]
end = float(rows[-1][0]); packets = [r for r in rows[:-1] if len(r) == 4]
packets = [(float(r[0]), float(r[1]), int(r[3]), int(r[2])) for r in packets]  # time, duration, pos, size
first = next(i for i, p in enumerate(packets) if p[0] >= 30 - 1e-6) - 1
last = max(i for i, p in enumerate(packets) if p[0] + p[1] <= end - 20 + 1e-6)
print(packets[first][2], packets[last][2] + packets[last][3] - packets[first][2])')
rm -f "$work/book/$((episodes + 1)).m4a" "$work/book/$((episodes + 2)).m4a"
measure tcp sh -c "for f in '$work'/book/*.m4a; do tail -c +$((kept_from + 1)) \"\$f\" | head -c $kept_len; done > '$work/copy.bin' && sync '$work/copy.bin'"
kept_bytes=$(stat -c %s "$work/copy.bin")
rm -f "$work/copy.bin"
measure trim "$join" "$work/book" "$work/trimmed.m4b" 30 20
trim_bytes=$(stat -c %s "$work/trimmed.m4b")
trim_duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/trimmed.m4b")
rm -f "$work/trimmed.m4b"
measure manytrim "$join" "$work/many" "$work/manytrim.m4b" 30 20
rm -f "$work/manytrim.m4b"

awk -v n="$episodes" -v bytes="$bytes" -v book="$book_bytes" -v chapters="$chapters" \
    -v gs="$grow_s" -v gk="$grow_kib" -v gwb="$grow_wb" -v gch="$grown_chapters" -v moov="$moov" -v ep="$episode_bytes" \
    -v gcp="$gcp_s" -v mgs="$manygrow_s" -v mgk="$manygrow_kib" -v mgwb="$manygrow_wb" \
    -v cp="$cp_s" -v cpk="$cp_kib" -v ours="$ours_s" -v oursk="$ours_kib" \
    -v ff="$ffmpeg_s" -v ffk="$ffmpeg_kib" -v m="$many" -v mb="$many_bytes" -v ms="$many_s" -v mk="$many_kib" \
    -v tcp="$tcp_s" -v kept="$kept_bytes" -v ts="$trim_s" -v tk="$trim_kib" -v tb="$trim_bytes" -v td="$trim_duration" \
    -v mts="$manytrim_s" -v mtk="$manytrim_kib" 'BEGIN {
  printf "book:            %d episodes, %.2f GB of episodes, book file %.2f GB, %d chapters (ffprobe)\n", n, bytes / 1e9, book / 1e9, chapters
  printf "cp + sync:       %6.2f s  peak %7.1f MiB\n", cp, cpk / 1024
  printf "m4b_join:        %6.2f s  peak %7.1f MiB  time %.2fx of cp + sync (goal <= 1.3x), memory %.2fx of 64 MiB (goal <= 1x)\n", ours, oursk / 1024, ours / cp, oursk / 1024 / 64
  printf "ffmpeg + sync:   %6.2f s  peak %7.1f MiB  time %.2fx of cp + sync\n", ff, ffk / 1024, ff / cp
  printf "m4b_join x %d:  %6.2f s  peak %7.1f MiB  book file %.2f GB (memory %.2fx of 64 MiB)\n", m, ms, mk / 1024, mb / 1e9, mk / 1024 / 64
  budget = 2 * ep + 2 * moov + 1048576
  printf "grow %d -> %d:   %6.2f s  peak %7.1f MiB  %d chapters (ffprobe); moov %.1f MB\n", n, n + 2, gs, gk / 1024, gch, moov / 1e6
  printf "  bytes written: %.1f MB of a budget of %.1f MB (2 episodes + 2 x moov + 1 MiB): %.2fx (goal <= 1x)\n", gwb / 1e6, budget / 1e6, gwb / budget
  printf "  time: %.2f s against cat of 2 episodes + a moov, + sync: %.2f s: %.2fx (goal <= 1.3x)\n", gs, gcp, gs / gcp
  printf "grow %d -> %d:   %6.2f s  peak %7.1f MiB (memory %.2fx of 64 MiB)  bytes written %.1f MB\n", m, m + 2, mgs, mgk / 1024, mgk / 1024 / 64, mgwb / 1e6
  printf "trimmed (30 s, 20 s): %d episodes, kept %.2f GB, book file %.2f GB, %.0f s (ffprobe)\n", n, kept / 1e9, tb / 1e9, td
  printf "  cp + sync of the kept bytes: %6.2f s\n", tcp
  printf "  m4b_join:      %6.2f s  peak %7.1f MiB  time %.2fx of cp + sync (goal <= 1.3x)\n", ts, tk / 1024, ts / tcp
  printf "  m4b_join x %d: %6.2f s  peak %7.1f MiB (memory %.2fx of 64 MiB)\n", m, mts, mtk / 1024, mtk / 1024 / 64
}'
