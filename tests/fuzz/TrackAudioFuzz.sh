#!/usr/bin/env bash
# Variants and seeds of TrackAudioFuzz for scripts/fuzz.sh:
#   TrackAudioFuzz.sh variants              one format a line
#   TrackAudioFuzz.sh seed VARIANT DIR      nothing to add: the seeds are kept in
#                                           tests/fuzz/corpus/TrackAudioFuzz/VARIANT
#   TrackAudioFuzz.sh generate VARIANT DIR  writes small valid files of that format
#                                           into DIR (how the kept seeds were made)
set -euo pipefail

case "$1" in
    variants)
        printf '%s\n' wav aiff flac ogg opus mp3 m4a aac caf
        ;;
    seed)
        ;;
    generate)
        variant="$2" dir="$3"
        mkdir -p "$dir"
        make() { # name, ffmpeg output arguments...
            local name="$1"; shift
            [ -s "$dir/$name" ] || ffmpeg -nostdin -loglevel error -y \
                -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.1" "$@" "$dir/$name"
        }
        case "$variant" in
            wav)  make mono16.wav -c:a pcm_s16le
                  make stereo24.wav -ac 2 -c:a pcm_s24le
                  make float.wav -c:a pcm_f32le
                  make bext.wav -c:a pcm_s16le -write_bext 1 -metadata comment=seed ;;
            aiff) make mono16.aiff -c:a pcm_s16be
                  make stereo24.aiff -ac 2 -c:a pcm_s24be ;;
            flac) make mono.flac
                  make stereo.flac -ac 2 ;;
            ogg)  make vorbis.ogg -c:a libvorbis ;;
            opus) make opus.ogg -c:a libopus -ar 48000 ;;
            mp3)  make mono.mp3 -c:a libmp3lame -b:a 32k
                  make stereo.mp3 -ac 2 -ar 44100 -c:a libmp3lame -b:a 64k ;;
            m4a)  make aac.m4a -c:a aac -b:a 32k
                  make alac.m4a -c:a alac ;;
            aac)  make adts.aac -c:a aac -b:a 32k -f adts ;;
            caf)  make pcm.caf -c:a pcm_s16le
                  make alac.caf -c:a alac ;;
        esac
        ;;
esac
