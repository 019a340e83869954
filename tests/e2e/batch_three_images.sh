#!/usr/bin/env bash
# End to end: the real program under a window manager, driven by real X events.
# Queues a folder of three images, presses Start, waits for the summary and
# three result rows, and probes the three outputs on disk.
set -euo pipefail
bin=$1
for tool in Xvfb xdotool openbox ffmpeg ffprobe; do command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }; done
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/media" "$work/app"
for n in 1 2 3; do
  ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x240" -frames:v 1 -y "$work/media/photo$n.png"
done

for n in $(seq 200 249); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
  break
done
[ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] || { echo "no X server"; exit 1; }
openbox >/dev/null 2>&1 & pids+=($!)
CORVANTA_APP_DIR="$work/app" "$bin" >"$work/log" 2>&1 & pids+=($!)

wait_for_window() {
  for _ in $(seq 1 "${2:-300}"); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
brightness() {
  ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 \
    -vf "crop=$1,format=gray,scale=1:1:flags=area" -f rawvideo - | od -An -tu1 | tr -d ' '
}

main=$(wait_for_window '^Corvanta 1.0.1$') || { echo "no main window"; cat "$work/log"; exit 1; }
xdotool windowsize --sync "$main" 1500 950 || true
xdotool windowmove --sync "$main" 0 0 || true
for _ in $(seq 1 100); do
  xdotool getwindowgeometry "$main" | grep -q "Geometry: 1500x950" && break
  sleep 0.1
done
# Three rows of the results table under its headings, and the queue's rows.
results="560:45:50:852"
queue="600:70:40:470"
empty=$(brightness "$results")
queue_empty=$(brightness "$queue")

xdotool mousemove 349 227 click 1
chooser=$(wait_for_window '^Select folder$') || { echo "no chooser"; exit 1; }
xdotool windowactivate --sync "$chooser" 2>/dev/null || true
xdotool windowfocus --sync "$chooser" 2>/dev/null || true
xdotool type --delay 5 "$work/media"
xdotool key Return Return
queued=""
for _ in $(seq 1 200); do
  [ "$(brightness "$queue")" -lt $((queue_empty - 3)) ] && { queued=1; break; }
  sleep 0.1
done
[ -n "$queued" ] || { echo "the folder was not queued"; cat "$work/log"; exit 1; }

# Start.
xdotool mousemove 1315 71 click 1
summary=$(wait_for_window '^Corvanta$' 1200) || { echo "no summary"; cat "$work/log"; exit 1; }
[ -n "${SHOT:-}" ] && ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 -y "$SHOT"
rows=$(brightness "$results")

outputs=$(find "$work/media" -mindepth 2 -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.webp' \) | sort)
count=$(printf '%s\n' "$outputs" | grep -c . || true)
[ "$count" -eq 3 ] || { echo "expected 3 outputs, found $count:"; echo "$outputs"; cat "$work/log"; exit 1; }
while read -r out; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$out")
  case "$size" in
    [0-9]*,[0-9]*) ;;
    *) echo "unreadable output $out"; exit 1 ;;
  esac
done <<<"$outputs"
[ "$rows" -lt "$empty" ] || { echo "no result rows (brightness $empty -> $rows)"; exit 1; }
echo "1 passed, 0 failed"
