#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh test      install missing Debian packages, build with the dev preset, run every test
#   ./dev.sh example   build and run the example programs
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libeigen3-dev libgoogle-glog-dev)
TEST_PACKAGES=(googletest libgtest-dev)

# Installs whichever of the given Debian packages are missing: as root with apt-get, otherwise
# it prints the one command to run and fails.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$(jobs)"
}

cmd_test() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset dev
  ctest --preset dev -j "$(jobs)"
}

cmd_example() {
  ensure_packages "${BUILD_PACKAGES[@]}"
  build_preset dev
  ./build/dev/examples/rotation_basics
}

case "${1:-}" in
  test) cmd_test ;;
  example) cmd_example ;;
  *) echo "usage: $0 {test|example}" >&2; exit 2 ;;
esac
