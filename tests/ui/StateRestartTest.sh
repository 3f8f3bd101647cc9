#!/usr/bin/env bash
# Runs the real program several times in a row in a private home and checks that
# what it restores at start-up is what it saved when its window was closed: the
# parameters, both decks' files, sync switches and loop sizes, the master deck,
# the headphone order, the link and its offset, and the MIDI bindings. Also that
# the earlier product's data is taken over on the first start, and that killing
# the program while it saves never leaves the user without a settings file.
set -u
app="$1"
artefacts="$2/state-restart"
mkdir -p "$artefacts"

. "$(dirname "$0")/../support/ProgramWindow.sh"
start_private_display || exit 1

scratch="$(mktemp -d)"
netns=""
cleanup() {
    pkill -KILL -P $$ 2>/dev/null
    [ -n "$netns" ] && ip netns del "$netns" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

# The tempo link talks multicast: with it on, the program runs in a network
# namespace of its own with nothing but loopback, so nothing leaves this machine.
link=0
if [ "$(id -u)" -eq 0 ] && ip netns add "sorn-restart-$$" 2>/dev/null; then
    netns="sorn-restart-$$"
    ip -n "$netns" link set lo up
    link=1
fi

# The state blob and the settings file in the formats JUCE writes them:
# binary XML ("VC2!", length, text) in JUCE's own base64 under "filterState".
state_tool() {
python3 - "$@" <<'EOF'
import struct, sys, wave
import xml.etree.ElementTree as ET

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

def juce_base64(data):
    n = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return str(len(data)) + "." + "".join(TABLE[(n >> (6 * i)) & 63] for i in range(count))

def from_juce_base64(text):
    size, _, chars = text.partition(".")
    n = 0
    for i, c in enumerate(chars):
        n |= TABLE.index(c) << (6 * i)
    return (n & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")

def read_state(settings):
    root = ET.parse(settings).getroot()
    for value in root.iter("VALUE"):
        if value.get("name") == "filterState":
            blob = from_juce_base64(value.get("val"))
            assert blob[:4] == b"VC2!", "not binary XML"
            length = struct.unpack("<I", blob[4:8])[0]
            return blob[8:8 + length].rstrip(b"\0").decode("utf-8")
    raise SystemExit("no filterState in " + settings)

def write_settings(settings, state_xml):
    text = state_xml.encode("utf-8") + b"\0"
    blob = b"VC2!" + struct.pack("<I", len(text)) + text
    root = ET.Element("PROPERTIES")
    ET.SubElement(root, "VALUE", name="filterState", val=juce_base64(blob))
    ET.ElementTree(root).write(settings, encoding="UTF-8", xml_declaration=True)

command = sys.argv[1]
if command == "wav":
    with wave.open(sys.argv[2], "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(bytes(4 * 22050))
elif command == "write":
    write_settings(sys.argv[2], sys.argv[3])
elif command == "show":
    print(read_state(sys.argv[2]))
elif command == "field":
    # field FILE ELEMENT-PATH ATTRIBUTE: e.g. "Decks/Deck[2]" "loopSize"; PARAM:<id> for a parameter
    state = ET.fromstring(read_state(sys.argv[2]))
    path, attribute = sys.argv[3], sys.argv[4]
    if path.startswith("PARAM:"):
        node = next(p for p in state.iter("PARAM") if p.get("id") == path[6:])
    elif path == ".":
        node = state
    else:
        node = state.find(path)
    print(state.tag if attribute == "TAG" else node.get(attribute))
elif command == "count":
    state = ET.fromstring(read_state(sys.argv[2]))
    print(len(state.findall(sys.argv[3])))
elif command == "hold-atoms":
    # A bare X server has no window manager to create the window-manager atoms,
    # and forgets any atom when its last client leaves. JUCE looks them up only
    # if they exist: create them and stay connected while the test (pid argv[2]) runs.
    import ctypes, os, time
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING"):
        x11.XInternAtom(display, name, 0)
    x11.XSync(display, 0)
    print("held", flush=True)
    while True:
        try:
            os.kill(int(sys.argv[2]), 0)
        except OSError:
            break
        time.sleep(0.2)
elif command == "close":
    # What a window manager sends when the user closes a window (its close
    # button, Alt+F4): no click, so no pointer or focus taken from other tests.
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(sys.argv[2])
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(sys.argv[2]), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
elif command == "edit":
    # edit FILE ELEMENT-PATH ATTRIBUTE VALUE: changes the saved state in place.
    # It also drops the "cueVol" parameter, which only a save by the program puts
    # back: that shows the next close really saved.
    state = ET.fromstring(read_state(sys.argv[2]))
    state.find(sys.argv[3]).set(sys.argv[4], sys.argv[5])
    for param in [p for p in state.findall("PARAM") if p.get("id") == "cueVol"]:
        state.remove(param)
    write_settings(sys.argv[2], ET.tostring(state, encoding="unicode"))
EOF
}

fail() { echo "FAIL: $*"; exit 1; }

state_tool hold-atoms $$ > "$scratch/atoms" &
disown $!
for _ in $(seq 50); do grep -q held "$scratch/atoms" 2>/dev/null && break; sleep 0.1; done

expect_field() {
    local settings="$1" path="$2" attribute="$3" expected="$4" actual
    actual=$(state_tool field "$settings" "$path" "$attribute") || fail "cannot read $path $attribute"
    [ "$actual" = "$expected" ] || { state_tool show "$settings" > "$artefacts/last-state.xml"; fail "$path $attribute is '$actual', expected '$expected'"; }
}

# Starts the program in a home, waits for its window; sets $pid and $window.
start_app() {
    local home="$1" name="$2"
    if [ -n "$netns" ]; then
        ip netns exec "$netns" env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" > "$artefacts/$name.log" 2>&1 &
    else
        HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" > "$artefacts/$name.log" 2>&1 &
    fi
    pid=$!
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --all --pid "$pid" --onlyvisible --name '^Sorn$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && return 0
        kill -0 "$pid" 2>/dev/null || { cat "$artefacts/$name.log"; fail "$name: the program exited before showing its window"; }
        sleep 0.1
    done
    fail "$name: no window titled Sorn appeared"
}

# Closes the window as the user does, through the window manager's close.
press_close() {
    state_tool close "$window"
}

close_app() {
    local name="$1" status
    press_close
    # Closing waits for loads and saves the collection: give a busy machine time.
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        import -window root "$artefacts/$name-not-closed.png" 2>/dev/null
        xdotool getwindowgeometry "$window"
        fail "$name: the program did not quit after its window was closed"
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || { cat "$artefacts/$name.log"; fail "$name: the program exited with status $status"; }
    grep -q "Leaked objects detected" "$artefacts/$name.log" && { cat "$artefacts/$name.log"; fail "$name: JUCE's leak detector reported leaks"; }
    return 0
}

home="$scratch/home"
settings="$home/.config/Sorn/Sorn.settings"
music="$scratch/music"
mkdir -p "$music"
for deck in a b c; do state_tool wav "$music/$deck.wav"; done

# ---------------------------------------------------------------------------
# First start: the earlier product's folder and settings file (with its earlier
# state root) are all there is.
mkdir -p "$home/.config/Orbell/Quillmar"
echo "<SornCollection/>" > "$home/.config/Orbell/Quillmar/collection.xml"
state_tool write "$home/.config/Quillmar.settings" \
"<QuillmarState><PARAM id=\"xfader\" value=\"0.3\"/><PARAM id=\"keylock_b\" value=\"1.0\"/>\
<Decks master=\"0\" cueBeforeMain=\"1\" link=\"$link\" linkOffsetMs=\"15.5\">\
<Deck path=\"$music/a.wav\" sync=\"1\" loopSize=\"3\"/><Deck path=\"$music/b.wav\" sync=\"0\" loopSize=\"9\"/></Decks>\
<MidiMap><Map note=\"0\" ch=\"1\" num=\"7\" target=\"xfader\" mode=\"0\" value=\"0.0\"/></MidiMap></QuillmarState>"

start_app "$home" first
sleep 1
import -window "$window" "$artefacts/first.png" 2>/dev/null || true
close_app first

[ -f "$home/.config/Orbell/Sorn/collection.xml" ] || fail "the earlier product's folder was not taken over"
[ -e "$home/.config/Orbell/Quillmar" ] && fail "the earlier product's folder is still there"
[ -e "$home/.config/Quillmar.settings" ] && fail "the earlier settings file is still there"
[ -f "$settings" ] || fail "no settings file at $settings"

check_state() {
    local loop_b="$1" master="$2" bindings="$3"
    expect_field "$settings" . TAG SornState
    expect_field "$settings" PARAM:xfader value 0.3
    expect_field "$settings" PARAM:keylock_b value 1.0
    [ "$(state_tool count "$settings" "PARAM[@id='cueVol']")" = 1 ] || fail "the program did not save the state on closing"
    expect_field "$settings" Decks master "$master"
    expect_field "$settings" Decks cueBeforeMain 1
    expect_field "$settings" Decks link "$link"
    expect_field "$settings" Decks linkOffsetMs 15.5
    expect_field "$settings" "Decks/Deck[1]" path "$music/a.wav"
    expect_field "$settings" "Decks/Deck[1]" sync 1
    expect_field "$settings" "Decks/Deck[1]" loopSize 3
    expect_field "$settings" "Decks/Deck[2]" path "$music/b.wav"
    expect_field "$settings" "Decks/Deck[2]" sync 0
    expect_field "$settings" "Decks/Deck[2]" loopSize "$loop_b"
    expect_field "$settings" "MidiMap/Map[1]" num 7
    [ "$(state_tool count "$settings" Decks)" = 1 ] || fail "more than one Decks in the saved state"
    [ "$(state_tool count "$settings" MidiMap)" = 1 ] || fail "more than one MidiMap in the saved state"
    [ "$(state_tool count "$settings" MidiMap/Map)" = "$bindings" ] || fail "expected $bindings MIDI bindings"
}
check_state 9 0 1
echo "first start: earlier data taken over, state back after closing"

# ---------------------------------------------------------------------------
# Two more sessions, each after a change to the saved state: every change must
# come back, not only the first session's.
state_tool edit "$settings" "Decks/Deck[2]" loopSize 4
start_app "$home" second
sleep 1
close_app second
check_state 4 0 1

state_tool edit "$settings" Decks master 1
start_app "$home" third
sleep 1
close_app third
check_state 4 1 1
echo "second and third start: each change kept"

# ---------------------------------------------------------------------------
# Killed while saving on close: the settings file is the old one or the new one,
# whole, every time.
for round in 1 2 3 4 5; do
    start_app "$home" "kill-$round"
    sleep 1
    press_close
    sleep "0.0$((RANDOM % 10))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ -f "$settings" ] || fail "round $round: no settings file after a kill during the save"
    check_state 4 1 1
done
echo "killed during the save: the settings survived every time"
