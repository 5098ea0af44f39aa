#!/bin/sh
# Makes the episodes of a book with a shared intro and outro beside this
# script, for the intro and outro left out of a book file: 1.m4a ... 9.m4a
# are a 3 s intro (the same six-tone run in each), a body of their own (2 s
# of a tone of another pitch each, its loudness swelling: tones, not noise,
# so that the decoder's noise substitution does not make two decodes of the
# same packets differ) and a 2 s outro (the same falling tones);
# 10.m4a is a body and outro with no intro (the episode that differs).
# AAC-LC, mono, 22050 Hz, 32 kbit/s, index first. Needs ffmpeg; the output is
# committed, run this only to remake it.
set -eu
cd "$(dirname "$0")"
intro="aevalsrc=0.4*sin(2*PI*(523+131*floor(t/0.5))*t):d=3:s=22050"
outro="aevalsrc=0.4*sin(2*PI*(880-110*floor(t/0.5))*t):d=2:s=22050"
episode() {  # number, with intro (1/0)
  body="aevalsrc=0.3*sin(2*PI*(200+37*$1)*t)*(0.6+0.4*sin(2*PI*3*t)):d=2:s=22050"
  if [ "$2" = 1 ]; then
    inputs="-f lavfi -i $intro -f lavfi -i $body -f lavfi -i $outro"
    join="[0][1][2]concat=n=3:v=0:a=1"
  else
    inputs="-f lavfi -i $body -f lavfi -i $outro"
    join="[0][1]concat=n=2:v=0:a=1"
  fi
  # shellcheck disable=SC2086
  ffmpeg -v error -y $inputs -filter_complex "$join" -map_metadata -1 -fflags +bitexact \
    -flags:a +bitexact -ac 1 -ar 22050 -c:a aac -b:a 32k -movflags +faststart "$1.m4a"
}
for n in 1 2 3 4 5 6 7 8 9; do episode "$n" 1; done
episode 10 0
