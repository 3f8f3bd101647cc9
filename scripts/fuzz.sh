#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/<Name>Fuzz.cpp) with clang and
# AddressSanitizer into build-fuzz/ and runs each for SECONDS (default 60),
# allocations capped at 512 MB.
#
#   scripts/fuzz.sh [SECONDS] [--each] [NAME[/VARIANT] ...]
#
# A target may come with tests/fuzz/<Name>Fuzz.sh, which lists variants
# ("variants") and may write seeds for one ("seed VARIANT DIR"); each variant
# then runs on its own for an equal share of SECONDS, with SORN_FUZZ_VARIANT set.
# With --each every variant gets the whole SECONDS: a long hunt of each format,
# say `scripts/fuzz.sh 600 --each TrackAudioFuzz`. Naming targets (or one
# variant of a target, TrackAudioFuzz/mp3) runs only those.
#
# Seeds kept in tests/fuzz/corpus/<Name>/<variant>/ start each variant's corpus,
# which grows in build-fuzz/fuzz-corpus/. Crashing inputs are kept in
# build-fuzz/fuzz-crashes/<Name>/<variant>/; turn them into regression tests.
# Exits non-zero when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
each=0
only=()

for argument in "$@"; do
    case "$argument" in
        --each)    each=1 ;;
        *[!0-9]*)  only+=("$argument") ;;
        *)         seconds="$argument" ;;
    esac
done

selected() { # name, variant
    [ ${#only[@]} -eq 0 ] && return 0
    local wanted

    for wanted in "${only[@]}"; do
        [ "$wanted" = "$1" ] || [ "$wanted" = "$1/$2" ] && return 0
    done

    return 1
}

build_dir="${SORN_FUZZ_BUILD_DIR:-build-fuzz}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DSORN_FUZZ=ON -DSORN_BUILD_TESTS=OFF -DSORN_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" --target sorn_fuzz --parallel "${SORN_JOBS:-$(nproc)}"

failed=0

for source in tests/fuzz/*Fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    helper="tests/fuzz/$name.sh"
    variants=(default)
    [ -f "$helper" ] && mapfile -t variants < <(bash "$helper" variants)

    share=$(( seconds / ${#variants[@]} ))
    [ "$each" -eq 0 ] || share="$seconds"
    [ "$share" -ge 5 ] || share=5

    for variant in "${variants[@]}"; do
        selected "$name" "$variant" || continue
        corpus="$build_dir/fuzz-corpus/$name/$variant"
        crashes="$build_dir/fuzz-crashes/$name/$variant"
        log="$build_dir/fuzz-logs/$name-$variant.log"
        kept="tests/fuzz/corpus/$name/$variant"
        [ "$variant" != default ] || kept="tests/fuzz/corpus/$name"
        mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
        if [ -d "$kept" ]; then find "$kept" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \; ; fi
        [ -f "$helper" ] && bash "$helper" seed "$variant" "$corpus"

        if SORN_FUZZ_VARIANT="$variant" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
            "$build_dir/fuzz/$name" -max_total_time="$share" -max_len=16384 -timeout=20 -print_final_stats=1 \
                -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$crashes/" \
                "$corpus" > "$log" 2>&1; then
            echo "fuzz $name/$variant: ${share}s, $(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' || true) runs, no crash" \
                | sed 's/, , /, /'
        else
            echo "fuzz $name/$variant: CRASH, input kept in $crashes; log: $log"
            tail -n 40 "$log"
            failed=1
        fi
    done
done

exit "$failed"
