#!/usr/bin/env bash
# Starts the real program on a private JACK server with eight outputs, opens the
# settings popup with a click on the gear as a user would, checks that the bubble
# is drawn below the gear and that Escape closes it again, keeps screenshots, and
# requires a clean exit.
set -u
app="$1"
artefacts="$2"
mkdir -p "$artefacts"
. "$(dirname "$0")/../support/ProgramWindow.sh"
start_private_display || exit 1

scratch="$(mktemp -d)"
jack_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

# JACK servers take turns with the other tests that start one.
exec 9> /tmp/sorn-jack-tests.lock
flock 9

export JACK_DEFAULT_SERVER="sorn-window-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
# --pdeathsig: the server ends with this script, also when it is killed on a time-out.
setpriv --pdeathsig KILL jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -P 8 -C 0 -r 48000 -p 256 > "$scratch/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 > /dev/null 2>&1 || { echo "jackd did not start"; cat "$scratch/jackd.log"; exit 1; }

mkdir -p "$scratch/home"
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" "$app" > "$scratch/app.log" 2>&1 &
app_pid=$!

wait_for_program_window "$app_pid" "$scratch/app.log" || exit 1
sleep 1.5

# JUCE draws the window's frame: a 4-px border and a 26-px title bar around the
# 1500 x 900 main window, whose gear is at (1458, 8, 26, 26).
origin_x=4
origin_y=30
gear_x=$((origin_x + 1458 + 13))
gear_y=$((origin_y + 8 + 13))
# A point inside the bubble that no control of the panel covers.
probe_x=$((origin_x + 1095))
probe_y=$((origin_y + 550))
panel_colour="1B1C1E"

pixel() {
    convert "$1" -alpha off -format "%[hex:p{$probe_x,$probe_y}]" info: 2>/dev/null | cut -c1-6
}

shot() {
    import -window "$window" "$artefacts/$1.png" 2>/dev/null
    pixel "$artefacts/$1.png"
}

# Other window checks may share the display, so the window is raised and
# focused before each input and the result is awaited, with a few tries.
settle() { # settle is|isnt COLOUR NAME: waits up to 2 s for the probe pixel
    local got
    for _ in $(seq 10); do
        got=$(shot "$3")
        if [ "$1" = is ]; then [ "$got" = "$2" ] && return 0; else [ "$got" != "$2" ] && return 0; fi
        sleep 0.2
    done
    return 1
}

before=$(shot settings-window-closed)
[ "$before" != "$panel_colour" ] || { echo "the bubble's colour is there before the gear was clicked"; exit 1; }

opened=no
for _ in 1 2 3; do
    xdotool windowraise "$window" 2>/dev/null
    xdotool mousemove --window "$window" "$gear_x" "$gear_y" click 1
    settle is "$panel_colour" settings-window-open > /dev/null && { opened=yes; break; }
done
[ "$opened" = yes ] || { echo "no bubble below the gear after a click on it"; exit 1; }

closed=no
for _ in 1 2 3; do
    # A click on an empty spot of the bubble hands the popup the keyboard focus
    # in case the window only now received it from the display.
    xdotool windowraise "$window" 2>/dev/null
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool mousemove --window "$window" "$probe_x" "$probe_y" click 1
    sleep 0.2
    xdotool key --clearmodifiers Escape
    settle isnt "$panel_colour" settings-window-after-escape > /dev/null && { closed=yes; break; }
done
[ "$closed" = yes ] || { echo "Escape did not close the popup"; exit 1; }

close_program_window "$window" "$app_pid" "$scratch/app.log" || exit 1
app_pid=""

echo "settings popup opened below the gear on a JACK device and closed on Escape"
