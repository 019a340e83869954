#!/usr/bin/env bash
# End to end: the real program under a window manager, driven by real X events.
# Starts it, queues a folder through "Add Folder" and its chooser, and checks
# that rows appeared in the queue table (its pixels darken with their text).
set -euo pipefail
bin=$1
for tool in Xvfb xdotool openbox ffmpeg; do command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }; done
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/media/sub" "$work/app"
for n in 1 2 3; do printf 'x' > "$work/media/photo$n.png"; done
printf 'x' > "$work/media/sub/clip.mp4"
printf 'x' > "$work/media/notes.txt"

# A display of its own, so that its window manager touches no other test.
for n in $(seq 150 199); do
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
  for _ in $(seq 1 300); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# Mean brightness of a screen rectangle, 0..255.
brightness() {
  ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 \
    -vf "crop=$1,format=gray,scale=1:1:flags=area" -f rawvideo - | od -An -tu1 | tr -d ' '
}
wait_until_darker() {
  for _ in $(seq 1 200); do
    [ "$(brightness "$1")" -lt "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

main=$(wait_for_window '^Corvanta 1.0.1$') || { echo "no main window"; cat "$work/log"; exit 1; }
xdotool windowsize --sync "$main" 1500 950 || true
xdotool windowmove --sync "$main" 0 0 || true
for _ in $(seq 1 100); do
  xdotool getwindowgeometry "$main" | grep -q "Geometry: 1500x950" && break
  sleep 0.1
done
rows="600:70:40:470"
before=$(brightness "$rows")
xdotool mousemove 349 227 click 1
chooser=$(wait_for_window '^Select folder$') || { echo "no chooser"; exit 1; }
xdotool windowactivate --sync "$chooser" 2>/dev/null || true
xdotool type --delay 5 "$work/media"
# The first Return opens the typed folder in the chooser, the second takes it.
xdotool key Return Return
if wait_until_darker "$rows" $((before - 3)); then
  [ -n "${SHOT:-}" ] && ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 -y "$SHOT"
  echo "1 passed, 0 failed"
  exit 0
fi
echo "queue rows did not appear (brightness $before -> $(brightness "$rows"))"
cat "$work/log"
exit 1
