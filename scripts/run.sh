#!/usr/bin/env bash
# Builds Sorn and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
exec build/bin/Sorn "$@"
