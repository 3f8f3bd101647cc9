#!/usr/bin/env bash
# The program ended by a signal, as a desktop logging out, a service manager or
# `kill` ends it. SIGTERM and SIGINT must quit it the way closing its window
# does: the MIDI map and a hot cue changed just before are there after a
# restart. SIGHUP quits cleanly too. And a change to the MIDI map reaches the
# settings file within a few seconds, so that even SIGKILL keeps it.
set -u
app="$1"
artefacts="$2/abrupt-end"
mkdir -p "$artefacts"
. "$(dirname "$0")/../support/ProgramWindow.sh"
start_private_display || exit 1

scratch="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

home="$scratch/home"
settings="$home/.config/Sorn/Sorn.settings"
collection="$home/.config/Orbell/Sorn/collection.xml"
track="$scratch/music/a.wav"
mkdir -p "$scratch/music" "$home/.config/Sorn"

tool() {
python3 - "$@" <<'EOF'
import math, struct, sys, wave
import xml.etree.ElementTree as ET

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

def juce_base64(data):
    n = int.from_bytes(data, "little")
    return str(len(data)) + "." + "".join(TABLE[(n >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6))

def from_juce_base64(text):
    size, _, chars = text.partition(".")
    n = 0
    for i, c in enumerate(chars):
        n |= TABLE.index(c) << (6 * i)
    return (n & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")

def state(settings):
    for value in ET.parse(settings).getroot().iter("VALUE"):
        if value.get("name") == "filterState":
            blob = from_juce_base64(value.get("val"))
            length = struct.unpack("<I", blob[4:8])[0]
            return ET.fromstring(blob[8:8 + length].rstrip(b"\0").decode("utf-8"))
    raise SystemExit("no filterState")

command = sys.argv[1]
if command == "wav":
    # Ten seconds of a tone.
    with wave.open(sys.argv[2], "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                               (int(8000 * math.sin(2 * math.pi * 220 * i / 44100)) for i in range(441000))))
elif command == "settings":
    # Deck A holds the track; two MIDI bindings.
    xml = ('<SornState><Decks master="-1" cueBeforeMain="0" link="0" linkOffsetMs="0">'
           '<Deck path="%s" sync="0" loopSize="7"/><Deck path="" sync="0" loopSize="7"/></Decks>'
           '<MidiMap><Map note="0" ch="1" num="7" target="xfader" mode="0" value="0.0"/>'
           '<Map note="1" ch="1" num="60" target="action:play_a" mode="4" value="0.0"/></MidiMap></SornState>') % sys.argv[3]
    text = xml.encode("utf-8") + b"\0"
    blob = b"VC2!" + struct.pack("<I", len(text)) + text
    root = ET.Element("PROPERTIES")
    ET.SubElement(root, "VALUE", name="filterState", val=juce_base64(blob))
    ET.ElementTree(root).write(sys.argv[2], encoding="UTF-8", xml_declaration=True)
elif command == "bindings":
    print(len(state(sys.argv[2]).findall("MidiMap/Map")))
elif command == "saved-state":
    # A state the program wrote itself holds every parameter.
    print(len(state(sys.argv[2]).findall("PARAM")) > 20)
elif command == "hotcue":
    # The first hot cue of the track, "none" while it is not in the collection.
    try:
        root = ET.parse(sys.argv[2]).getroot()
    except Exception:
        print("none"); sys.exit(0)
    for t in root.iter("Track"):
        if t.get("path") == sys.argv[3]:
            print(t.get("hotcues").split(",")[0]); sys.exit(0)
    print("none")
EOF
}

tool wav "$track"

start_app() {
    local name="$1"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" > "$artefacts/$name.log" 2>&1 &
    pid=$!
    wait_for_program_window "$pid" "$artefacts/$name.log" || fail "$name: no window"
    # The restored deck's track has reached the collection.
    for _ in $(seq 200); do
        [ "$(tool hotcue "$collection" "$track")" != none ] && return 0
        sleep 0.1
    done
    fail "$name: the track on deck A never reached the collection"
}

# JUCE draws a 4-px border and a 26-px title bar around the 1500 x 900 editor.
click() { xdotool mousemove --window "$window" $((4 + $1)) $((30 + $2)) click 1; sleep 0.4; }

clear_midi_map() {
    click 1471 21      # the gear
    click 1386 470     # CLEAR ALL in the settings panel
    import -window "$window" "$artefacts/$1-cleared.png" 2>/dev/null
    click 1471 21      # closes the panel
}

# The first hot-cue pad of deck A, empty until now, takes the deck's position.
set_hotcue() {
    click 116 345
    import -window "$window" "$artefacts/$1-hotcue.png" 2>/dev/null
}

ends_cleanly() {
    local name="$1" status
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$name: still running 30 s after the signal"
    wait "$pid"
    status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$artefacts/$name.log"; fail "$name: exit status $status"; }
    grep -q "Leaked objects detected" "$artefacts/$name.log" && fail "$name: JUCE reported leaks"
    return 0
}

expect_after() {
    local name="$1" bindings cue
    bindings=$(tool bindings "$settings")
    [ "$bindings" = 0 ] || fail "$name: the cleared MIDI map is back ($bindings bindings)"
    cue=$(tool hotcue "$collection" "$track")
    [ "$cue" != none ] && [ "$cue" != -1 ] || fail "$name: the hot cue set just before is not in the collection ($cue)"
    echo "$cue"
}

for signal in TERM INT; do
    tool settings "$settings" "$track"
    rm -rf "$(dirname "$collection")"
    start_app "sig$signal"
    clear_midi_map "sig$signal"
    set_hotcue "sig$signal"
    # Sent at once: the collection's own save would follow 1.5 s later.
    kill "-$signal" "$pid"
    ends_cleanly "sig$signal"
    cue=$(expect_after "sig$signal") || exit 1

    # After a restart, closed as usual: both still there.
    start_app "sig$signal-restart"
    close_program_window "$window" "$pid" "$artefacts/sig$signal-restart.log" || fail "sig$signal: the restart did not close cleanly"
    pid=""
    [ "$(expect_after "sig$signal-restart")" = "$cue" ] || fail "sig$signal: the hot cue changed over a restart"
    echo "SIG$signal: MIDI map and hot cue kept"
done

# SIGHUP (the terminal went away): a clean quit that stores the state.
tool settings "$settings" "$track"
start_app sigHUP
kill -HUP "$pid"
ends_cleanly sigHUP
[ "$(tool saved-state "$settings")" = True ] || fail "SIGHUP: the state was not stored"
echo "SIGHUP: quit cleanly"

# SIGKILL a few seconds after a change to the MIDI map: it is on disk already.
tool settings "$settings" "$track"
start_app sigKILL
clear_midi_map sigKILL
sleep 4
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
[ "$(tool bindings "$settings")" = 0 ] || fail "SIGKILL: the MIDI map changed 4 s before the kill is not in the settings file"
echo "SIGKILL: the MIDI map was already saved"
