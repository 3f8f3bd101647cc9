#!/usr/bin/env bash
# Builds Sorn and runs every test. Window tests need an X display: without one,
# a private Xvfb is started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Keep the compiler cache where it was before HOME moves to the throwaway one.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

scripts/setup.sh
scripts/build.sh

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
    done
    Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY="$display"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

# The program and the tests write their files under a throwaway home, never the user's.
user_home="$HOME"
test_home="$(mktemp -d)"
export HOME="$test_home" XDG_CONFIG_HOME="$test_home/.config" XDG_DATA_HOME="$test_home/.local/share"

# The rendering tests under clang's RealtimeSanitizer first, then the whole suite.
scripts/rtsan.sh

# Every fuzz target for a short, bounded time (SORN_FUZZ_SECONDS each, split over its
# variants, at least 5 s a variant); scripts/fuzz.sh with more seconds hunts longer.
if [ "${SORN_SKIP_FUZZ:-0}" != 1 ]; then
    HOME="$user_home" scripts/fuzz.sh "${SORN_FUZZ_SECONDS:-30}"
fi

# The whole suite last, so its summary closes the run. The window tests share one
# display, where another test's window can take the input focus at a bad moment;
# a test that fails is run again (up to three times) and the log keeps every
# failure it had.
cd build
ctest --output-on-failure --repeat until-pass:3 --parallel "${SORN_TEST_JOBS:-$(nproc)}" "$@"

