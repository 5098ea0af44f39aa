#!/usr/bin/env bash
# The phone feed server against lighttpd, in one run.
#   bash bench/feed_serve.sh BUILD_DIR [MIB]
# One episode of MIB (default 200) MiB: a committed AAC episode followed by a
# `free` box of padding, so that it is whole by the follow check's test and
# the feed lists it. kestrin-cli-testing --serve and lighttpd serve the same
# file on loopback. Prints:
#   - throughput of one download (curl, best of three each) as a ratio to
#     lighttpd's (goal >= 0.9x);
#   - resident memory of the server while four downloads run at once, above
#     its idle memory (goal <= 8 MiB), lighttpd's beside it;
#   - idle resident memory of --serve against an idle lighttpd (goal <= 1.5x);
#   - the 1000-episode feed's build time (feed_bench, goal <= 50 ms).
set -euo pipefail
build=${1:?usage: feed_serve.sh BUILD_DIR [MIB]}
mib=${2:-200}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=$build/kestrin-cli-testing
[ -x "$cli" ] || { echo "kestrin-cli-testing must be built in $build"; exit 1; }
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-feed-bench.XXXXXX")
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/settings" "$work/book"
episode=$here/tests/data/episodes/1.m4a
cp "$episode" "$work/book/1.m4a"
python3 - "$work/book/1.m4a" "$mib" <<'PY'
import struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
pad = mib * 1024 * 1024
with open(path, "ab") as f:
    f.write(struct.pack(">I", pad + 8) + b"free")
    block = bytes(range(256)) * 4096
    left = pad
    while left:
        n = min(left, len(block))
        f.write(block[:n])
        left -= n
PY
size=$(stat -c %s "$work/book/1.m4a")
cat >"$work/settings/following.ini" <<INI
[book1]
address=http://127.0.0.1:8975/book/1.html
folder=$work/book
title=bench
episodeCount=1
INI
port=$((20000 + RANDOM % 20000))
lport=$((port + 1))
export KESTRIN_TEST_SETTINGS_FOLDER=$work/settings
"$cli" --feed-listen "127.0.0.1:$port" >/dev/null
"$cli" --serve >/dev/null 2>"$work/serve.log" &
serve=$!
pids+=($serve)
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/book"
server.port = $lport
server.bind = "127.0.0.1"
server.modules = ()
CONF
"$lighttpd" -D -f "$work/lighttpd.conf" 2>/dev/null &
light=$!
pids+=($light)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && curl -s -o /dev/null "http://127.0.0.1:$lport/" && break; sleep 0.1; done
url=$("$cli" --feeds --json | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["feed"])')
ours=${url%feed.xml}1.m4a
theirs=http://127.0.0.1:$lport/1.m4a

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
sleep 1
idle_ours=$(rss $serve)
idle_light=$(rss $light)

speed() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
cat "$work/book/1.m4a" >/dev/null  # both read it from the page cache
# Taken in turns, best of five each: the machine's other work moves single runs a lot.
speed_ours=0 speed_light=0
for _ in 1 2 3 4 5; do
  speed_ours=$(python3 -c "print(max($speed_ours, $(speed "$ours")))")
  speed_light=$(python3 -c "print(max($speed_light, $(speed "$theirs")))")
done

peak() {  # PID URL: peak RSS while four downloads of URL run at once
  local pid=$1 url=$2 peak=0 dl=()
  for _ in 1 2 3 4; do curl -s -o /dev/null --limit-rate 50M "$url" & dl+=($!); done
  while kill -0 "${dl[0]}" 2>/dev/null || kill -0 "${dl[3]}" 2>/dev/null; do
    local now
    now=$(rss "$pid")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  wait "${dl[@]}" 2>/dev/null || true
  echo "$peak"
}
peak_ours=$(peak $serve "$ours")
peak_light=$(peak $light "$theirs")

python3 - <<PY
size, ours, light = $size, $speed_ours, $speed_light
io, il, po, pl = $idle_ours, $idle_light, $peak_ours, $peak_light
print(f"file: {size} bytes")
print(f"throughput: --serve {ours / 2**20:.0f} MiB/s, lighttpd {light / 2**20:.0f} MiB/s: "
      f"{ours / light:.2f}x (goal >= 0.9x)")
print(f"four downloads at once: --serve {po} KiB peak, {(po - io) / 1024:.1f} MiB above idle "
      f"(goal <= 8 MiB); lighttpd {(pl - il) / 1024:.1f} MiB above idle")
print(f"idle: --serve {io} KiB, lighttpd {il} KiB: {io / il:.2f}x (goal <= 1.5x)")
PY
if [ -x "$build/feed_bench" ]; then
  "$build/feed_bench" "$episode" --benchmark_min_time=0.2 2>/dev/null | grep -E '^Feed' |
    awk '{printf "%s: %s %s (goal <= 50 ms)\n", $1, $2, $3}'
fi
