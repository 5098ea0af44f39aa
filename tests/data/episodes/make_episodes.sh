#!/bin/sh
# Makes the spoken sample episodes beside this script: 1.m4a, 2.m4a, 3.m4a
# (AAC-LC, mono, 22050 Hz, 32 kbit/s) and rate_44100.m4a (the same speech at
# another sample rate, for the join's refusal). 1 and 3 have the index first
# (+faststart), 2 has it after the audio, so both layouts are read.
# Needs espeak-ng and ffmpeg; the output is committed, run this only to remake it.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

speak() {  # number, words
  espeak-ng -v cmn "$2" -w "$work/$1.wav"
}

encode() {  # wav, rate, layout flags, output
  ffmpeg -v error -y -i "$1" -map_metadata -1 -fflags +bitexact \
    -flags:a +bitexact -ac 1 -ar "$2" -c:a aac -b:a 32k $3 "$4"
}

speak 1 "第一集"
speak 2 "第二集"
speak 3 "第三集"
encode "$work/1.wav" 22050 "-movflags +faststart" 1.m4a
encode "$work/2.wav" 22050 "" 2.m4a
encode "$work/3.wav" 22050 "-movflags +faststart" 3.m4a
encode "$work/1.wav" 44100 "-movflags +faststart" rate_44100.m4a
