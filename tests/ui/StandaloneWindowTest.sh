#!/usr/bin/env bash
# Starts the real program under the test display, checks that its window "Sorn"
# appears and stays up, keeps a screenshot, closes it with the title bar's close
# button as a user would, and requires a clean exit.
set -u
app="$1"
artefacts="$2"
mkdir -p "$artefacts"

. "$(dirname "$0")/../support/ProgramWindow.sh"
start_private_display || exit 1

run_once() {
local home="$1" config="$2" name="$3" expect_settings="$4"
local log="$artefacts/$name.log" pid window

HOME="$home" XDG_CONFIG_HOME="$config" "$app" > "$log" 2>&1 &
pid=$!

wait_for_program_window "$pid" "$log" || return 1

sleep 2
kill -0 "$pid" 2>/dev/null || { echo "program did not keep running"; cat "$log"; return 1; }
import -window "$window" "$artefacts/$name.png" 2>/dev/null || true

close_program_window "$window" "$pid" "$log" || return 1

if [ "$expect_settings" = yes ] && [ -z "$(find "$home" -name 'Sorn.settings' -print -quit)" ]; then
    echo "the settings file was not written on quit"; find "$home"; return 1
fi

echo "$name: window shown, kept running and closed cleanly"
}

scratch="$(mktemp -d)"
trap 'pkill -P $$ 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
run_once "$scratch/home" "$scratch/home/.config" standalone-window yes || exit 1

# A settings folder that cannot exist (a plain file stands in its way) must not
# keep the program from starting or quitting.
touch "$scratch/blocker"
run_once "$scratch/blocker/home" "$scratch/blocker/config" standalone-window-unwritable no || exit 1
