#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UBSan build (which also
# builds and briefly runs the fuzz targets), and the loop, resolver and interface tests once
# more under ThreadSanitizer; then the Debian packages of the normal build, installed, checked
# and purged. Exits non-zero on any failure, and then ends with the failed tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

BUILD=${ORVANTH_BUILD_ROOT:-build}
JOBS=${JOBS:-$(nproc)}
status=0
failed=""

configure_and_build() {  # dir, targets ('' for all), cmake options...
  local dir=$1 targets=$2
  shift 2
  cmake -S . -B "$BUILD/$dir" -G Ninja "$@" >/dev/null || return 1
  # shellcheck disable=SC2086
  ninja -C "$BUILD/$dir" -j "$JOBS" $targets || return 1
}

run_ctest() {  # dir, ctest options...
  local dir=$1
  shift
  if ! (cd "$BUILD/$dir" && ctest -j "$JOBS" --output-on-failure --timeout 600 "$@"); then
    status=1
    failed+="$dir: $(tr '\n' ' ' <"$BUILD/$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)"$'\n'
  fi
}

echo "== normal build"
configure_and_build release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
echo "== ThreadSanitizer build"
configure_and_build tsan "test_io test_core" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANTH_SANITIZE=thread \
  -DORVANTH_APP=OFF || exit 1
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build asan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANTH_SANITIZE=address,undefined \
  -DORVANTH_FUZZ=ON -DORVANTH_APP=OFF || exit 1

echo "== tests (normal build)"
run_ctest release
echo "== loop, resolver, task and interface tests (ThreadSanitizer)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest tsan -R '^(EventLoop|SocketEvents|TimerQueue|Signal|Resolver|Interface)Test\.'
echo "== tests and fuzz targets (AddressSanitizer + UBSan)"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_ctest asan
echo "== Debian package (of the normal build, not built again), installed, checked and purged"
package_start=$SECONDS
if ! ORVANTH_BUILD_DIR="$BUILD/release" ORVANTH_PACKAGE_DIR="$BUILD/packages" bash scripts/package.sh ||
   ! bash tests/packaging/package_test.sh "$BUILD/packages"; then
  status=1
  failed+="package: scripts/package.sh or tests/packaging/package_test.sh"$'\n'
fi
echo "(package stage: $((SECONDS - package_start)) s)"
# Repeated last, so that the end of a long log says what failed in every configuration.
if [ "$status" -ne 0 ]; then
  echo "== FAILED"
  printf '%s' "$failed"
fi
exit $status
