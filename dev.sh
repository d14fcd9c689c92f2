#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tavakirulo, builds it, and then either runs
# the show (./dev.sh run), the DOS build in DOSBox (./dev.sh dos), serves the
# web page (./dev.sh web), makes the release files (./dev.sh release) or runs
# every test (./dev.sh test).
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake make g++ clang clang-format libclang-rt-14-dev pkg-config
  libsdl2-dev libx11-dev libxext-dev libxrender-dev libx11-xcb-dev libxfixes-dev libsndfile1-dev libpng-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  console-setup-linux
  xvfb xauth xfonts-base x11-xkb-utils x11-utils xdotool imagemagick sox ffmpeg gnuplot-nox openmpt123 xmp dosbox
  pulseaudio pulseaudio-utils python3-numpy
  lld llvm
  emscripten chromium python3-websockets
  libchafa-dev tmux lintian desktop-file-utils appstream help2man zip unzip groff-base man-db
)

# What the configure step and the show itself need (./dev.sh run installs
# only these; the rest is for the tests, tools and other builds).
run_packages=(
  cmake make g++ pkg-config
  libsdl2-dev libx11-dev libxext-dev libxrender-dev libx11-xcb-dev libxfixes-dev libsndfile1-dev libpng-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  console-setup-linux libchafa-dev
)

# What the DOS build (its configure step, clang, ld.lld, llvm-objcopy) and
# DOSBox need (./dev.sh dos installs only these).
dos_packages=(cmake make g++ clang lld llvm dosbox)

# Installs the given packages (all of the list above when none are given)
# that are missing.
install_missing() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${packages[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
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
    # Only the show: the tests and tools are built by ./dev.sh test.
    # Options after "run" go to the program (./dev.sh run --fullscreen).
    install_missing "${run_packages[@]}"
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(nproc)" --target tavakirulo
    exec build/default/tavakirulo "${@:2}"
    ;;
  dos)
    install_missing "${dos_packages[@]}"
    build dos
    cd build/dos
    exec dosbox -conf ../../dos/dosbox.conf
    ;;
  web)
    port=${2:-8016}
    if ! [[ "$port" =~ ^[0-9]{4,5}$ ]] || [ "$port" -lt 1024 ] || [ "$port" -gt 65535 ]; then
      echo "$0 web: the port is a number from 1024 to 65535" >&2
      exit 2
    fi
    install_missing
    build web
    # The release's web folder: only the files a static host serves.
    exec /usr/bin/python3 scripts/serve_web.py "$port" build/web/dist
    ;;
  release)
    # The Debian package, the DOS archive and the web archive in
    # build/release/, each checked as the tests check them.
    install_missing
    build default
    build web
    version=$(sed -n 's/^#define TAVAKIRULO_VERSION "\(.*\)"$/\1/p' build/default/generated/tavakirulo_version.h)
    rm -rf build/release
    mkdir -p build/release
    (cd build/default && cpack -B "$PWD/../release/cpack" >../release/cpack.log) ||
      { cat build/release/cpack.log >&2; exit 1; }
    mv build/release/cpack/tavakirulo_"$version"_amd64.deb build/release/
    rm -rf build/release/cpack build/release/cpack.log
    cp build/default/tavakirulo-dos-"$version".zip build/web/tavakirulo-web-"$version".zip build/release/
    tests/release/check_release.sh all build/release
    # The DOS archive run in DOSBox with its own settings (sound and exit).
    if [ -x build/default/tests/dos/tavakirulo_dos_tests ]; then
      build/default/tests/dos/tavakirulo_dos_tests --gtest_filter='DosRelease.*' --gtest_brief=1
    fi
    echo "Release $version in build/release/:"
    (cd build/release && stat -c '%8s bytes  %n' -- *)
    ;;
  test)
    install_missing
    build default
    ctest --preset default
    # The web page in headless Chromium, against the capture tool just built.
    build web
    ctest --preset web
    if [ "${TAVAKIRULO_SANITIZERS:-1}" = 1 ]; then
      build asan
      ctest --preset asan
      build tsan
      ctest --preset tsan
      scripts/fuzz.sh 60
    fi
    ;;
  *)
    echo "usage: $0 run|dos|web [PORT]|release|test" >&2
    exit 2
    ;;
esac
