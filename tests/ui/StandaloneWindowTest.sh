#!/usr/bin/env bash
# Starts the real program under the test display, checks that its window "Sorn"
# appears and stays up, keeps a screenshot, closes it with the title bar's close
# button as a user would, and requires a clean exit.
set -u
app="$1"
artefacts="$2"
mkdir -p "$artefacts"

# A display of its own, large enough for the whole 1500 x 900 window, so the
# title bar's close button is on screen whatever display the suite runs on.
display_file="$(mktemp)"
# -displayfd lets the server pick a free display and tell us which.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
display_number="$(head -n 1 "$display_file")"
rm -f "$display_file"
[ -n "$display_number" ] && export DISPLAY=":$display_number" || xvfb_pid=""
[ -n "$xvfb_pid" ] || { echo "could not start a private Xvfb"; exit 1; }

run_once() {
local home="$1" config="$2" name="$3" expect_settings="$4"
local log="$artefacts/$name.log" pid window width status

HOME="$home" XDG_CONFIG_HOME="$config" "$app" > "$log" 2>&1 &
pid=$!

window=""
for _ in $(seq 100); do
    window=$(xdotool search --pid "$pid" --onlyvisible --name '^Sorn$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "program exited before showing its window"; cat "$log"; return 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no window titled Sorn appeared"; return 1; }

sleep 2
kill -0 "$pid" 2>/dev/null || { echo "program did not keep running"; cat "$log"; return 1; }
import -window "$window" "$artefacts/$name.png" 2>/dev/null || true

# The close button sits at the right end of JUCE's own title bar.
width=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, a, "x"); print a[1] }')
xdotool mousemove --window "$window" $((width - 18)) 15 click 1

for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$pid" 2>/dev/null; then
    echo "program did not quit after its window was closed"
    return 1
fi

wait "$pid"
status=$?

if [ "$status" -ne 0 ]; then
    echo "program exited with status $status"
    cat "$log"
    return 1
fi

if grep -q "Leaked objects detected" "$log"; then
    echo "JUCE's leak detector reported leaks"
    cat "$log"
    return 1
fi

if [ "$expect_settings" = yes ] && [ -z "$(find "$home" -name 'Sorn.settings' -print -quit)" ]; then
    echo "the settings file was not written on quit"; find "$home"; return 1
fi

echo "$name: window shown, kept running and closed cleanly"
}

scratch="$(mktemp -d)"
trap 'pkill -P $$ 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
run_once "$scratch/home" "$scratch/home/.config" standalone-window yes || exit 1

# A settings folder that cannot exist (a plain file stands in its way) must not
# keep the program from starting or quitting.
touch "$scratch/blocker"
run_once "$scratch/blocker/home" "$scratch/blocker/config" standalone-window-unwritable no || exit 1
