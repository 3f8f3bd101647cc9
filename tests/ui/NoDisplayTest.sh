#!/usr/bin/env bash
# Started where there is no graphical display (over SSH, from a service), the
# program must say that it needs one and exit with an error status, not crash.
# Both ways a display can be missing: no DISPLAY at all, and a DISPLAY that
# names no running X server.
set -u
app="$1"
artefacts="$2/no-display"
mkdir -p "$artefacts"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# A display number that no X server on this machine answers to (a server may
# listen on an abstract socket only, so ask Xlib itself).
opens() {
python3 - "$1" <<'EOF'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
sys.exit(0 if x11.XOpenDisplay(sys.argv[1].encode()) else 1)
EOF
}
unused=""
for n in $(seq 900 999); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || opens ":$n" || { unused=":$n"; break; }
done
[ -n "$unused" ] || fail "no free display number"

for case in unset unreachable; do
    log="$artefacts/$case.log"
    if [ "$case" = unset ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" \
            timeout 60 "$app" > "$log" 2>&1
    else
        env -u WAYLAND_DISPLAY DISPLAY="$unused" HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" \
            timeout 60 "$app" > "$log" 2>&1
    fi
    status=$?
    cat "$log"
    [ "$status" -ne 124 ] || fail "$case: still running after 60 s"
    [ "$status" -lt 128 ] || fail "$case: killed by signal $((status - 128))"
    [ "$status" -ne 0 ] || fail "$case: exit status 0"
    grep -q "needs a graphical display" "$log" || fail "$case: it did not say that it needs a display"
    echo "$case DISPLAY: said so and exited with status $status"
done
