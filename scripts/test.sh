#!/usr/bin/env bash
# Builds Sorn and runs every test. Every window test starts an X server of its
# own, so none needs the display of the session that runs this.
set -euo pipefail
cd "$(dirname "$0")/.."

# Keep the compiler cache where it was before HOME moves to the throwaway one.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

scripts/setup.sh
scripts/build.sh

# The program and the tests write their files under a throwaway home, never the user's.
user_home="$HOME"
test_home="$(mktemp -d)"
export HOME="$test_home" XDG_CONFIG_HOME="$test_home/.config" XDG_DATA_HOME="$test_home/.local/share"

# Every process the suite starts carries this marker in its environment (the test
# helpers pass it on where they give a server an environment of its own), so what
# is still running at the end is told apart from other users' jackd or dbus.
export SORN_TEST_RUN="sorn-test-run-$$-$(date +%s%N)"

# The processes of this run still alive, one "pid command" a line.
suite_leftovers() {
    local proc entry found
    for proc in /proc/[0-9]*; do
        found=no
        while IFS= read -r -d '' entry; do
            [ "$entry" = "SORN_TEST_RUN=$SORN_TEST_RUN" ] && { found=yes; break; }
        done 2>/dev/null < "$proc/environ"
        [ "$found" = yes ] && echo "${proc#/proc/} $(tr '\0' ' ' 2>/dev/null < "$proc/cmdline")"
    done
    return 0
}

# The rendering tests under clang's RealtimeSanitizer first, then the whole suite.
scripts/rtsan.sh

# Every fuzz target for a short, bounded time (SORN_FUZZ_SECONDS each, split over its
# variants, at least 5 s a variant); scripts/fuzz.sh with more seconds hunts longer.
if [ "${SORN_SKIP_FUZZ:-0}" != 1 ]; then
    HOME="$user_home" scripts/fuzz.sh "${SORN_FUZZ_SECONDS:-30}"
fi

# The whole suite last, so its summary closes the run. No test is run twice: one
# that fails once in a while fails here.
cd build
status=0
ctest --output-on-failure --parallel "${SORN_TEST_JOBS:-$(nproc)}" "$@" || status=$?

# Each test ends what it started, however it ended. Servers the kernel ends with
# their test may take a moment to go.
for _ in $(seq 50); do
    [ -z "$(suite_leftovers)" ] && break
    sleep 0.1
done
leftovers="$(suite_leftovers)"
if [ -n "$leftovers" ]; then
    echo "The suite left these processes running:"
    echo "$leftovers"
    status=1
fi
exit "$status"
