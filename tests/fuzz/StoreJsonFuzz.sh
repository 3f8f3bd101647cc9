#!/usr/bin/env bash
# Seeds of StoreJsonFuzz for scripts/fuzz.sh: store replies of each kind.
#   StoreJsonFuzz.sh variants          one variant a line
#   StoreJsonFuzz.sh seed VARIANT DIR  writes the seeds into DIR
set -euo pipefail

case "$1" in
    variants) echo default ;;
    seed)
        dir="$3"
        mkdir -p "$dir"
        printf '%s' '{"results":[{"id":7,"name":"Song","mix_name":"Original Mix","artists":[{"name":"A"},{"name":"B"}],"bpm":124.5,"key":{"name":"A min"},"length":"6:05","release":{"name":"R","label":{"name":"L"},"image":{"uri":"https://i/x.jpg"}},"sample_url":"https://s/clip.mp3"}]}' > "$dir/search"
        printf '%s' '{"data":{"tracks":{"results":[{"track_id":"12","title":"T \u00e9\n","length_ms":0,"genres":[]}]}}}' > "$dir/nested-search"
        printf '%s' '[{"id":-1.5e3,"name":null},true,false,"x"]' > "$dir/bare-array"
        printf '%s' '{"access_token":"abc","expires_in":3600}' > "$dir/token"
        printf '%s' '{"detail":"","error_description":"Invalid client","error":{"x":1}}' > "$dir/error"
        printf '%s' '{"client_id":" id ","client_secret":"s","access_token":""}' > "$dir/credentials"
        printf '%s' "{\"tracks\":['\"',[[[[]]]]]}" > "$dir/single-quotes"
        printf '%s' '{"tracks":[[-],[-],1]}' > "$dir/minus-bracket"
        ;;
esac
