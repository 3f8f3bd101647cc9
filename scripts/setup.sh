#!/usr/bin/env bash
# Installs what building, running and testing Sorn needs on Debian 12. Safe to run
# again: it asks apt only for packages that are missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source juce-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    librubberband-dev libsoundtouch-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxrender-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev libcurl4-gnutls-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
    libfftw3-dev
    libsecret-1-dev gnome-keyring dbus dbus-x11
    libpugixml-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth xdotool x11-apps imagemagick
    jackd2
    fonts-dejavu-core
    iproute2
    python3
    clang-22 libclang-rt-22-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
