#!/usr/bin/env bash
# Builds the test binary with clang's RealtimeSanitizer into build-rtsan/ and runs
# every test whose name contains "Realtime": there any allocation, lock or
# blocking call made inside a function marked SORN_NONBLOCKING aborts the test.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-rtsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
    -DSORN_RTSAN=ON -DSORN_BUILD_BENCH=OFF > /dev/null
cmake --build build-rtsan --target sorn_tests --parallel "${SORN_JOBS:-$(nproc)}"

# halt_on_error makes the first violation fail the run with its stack trace.
cd build-rtsan
RTSAN_OPTIONS="halt_on_error=true" ctest --output-on-failure -R Realtime --parallel "${SORN_TEST_JOBS:-$(nproc)}"
