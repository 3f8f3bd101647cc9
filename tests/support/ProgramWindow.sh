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
# 1500 x 900 window, so the title bar's close button is on screen whatever
# display the suite runs on and no other test's window lies above this one.
# Sets DISPLAY and xvfb_pid; the caller kills xvfb_pid when it is done.
start_private_display() {
    local display_file display_number
    display_file="$(mktemp)"
    # -displayfd lets the server pick a free display and tell us which.
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
    display_number="$(head -n 1 "$display_file")"
    rm -f "$display_file"
    [ -n "$display_number" ] && export DISPLAY=":$display_number" || xvfb_pid=""
    [ -n "$xvfb_pid" ] || { echo "could not start a private Xvfb"; return 1; }
}
