#!/usr/bin/env bash
# Seeds of FlacVorbisCommentsFuzz for scripts/fuzz.sh: the metadata blocks after
# "fLaC" (the target puts the magic in front).
#   FlacVorbisCommentsFuzz.sh variants          one variant a line
#   FlacVorbisCommentsFuzz.sh seed VARIANT DIR  writes the seeds into DIR
set -euo pipefail

case "$1" in
    variants) echo default ;;
    seed)
        dir="$3"
        mkdir -p "$dir"
        # A 34-byte stream info, a 10-byte picture, then the comments (last block):
        # vendor "vendor", two comments.
        {
            printf '\x00\x00\x00\x22'; head -c 34 /dev/zero
            printf '\x06\x00\x00\x0a'; printf 'pppppppppp'
            printf '\x84\x00\x00\x25'
            printf '\x06\x00\x00\x00vendor\x02\x00\x00\x00'
            printf '\x08\x00\x00\x00ARTIST=x\x07\x00\x00\x00TITLE=y'
        } > "$dir/picture-then-comments"
        printf '\x84\x00\x00\x08\x00\x00\x00\x00\xff\xff\xff\x7f' > "$dir/huge-count"
        ;;
esac
