# Shell helpers for the whole-program checks (sourced, not run).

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
    xdotool windowraise "$window" 2>/dev/null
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

# require_display: the checks need an X display (scripts/test.sh starts one).
require_display() {
    if [ -z "${DISPLAY:-}" ]; then
        echo "no DISPLAY: run under scripts/test.sh or xvfb-run"
        exit 1
    fi
}

# take_display_turn: the program's window opens in the middle of the screen, so
# two whole-program checks on one display would click into each other's window;
# they take turns (a lock held until the script exits).
take_display_turn() {
    local display_id="${DISPLAY//[^0-9A-Za-z]/_}"
    exec 8> "/tmp/sorn-program-window-$display_id.lock"
    flock 8
}
