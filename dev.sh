#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tavakirulo, builds it, and then either runs
# the show (./dev.sh run), the DOS build in DOSBox (./dev.sh dos) or every
# test (./dev.sh test).
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake make g++ clang clang-format libclang-rt-14-dev pkg-config
  libsdl2-dev libx11-dev libsndfile1-dev libpng-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  console-setup-linux
  xvfb xauth xfonts-base x11-xkb-utils x11-utils xdotool imagemagick sox ffmpeg gnuplot-nox openmpt123 xmp dosbox
  lld llvm
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

case "${1:-}" in
  run)
    install_missing
    build default
    exec build/default/tavakirulo
    ;;
  dos)
    install_missing
    build dos
    cd build/dos
    exec dosbox -conf ../../dos/dosbox.conf
    ;;
  test)
    install_missing
    build default
    ctest --preset default
    if [ "${TAVAKIRULO_SANITIZERS:-1}" = 1 ]; then
      build asan
      ctest --preset asan
      build tsan
      ctest --preset tsan
      scripts/fuzz.sh 60
    fi
    ;;
  *)
    echo "usage: $0 run|dos|test" >&2
    exit 2
    ;;
esac
