#!/usr/bin/env bash
# demo_screenshot_test.sh DEMO ARTEFACTS - runs toolkit-demo under a virtual
# display of its own (Xvfb picks a free display number itself, so runs
# beside other display tests do not meet) with a window manager (openbox,
# when installed): the demo starts without a word on its standard error
# (no GTK warning), waits for its window, keeps a screenshot in ARTEFACTS
# and checks that it is not blank, clicks a toolbar button, types into the
# numeric edit, expands the File menu, and closes the demo with its
# keyboard shortcut, after which the menus' saved state must be in the
# settings file. Every wait is bounded. Exit 77 (skipped) when a tool of
# the virtual display is missing.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  demo=$1
  artifacts=$2
  for tool in Xvfb import convert identify xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
  mkdir -p "$artifacts"
  work=$(mktemp -d)
  xvfb_pid=
  manager_pid=
  finish() {
    [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
  }
  trap finish EXIT
  # Xvfb writes the display number it took to the pipe once it listens.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  number=
  read -r -t 20 number <"$work/display" || true
  if [ -z "$number" ]; then
    echo "Xvfb did not start:"; cat "$work/xvfb.err"; exit 1
  fi
  export DISPLAY=":$number"
  if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    manager_pid=$!
    for _ in $(seq 1 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  else
    echo "no window manager: openbox is not installed"
  fi
  "$0" --inside "$demo" "$artifacts" "$work"
  exit $?
fi

demo=$2
artifacts=$3
work=$4
export CORVANE_REGISTRY="$work/corvane.reg"
# Numbers as the C library's own locale writes them: no digit grouping.
export LC_ALL=C.UTF-8
out="$work/demo.out"
"$demo" >"$out" 2>"$work/demo.err" &
pid=$!
cleanup() {
  if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# printed LINE [TENTHS]: whether the demo printed a line that starts with
# LINE within TENTHS tenths of a second (600 by default, which only a hang
# reaches on a loaded machine).
printed() {
  for _ in $(seq 1 "${2:-600}"); do
    if grep -q "^$1" "$out"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q "^$1" "$out"
}

# wait_for LINE: waits (at most 60 s) until the demo printed a line that
# starts with LINE.
wait_for() {
  printed "$1" && return 0
  echo "the demo did not print '$1'"; cat "$out" "$work/demo.err"
  return 1
}

wait_for ready
# The start said nothing on the standard error (GTK's warnings go there).
sleep 0.5
if [ -s "$work/demo.err" ]; then
  echo "the demo wrote to its standard error at start:"; cat "$work/demo.err"; exit 1
fi
window=$(timeout 60 xdotool search --sync --limit 1 --name "Corvane toolkit")
shot="$artifacts/toolkit-demo.png"
import -window root "$shot"
colours=$(identify -format '%k' "$shot")
deviation=$(convert "$shot" -format '%[fx:standard_deviation]' info:)
echo "screenshot $shot: $colours colours, standard deviation $deviation"
if [ "$colours" -lt 16 ] || awk "BEGIN { exit !($deviation < 0.02) }"; then
  echo "the screenshot is blank"
  exit 1
fi

# The demo says its places again whenever the window manager moves its
# window: the last line is taken once none came for a second (at most 10 s).
places() {
  sed -n 's/^ready toolbar=\([0-9]*\),\([0-9]*\) numeric=\([0-9]*\),\([0-9]*\) file=\([0-9]*\),\([0-9]*\)$/\1 \2 \3 \4 \5 \6/p' "$out" | tail -1
}
settled() {
  local said last=-1
  for _ in $(seq 1 10); do
    said=$(grep -c '^ready ' "$out" || true)
    [ "$said" -eq "$last" ] && return 0
    last=$said
    sleep 1
  done
}
settled
# A real click on the toolbar's first button; on a loaded machine the
# window may still have moved after the places were read, so a click that
# brought nothing is made again at the places said last.
for round in 1 2 3; do
  read -r x y ex ey fx fy < <(places)
  xdotool mousemove "$x" "$y" click 1
  for _ in $(seq 1 50); do
    grep -q '^command=40101' "$out" && break
    sleep 0.1
  done
  grep -q '^command=40101' "$out" && break
  settled
done
wait_for "command=40101"

# A click into the numeric edit (the caret goes behind the number), then
# real keys.
xdotool mousemove "$ex" "$ey" click 1
before=$(grep -c '^numeric=' "$out" || true)
xdotool key Home 9
for _ in $(seq 1 600); do
  now=$(grep -c '^numeric=' "$out" || true)
  [ "$now" -gt "$before" ] && break
  sleep 0.1
done
grep '^numeric=' "$out" | tail -1 | grep -q '^numeric=91536.50 MB$' || {
  echo "the numeric edit did not take the keys:"; grep '^numeric=' "$out"; exit 1; }

# The File menu shows its rarely used items only after the expansion item
# (the last one) was chosen with the keyboard.
xdotool mousemove "$fx" "$fy" click 1
wait_for "menu=40101,40102,40103,0,40105,65366"
# The menu may take the keyboard only after its line was printed: on a
# loaded machine the keys can come before it, so a round that did not
# expand the menu closes it and opens it again.
for _ in $(seq 1 5); do
  sleep 0.3
  xdotool key Up Return
  xdotool mousemove "$fx" "$fy" click 1
  printed "menu=40101,40102,40103,0,40104,40106,0,40105" 100 && break
  xdotool key Escape
  sleep 0.3
  xdotool mousemove "$fx" "$fy" click 1
done
wait_for "menu=40101,40102,40103,0,40104,40106,0,40105"
# The menu may open (and take the keyboard) only after its line was
# printed, so on a loaded machine a first Escape can come before it and the
# shortcut be swallowed by the menu: each round closes any open menu and
# presses the shortcut again, until the demo has ended.
for _ in $(seq 1 6); do
  xdotool key Escape
  sleep 0.3
  xdotool key ctrl+q
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || break
done
wait_for closed
grep -q 'ToolkitDemo' "$CORVANE_REGISTRY" && grep -q '"RUContents"=hex:' "$CORVANE_REGISTRY" || {
  echo "the menus' saved state is not in the settings file"; exit 1; }
echo "1 passed, 0 failed"
