#!/usr/bin/env bash
# Seeds of Id3v2TagFuzz for scripts/fuzz.sh: small tags of each version.
#   Id3v2TagFuzz.sh variants          one variant a line
#   Id3v2TagFuzz.sh seed VARIANT DIR  writes the seeds into DIR
set -euo pipefail

case "$1" in
    variants) echo default ;;
    seed)
        dir="$3"
        mkdir -p "$dir"
        # v2.2: TT2 "Title", TCO "(17)Rock"
        printf 'ID3\x02\x00\x00\x00\x00\x00\x1bTT2\x00\x00\x06\x00TitleTCO\x00\x00\x09\x00(17)Rock' > "$dir/v22"
        # v2.3 with an extended header: TIT2 in UTF-16 with a mark
        printf 'ID3\x03\x00\x40\x00\x00\x00\x19\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00TIT2\x00\x00\x00\x05\x00\x00\x01\xff\xfeA\x00' > "$dir/v23x"
        # v2.4: TALB big-endian UTF-16 with a surrogate pair, then padding
        printf 'ID3\x04\x00\x00\x00\x00\x00\x17TALB\x00\x00\x00\x07\x00\x00\x02\xd8\x3c\xdf\xb5\x00A\x00\x00\x00\x00\x00\x00' > "$dir/v24"
        ;;
esac
