# Shell helpers for the whole-program checks (sourced, not run).

# No session bus for the program: without one GLib launches a D-Bus daemon for
# the display that outlives the check (and starts a keyring on demand); with the
# user's own it would reach the user's keyring.
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/sorn-no-session-bus"

# wait_for_program_window PID LOG: sets `window` to the program's visible window
# titled "Sorn"; fails when the program exits first or no window appears in 10 s.
wait_for_program_window() {
    local pid="$1" log="$2"
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --pid "$pid" --onlyvisible --name '^Sorn$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && return 0
        kill -0 "$pid" 2>/dev/null || { echo "program exited before showing its window"; cat "$log"; return 1; }
        sleep 0.1
    done
    echo "no window titled Sorn appeared"
    return 1
}

# close_program_window WINDOW PID LOG: clicks the close button of JUCE's own title
# bar as a user would and requires the program to quit cleanly, with status 0
# and no leaks reported by JUCE.
close_program_window() {
    local window="$1" pid="$2" log="$3" width status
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
}

# start_private_display: a display of its own, large enough for the whole
# 1500 x 900 window, so the title bar's close button is on screen and no other
# test's window lies above this one or takes its focus. SORN_TEST_DISPLAYS
# ("70-79") names the display numbers it may take; without it the server picks a
# free one. Sets DISPLAY and xvfb_pid; the caller kills xvfb_pid when it is done.
start_private_display() {
    local display_file display_number candidates first last n
    display_file="$(mktemp)"
    if [[ "${SORN_TEST_DISPLAYS:-}" =~ ^([0-9]+)-([0-9]+)$ ]]; then
        first=${BASH_REMATCH[1]} last=${BASH_REMATCH[2]}
        candidates=$(for n in $(seq "$first" "$last"); do echo ":$n"; done | shuf)
    else
        candidates="any"
    fi
    xvfb_pid=""
    # When every number is taken, one comes free as soon as another test ends.
    for _ in $(seq 300); do
        for n in $candidates; do
            [ "$n" = any ] && n=""
            : > "$display_file"
            # -displayfd: the server writes its number once it accepts clients, and
            # exits without writing when the number is taken.
            # --pdeathsig: the server ends with this script, however it ends.
            setpriv --pdeathsig KILL Xvfb $n -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
            xvfb_pid=$!
            for _ in $(seq 200); do
                [ -s "$display_file" ] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.05
            done
            display_number="$(head -n 1 "$display_file")"
            [ -n "$display_number" ] && break
            kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
            xvfb_pid=""
        done
        [ -n "$xvfb_pid" ] && break
        sleep 0.1
    done
    rm -f "$display_file"
    [ -n "$xvfb_pid" ] || { echo "could not start a private Xvfb"; return 1; }
    export DISPLAY=":$display_number"
}
