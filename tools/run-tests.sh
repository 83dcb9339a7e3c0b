#!/usr/bin/env bash
# Builds and runs every test three ways: x86-64 Release, x86-64 under
# AddressSanitizer + UndefinedBehaviorSanitizer, and 32-bit ARM (NEON,
# hard float) under qemu-arm; then runs each fuzz target of fuzz/ for a
# bounded time (QUENDRA_FUZZ_SECONDS, default 60; see tools/run-fuzz.sh).
# Installs what it needs on a fresh Debian machine.
# Usage: tools/run-tests.sh [native|sanitize|arm|fuzz]...   (default: all four)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

packages=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev g++-arm-linux-gnueabihf qemu-user clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi

jobs=$(nproc)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native sanitize arm fuzz)

mkdir -p "$top/build"
status=0
for c in "${configs[@]}"; do
  if [ "$c" = fuzz ]; then
    bash "$top/tools/run-fuzz.sh" "${QUENDRA_FUZZ_SECONDS:-60}" || status=1
    continue
  fi
  dir="$top/build/ci-$c"
  case "$c" in
    native)   args=(-DCMAKE_BUILD_TYPE=Release -DQUENDRA_BENCH=ON) ;;  # benchmarks are built, not run
    sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDRA_SANITIZE=ON) ;;
    arm)      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/arm-linux-gnueabihf.cmake") ;;
    *) echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
  echo "=== $c: configure and build"
  cmake -S "$top" -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; status=1; continue; }
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 80 "$dir.build.log"; echo "=== $c: build FAILED"; status=1; continue
  fi
  echo "=== $c: test"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 >"$dir.test.log" 2>&1; then
    grep -E "Failed|FAILED|Timeout|\*\*\*" "$dir.test.log" | head -n 60 || true
    tail -n 40 "$dir.test.log"
    echo "=== $c: tests FAILED"; status=1; continue
  fi
  sed -n '/tests passed/,$p' "$dir.test.log"
done
exit $status
