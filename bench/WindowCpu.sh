#!/usr/bin/env bash
# The real program's CPU cost under Xvfb on a private JACK dummy server, as a
# share of one core, from the process's own CPU time (/proc/PID/stat) over a
# number of seconds in each phase:
#   empty    - the window with no track loaded
#   idle     - a track loaded on each deck, both stopped
#   playing  - both decks playing
#   learning - both decks playing with the MIDI learn overlay open
# Usage: bench/WindowCpu.sh PATH/TO/Sorn [SECONDS=20] [ARTEFACT_DIR]
# Screenshots of each phase go to ARTEFACT_DIR (default: a temporary folder).
set -u
app="$(realpath "$1")"
seconds="${2:-20}"
shots="${3:-$(mktemp -d)}"
mkdir -p "$shots"
. "$(dirname "$0")/../tests/support/ProgramWindow.sh"

scratch="$(mktemp -d)"
jack_pid=""; app_pid=""; atoms_pid=""; xvfb_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    [ -n "$atoms_pid" ] && kill "$atoms_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

start_private_display || exit 1

# A bare X server lacks the window-manager atoms JUCE sets on its windows.
python3 - "$$" <<'PY' &
import ctypes, os, sys, time
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x11.XOpenDisplay(None)
for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING"):
    x11.XInternAtom(d, name, 0)
x11.XSync(d, 0)
while True:
    try: os.kill(int(sys.argv[1]), 0)
    except OSError: break
    time.sleep(0.5)
PY
atoms_pid=$!
sleep 0.5

exec 9> /tmp/sorn-jack-tests.lock
flock 9
export JACK_DEFAULT_SERVER="sorn-window-cpu-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -P 4 -C 0 -r 44100 -p 512 > "$scratch/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 > /dev/null 2>&1 || { echo "jackd did not start"; cat "$scratch/jackd.log"; exit 1; }

home="$scratch/home"
music="$scratch/music"
mkdir -p "$home/.config/Sorn" "$home/.config/Orbell/Sorn" "$music"

# Two 2-minute tracks: a kick on every beat under a chord, so the analysis finds a grid.
python3 - "$music" <<'PY'
import math, struct, sys, wave, random
rate, seconds = 44100, 120
for name, bpm in (("a.wav", 124.0), ("b.wav", 128.0)):
    beat = 60.0 / bpm
    frames = bytearray()
    rnd = random.Random(7)
    for i in range(rate * seconds):
        t = i / rate
        tb = t % beat
        kick = math.sin(2 * math.pi * (50 + 80 * math.exp(-tb * 30)) * tb) * math.exp(-tb * 8)
        pad = 0.2 * (math.sin(2 * math.pi * 220 * t) + math.sin(2 * math.pi * 277.2 * t))
        v = int(max(-1.0, min(1.0, 0.6 * kick + pad + 0.05 * (rnd.random() - 0.5))) * 30000)
        frames += struct.pack("<hh", v, v)
    with wave.open(sys.argv[1] + "/" + name, "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(bytes(frames))
PY

write_state() { # write_state XML
python3 - "$home/.config/Sorn/Sorn.settings" "$1" <<'PY'
import struct, sys
import xml.etree.ElementTree as ET
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
def juce_base64(data):
    n = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return str(len(data)) + "." + "".join(TABLE[(n >> (6 * i)) & 63] for i in range(count))
text = sys.argv[2].encode("utf-8") + b"\0"
blob = b"VC2!" + struct.pack("<I", len(text)) + text
root = ET.Element("PROPERTIES")
ET.SubElement(root, "VALUE", name="filterState", val=juce_base64(blob))
ET.ElementTree(root).write(sys.argv[1], encoding="UTF-8", xml_declaration=True)
PY
}

# utime + stime of a process or of one of its threads, in clock ticks. The
# message thread (the window: timers, layout, painting) is the process's main
# thread; the audio callback runs on JACK's client thread.
cpu_ticks() { awk '{ print $14 + $15 }' "$1"; }

measure() { # measure NAME: CPU share of one core over $seconds, window and whole process
    local before after wbefore wafter hz
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks "/proc/$app_pid/stat")
    wbefore=$(cpu_ticks "/proc/$app_pid/task/$app_pid/stat")
    sleep "$seconds"
    after=$(cpu_ticks "/proc/$app_pid/stat")
    wafter=$(cpu_ticks "/proc/$app_pid/task/$app_pid/stat")
    import -window "$window" "$shots/$1.png" 2>/dev/null
    awk -v a="$after" -v b="$before" -v wa="$wafter" -v wb="$wbefore" -v hz="$hz" -v s="$seconds" -v n="$1" \
        'BEGIN { printf "%-9s window (message thread) %5.1f %%, whole process %5.1f %% of a core\n", n, 100.0 * (wa - wb) / hz / s, 100.0 * (a - b) / hz / s }'
}

start_app() { # start_app HOME
    HOME="$1" XDG_CONFIG_HOME="$1/.config" "$app" > "$scratch/app.log" 2>&1 &
    app_pid=$!
    wait_for_program_window "$app_pid" "$scratch/app.log" || exit 1
}

stop_app() {
    kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=""
}

# JUCE draws the window's frame: 4 px at the sides and a 26-px title bar.
click() { # click X Y in the editor's coordinates
    xdotool mousemove --window "$window" $((4 + $1)) $((30 + $2)) click 1
    sleep 0.5
}

# Each start has a home of its own: a program that quits writes its settings.
mkdir -p "$scratch/empty-home"
start_app "$scratch/empty-home"
sleep 3
measure empty
stop_app

write_state "<SornState><Decks master=\"-1\" cueBeforeMain=\"0\" link=\"0\" linkOffsetMs=\"0\">\
<Deck path=\"$music/a.wav\" sync=\"0\" loopSize=\"5\"/><Deck path=\"$music/b.wav\" sync=\"0\" loopSize=\"5\"/></Decks></SornState>"
start_app "$home"
# Both tracks decoded and analysed: the collection file lists them.
for _ in $(seq 120); do
    [ "$(grep -o '<Track ' "$home/.config/Orbell/Sorn/collection.xml" 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.5
done
sleep 3
measure idle

click 200 312    # deck A: PLAY
click 1031 312   # deck B: PLAY
sleep 1
measure playing

click 1471 21    # the gear
sleep 0.5
click "${SORN_LEARN_X:-1254}" "${SORN_LEARN_Y:-471}"  # the panel's "MIDI Learn..."
sleep 1
measure learning
