#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Only packages that dpkg-query does not report as installed are fetched.
set -euo pipefail

packages=(
    # toolchain and test frameworks
    build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # libraries of the product
    libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsqlite3-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
    libx264-dev libfaad-dev libopenal-dev libpng-dev
    libsdl2-dev libimgui-dev libstb-dev libgles-dev libegl-dev libgl1-mesa-dri fonts-dejavu-core
    libcpp-httplib-dev xdg-utils
    # independent references used by tests, and helpers of the test run
    libgphoto2-dev libturbojpeg0-dev libjpeg-dev ffmpeg curl libimage-exiftool-perl
    python3 python3-pyftpdlib xvfb xauth xdotool x11-utils xfonts-base
    gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
    python3-gi gir1.2-gst-rtsp-server-1.0
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
