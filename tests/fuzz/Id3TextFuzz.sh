#!/usr/bin/env bash
# Seeds of Id3TextFuzz for scripts/fuzz.sh: one text frame body per encoding.
#   Id3TextFuzz.sh variants          one variant a line
#   Id3TextFuzz.sh seed VARIANT DIR  writes the seeds into DIR
set -euo pipefail

case "$1" in
    variants) echo default ;;
    seed)
        dir="$3"
        mkdir -p "$dir"
        printf '\x00Caf\xe9\x00rest' > "$dir/latin1"
        printf '\x01\xff\xfe\x3c\xd8\xb5\xdfx\x00' > "$dir/utf16-le-mark"
        printf '\x01\xfe\xff\x00A\xd8\x34' > "$dir/utf16-be-mark"
        printf '\x02\xd8\x34\x00A' > "$dir/utf16-be"
        printf '\x03ok\xe2\x82\xac\xff' > "$dir/utf8"
        ;;
esac
