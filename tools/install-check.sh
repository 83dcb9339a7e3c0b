#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds a small C program
# against it twice, through pkg-config and through the CMake package, then
# runs both. Natively, and for 32-bit ARM (run under qemu-arm).
# Usage: tools/install-check.sh [native|arm]...   (default: both)
# Uses the trees build/ci-native and build/ci-arm when they are built, else
# builds the library alone in build/install-<config>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native arm)
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/quendra-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

for c in "${configs[@]}"; do
  case "$c" in
    native) cc=cc; toolchain=(); run=() ;;
    arm)    cc=arm-linux-gnueabihf-gcc; toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/arm-linux-gnueabihf.cmake")
            run=(qemu-arm -L /usr/arm-linux-gnueabihf) ;;
    *) echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
  tree="$top/build/ci-$c"
  if [ ! -f "$tree/build.ninja" ]; then
    tree="$top/build/install-$c"
    cmake -S "$top" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDRA_TESTS=OFF "${toolchain[@]}" >/dev/null
  fi
  cmake --build "$tree" -j "$jobs" --target quendra quendra-merge quendra-check >/dev/null
  prefix="$work/$c/prefix"
  cmake --install "$tree" --prefix "$prefix" >/dev/null
  libdir=$(dirname "$(find "$prefix" -name quendra.pc -print -quit)")
  libdir=${libdir%/pkgconfig}
  echo "=== install ($c): $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"

  # The installed tools find the installed library.
  "${run[@]}" "$prefix/bin/quendra-merge" --help >/dev/null
  "${run[@]}" "$prefix/bin/quendra-check" --size 200x150 >/dev/null 2>&1

  # pkg-config, with the installed tree as the only place it looks.
  flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs quendra)
  # shellcheck disable=SC2086
  $cc -std=c11 -Wall -Wextra -Werror -o "$work/$c/consumer-pkgconfig" "$top/tests/install/consumer.c" $flags \
      -Wl,-rpath,"$libdir"
  "${run[@]}" "$work/$c/consumer-pkgconfig"

  # The CMake package.
  cmake -S "$top/tests/install" -B "$work/$c/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        "${toolchain[@]}" >/dev/null
  cmake --build "$work/$c/consumer" >/dev/null
  "${run[@]}" "$work/$c/consumer/consumer"
  echo "=== install ($c): pkg-config and CMake consumers built and ran"
done
