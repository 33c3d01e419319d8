#!/usr/bin/env bash
# Installs what building, testing and running the service need, when it is missing.
# Idempotent and silent when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5network5 zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev xvfb openbox chromium xauth x11-utils xdotool
    libqt5websockets5-dev
    clang libclang-rt-14-dev clang-format clang-tidy
    mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
    python3-websockets dpkg-dev trayer
    # The open video library and its tests: GStreamer with the decoders and sinks a user's streams
    # need, the RTSP server the tests start; gst-launch-1.0, ffmpeg and mpv as the benchmarks' peers.
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
    gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-tools ffmpeg mpv
    # The media process's sandbox: its seccomp filter.
    libseccomp-dev
    # The service plays the window-mode sound that the sandboxed media process decodes.
    qtmultimedia5-dev libqt5multimedia5-plugins
)
# Node and npm for the page client; a machine whose node comes from elsewhere keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "deps.sh: missing packages (${missing[*]}) and no root or sudo to install them" >&2
    exit 1
fi

echo "deps.sh: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
