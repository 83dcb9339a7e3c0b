#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer, the whole library instrumented) in
# build/ci-fuzz and runs each for a bounded time, starting from the seed
# corpus in fuzz/corpus/<target>. Fails on the first finding; the input that
# caused it is left in build/ci-fuzz/findings/.
# Usage: tools/run-fuzz.sh [seconds per target, default 60] [target...]
#   targets: host_entry merge_api featdata image_model (default: all four)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(host_entry merge_api featdata image_model)

dir="$top/build/ci-fuzz"
mkdir -p "$dir"
echo "=== fuzz: configure and build"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDRA_FUZZ=ON -DQUENDRA_TESTS=OFF >"$dir.configure.log" 2>&1 ||
  { cat "$dir.configure.log"; exit 1; }
if ! cmake --build "$dir" -j "${QUENDRA_JOBS:-$(nproc)}" >"$dir.build.log" 2>&1; then
  tail -n 80 "$dir.build.log"; echo "=== fuzz: build FAILED"; exit 1
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$dir/findings"
status=0
for t in "${targets[@]}"; do
  bin="$dir/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
  work="$dir/corpus/$t"  # grows between runs; the repository's seeds stay as they are
  mkdir -p "$work"
  log="$dir/fuzz_$t.log"
  echo "=== fuzz: $t for ${seconds}s"
  # The camera-host entry logs every call; its log lines are dropped.
  set +e
  "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -len_control=10 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$t-" "$work" "$top/fuzz/corpus/$t" 2>&1 | grep -v '^D/' >"$log"
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -eq 0 ]; then
    grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 || true
  else
    grep -E -A 40 'ERROR|runtime error|quendra fuzz|deadly signal|timeout' "$log" | head -n 80 || tail -n 60 "$log"
    echo "=== fuzz: $t FAILED (input in $dir/findings/)"
    status=1
  fi
done
exit $status
