#!/usr/bin/env bash
# Judges with FFmpeg's ffprobe, natively, the files the Windows build's
# book_grow_test (under wine) kept of a book killed while it grew: each must
# read as old.m4b or as new.m4b of its own growth (a subfolder each), chapters
# and every packet's MD5 alike.
#   book_grow_ffprobe.sh FOLDER
set -uo pipefail
folder=${1:?usage: book_grow_ffprobe.sh FOLDER}
command -v ffprobe >/dev/null || { echo "no ffprobe: skipped"; exit 77; }
probe() {
  ffprobe -v error -show_entries chapter=start,end:chapter_tags=title -of csv=p=0 "$1"
  ffprobe -v error -select_streams a:0 -show_data_hash MD5 -show_entries packet=pts,duration,data_hash -of csv=p=0 "$1"
}
checked=0 bad=0
for growth in "$folder"/*/; do
  [ -e "$growth/old.m4b" ] || continue
  old=$(probe "$growth/old.m4b") && new=$(probe "$growth/new.m4b") || { echo "$growth: old.m4b or new.m4b unreadable"; exit 1; }
  [ -n "$old" ] && [ "$old" != "$new" ] || { echo "$growth: old.m4b and new.m4b do not differ"; exit 1; }
  for file in "$growth"/killed-*.m4b; do
    [ -e "$file" ] || continue
    got=$(probe "$file")
    if [ "$got" = "$old" ]; then as=old; elif [ "$got" = "$new" ]; then as=new; else as=NEITHER; bad=$((bad + 1)); fi
    checked=$((checked + 1))
    [ "$as" = NEITHER ] && echo "$file: reads as neither book"
  done
done
echo "$checked kill states read by ffprobe, $bad as neither book"
[ "$checked" -gt 0 ] && [ "$bad" -eq 0 ]
