#!/usr/bin/env bash
# The Windows self-extractor under Wine, driven like a user with xdotool on an X display:
# every dialog is reached, answered with the keyboard, photographed, and the extracted files
# are compared byte for byte.
#   wine_gui_test.sh VXSFX_EXE VX WORKDIR
set -u
STUB=$1; VX=$2; WORK=$3
WINE=/usr/lib/wine/wine64
rm -rf "$WORK/run"; mkdir -p "$WORK/run" "$WORK/screenshots"
SHOTS=$WORK/screenshots
cd "$WORK/run" || exit 1
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:98
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB=$!
  trap 'kill $XVFB 2>/dev/null' EXIT
  sleep 1
fi
[ -d "$WINEPREFIX" ] || timeout 180 "$WINE" wineboot -i >/dev/null 2>&1

failures=0
check() {
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# The id of a visible window with exactly this title, waiting up to $2 seconds.
wait_window() {
  local title=$1 limit=${2:-60} i id
  for ((i = 0; i < limit * 5; i++)); do
    for id in $(xdotool search --name "^${title}\$" 2>/dev/null); do
      if viewable "$id"; then echo "$id"; return 0; fi
    done
    sleep 0.2
  done
  return 1
}
shot() { sleep 0.5; import -window root "$SHOTS/$1.png" 2>/dev/null; }
keys() { local id=$1; shift; xdotool windowfocus "$id" 2>/dev/null; sleep 0.2; xdotool key --window "$id" "$@"; }
typein() { local id=$1; shift; xdotool windowfocus "$id" 2>/dev/null; sleep 0.2; xdotool type --window "$id" --delay 30 "$1"; }
# Clicks the point (dx, dy) given in dialog units of a dialog w x h units large.
click() {
  local id=$1 dx=$2 dy=$3 w=$4 h=$5 geometry width height
  geometry=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
  width=${geometry%x*}; height=${geometry#*x}
  xdotool mousemove --window "$id" $((width * dx / w)) $((height * dy / h))
  sleep 0.3
  # A press and a release apart: Wine can miss a click whose two events arrive together.
  xdotool mousedown 1; sleep 0.2; xdotool mouseup 1
}
# Windows path of a file or folder here: Wine's own answer where its winepath tool is installed,
# else the drive Z: that a new prefix maps to the root of the file system.
winpath() {
  local p
  if command -v winepath >/dev/null 2>&1 && p=$(winepath -w "$1" 2>/dev/null) && [ -n "$p" ]; then
    echo "$p"
  else
    echo "Z:${1//\//\\}"
  fi
}
# Starts a self-extractor; its message boxes are traced to trace.txt.
start() { rm -f trace.txt; VXSFX_TRACE="$(winpath "$PWD/trace.txt")" "$WINE" "$1" >/dev/null 2>&1 & APP=$!; }
finish() {  # waits for the program to end (at most 60 s)
  local i
  for ((i = 0; i < 300; i++)); do kill -0 "$APP" 2>/dev/null || return 0; sleep 0.2; done
  kill "$APP" 2>/dev/null; return 1
}
traced() { grep -qF "$1" trace.txt 2>/dev/null; }

mkdir -p src/docs src/data
printf 'hello world\r\n' > src/docs/readme.txt
head -c 300000 "$VX" > src/data/tool.bin
printf 'y%.0s' $(seq 1 5000) > src/data/ys.txt
"$VX" pack --comment $'First line\nSecond line' plain.vx src >/dev/null
"$VX" pack --password sesame --cipher 3 secret.vx src >/dev/null
mkdir -p mv && "$VX" pack --codec 0 --volume-size 120000 mv/set.vx src >/dev/null

# 1. Comment dialog, then the direct path to "Finished".
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o direct.exe --dest "$(winpath "$PWD")\\out1" --auto
start direct.exe
id=$(wait_window Comment) && shot comment-dialog-301
check "comment dialog appears" test -n "$id"
[ -n "$id" ] && keys "$id" Return
id=$(wait_window Message) && shot finished-message
check "direct path shows Finished" test -n "$id"
[ -n "$id" ] && keys "$id" Return
finish
check "direct path extracts the files" diff -r src out1/src
check "direct path: no error message" bash -c "! grep -q '^Error' trace.txt"

# 2. The main dialog: Go.
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o dialog.exe --dest "$(winpath "$PWD")\\out2"
start dialog.exe
id=$(wait_window Comment) && keys "$id" Return
id=$(wait_window "Vexa Self Extractor") && shot main-dialog-101
check "main dialog appears" test -n "$id"
[ -n "$id" ] && keys "$id" alt+g
id=$(wait_window Message) && keys "$id" Return
finish
check "Go extracts the files" diff -r src out2/src

# 3. Encrypted: the right password through dialog 401, then a wrong one.
"$VX" make-sfx --stub "$STUB" --archive secret.vx -o secret.exe --dest "$(winpath "$PWD")\\out3" --auto
start secret.exe
id=$(wait_window "Password Entry") && shot password-dialog-401
check "password dialog appears" test -n "$id"
[ -n "$id" ] && typein "$id" sesame && keys "$id" Return
id=$(wait_window Message) && keys "$id" Return
finish
check "right password extracts" diff -r src out3/src
rm -rf out3
start secret.exe
id=$(wait_window "Password Entry") && typein "$id" wrong && keys "$id" Return
id=$(wait_window Error) && shot wrong-password
[ -n "$id" ] && keys "$id" Return
finish
check "wrong password says Password not valid." traced "Error: Password not valid."
check "wrong password extracts nothing" test ! -e out3/src/docs/readme.txt

# 4. Overwrite dialog 501: None keeps, All replaces.
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o over.exe --dest "$(winpath "$PWD")\\out4" --auto
mkdir -p out4/src/docs out4/src/data
printf 'mine' > out4/src/docs/readme.txt; printf 'mine' > out4/src/data/ys.txt
start over.exe
id=$(wait_window Comment) && keys "$id" Return
id=$(wait_window "Overwrite Existing Files") && shot overwrite-dialog-501
check "overwrite dialog appears" test -n "$id"
[ -n "$id" ] && keys "$id" alt+o
id=$(wait_window Message) && keys "$id" Return
finish
check "None keeps existing files" bash -c "[ \"\$(cat out4/src/docs/readme.txt)\" = mine ] && [ \"\$(cat out4/src/data/ys.txt)\" = mine ]"
check "None still extracts the others" cmp src/data/tool.bin out4/src/data/tool.bin
start over.exe
id=$(wait_window Comment) && keys "$id" Return
id=$(wait_window "Overwrite Existing Files") && keys "$id" alt+a
id=$(wait_window Message) && keys "$id" Return
finish
check "All replaces every existing file" diff -r src out4/src

# 5. A missing volume answered through dialog 701.
"$VX" make-sfx --stub "$STUB" --archive mv/set.x00 -o mv/set.exe --dest "$(winpath "$PWD")\\out5" --auto
mkdir -p elsewhere && mv mv/set.x01 elsewhere/moved.x01
start mv/set.exe
id=$(wait_window "Enter Volume Name") && shot volume-dialog-701
check "volume dialog appears" test -n "$id"
[ -n "$id" ] && keys "$id" ctrl+a && typein "$id" "$(winpath "$PWD/elsewhere/moved.x01")" && keys "$id" Return
id=$(wait_window Message) && keys "$id" Return
finish
check "the named volume completes the extraction" diff -r src out5/src

# 6. Cancel while running: Pause, "Are you sure?", Yes, Resume; the run ends with the error.
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o cancel.exe --dest "$(winpath "$PWD")\\out6" --auto
mkdir -p out6/src/docs && printf 'mine' > out6/src/docs/readme.txt
start cancel.exe
id=$(wait_window Comment) && keys "$id" Return
ow=$(wait_window "Overwrite Existing Files")
pw=$(wait_window Extracting) && shot progress-dialog-201
check "progress dialog appears" test -n "$pw"
[ -n "$pw" ] && click "$pw" 246 89 280 104   # Cancel
q=$(wait_window Question) && shot are-you-sure
check "Cancel asks Are you sure?" test -n "$q"
# The message box has no keyboard focus beside the other thread's dialog: click Yes (the
# left one of the two centred buttons).
# A click that only brings the box forward leaves it open: click again (three tries).
for ((try = 0; try < 3; try++)); do
  [ -n "$q" ] && viewable "$q" || break
  click "$q" 32 66 100 100; sleep 1
done
sleep 0.5; shot paused-after-cancel
[ -n "$pw" ] && click "$pw" 189 89 280 104   # Resume
[ -n "$ow" ] && click "$ow" 116 50 260 64   # No
id=$(wait_window Error) && shot cancelled-error
[ -n "$id" ] && keys "$id" Return
id=$(wait_window Message) && keys "$id" Return
finish
check "cancel ends with the extraction error" traced "There were errors during extraction, not all files could be extracted."
check "cancel ends with Finished after the error" traced "Message: Finished"

echo "screenshots: $SHOTS"
echo "windows stub: $failures failure(s)"
exit $((failures > 0))
