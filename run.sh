#!/usr/bin/env bash
# Builds, demonstrates and tests vornhalite_native.
#
#   ./run.sh demo   build the library and the Java host, then run the demonstration on a real JVM
#   ./run.sh test   the whole test suite: C++ and Java tests with the binary checks and a brief run
#                   of every benchmark (a smoke test, no threshold), the C++ tests
#                   again under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
#                   cross-build with its export and import checks
#   ./run.sh deps   install what a fresh Debian machine lacks (the other two do this first)
#
# Build trees go to build/ (release, sanitize, windows).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 4)

packages=(cmake ninja-build g++ make openjdk-17-jdk-headless libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-14-dev g++-mingw-w64-x86-64-win32
          binutils-mingw-w64-x86-64 binutils file)

deps() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jdk_include() {
  local javac
  javac=$(readlink -f "$(command -v javac)")
  echo "$(dirname "$(dirname "$javac")")/include"
}

configure_release() {
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "$@"
}

demo() {
  deps
  configure_release -DVH_BUILD_TESTS=OFF -DVH_BUILD_BENCH=OFF
  cmake --build "$root/build/release" --target demo -j "$jobs"
}

test_all() {
  deps
  echo "== release build: C++ tests, Java tests, binary checks, each benchmark once briefly (label bench)"
  configure_release -DVH_BUILD_TESTS=ON -DVH_BUILD_JAVA=ON -DVH_BUILD_BENCH=ON
  cmake --build "$root/build/release" -j "$jobs"
  ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure --timeout 600

  echo "== sanitizers: C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVH_SANITIZE=ON \
        -DVH_BUILD_JAVA=OFF -DVH_BUILD_BENCH=OFF
  cmake --build "$root/build/sanitize" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build/sanitize" -j "$jobs" -L cpp --output-on-failure --timeout 900

  echo "== Windows cross-build"
  cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DVH_BUILD_TESTS=OFF -DVH_BUILD_JAVA=OFF -DVH_JNI_INCLUDE_DIR="$(jdk_include)"
  cmake --build "$root/build/windows" -j "$jobs"
  bash "$root/tests/binary/check_windows.sh" "$root/build/windows/vornhalite_native.dll" \
       "$root/src/exports.txt" "$root/build/windows/unit_objects.txt"
  echo "== all tests passed"
}

case "${1:-}" in
  deps) deps ;;
  demo) demo ;;
  test) test_all ;;
  *) echo "usage: $0 demo|test|deps" >&2; exit 2 ;;
esac
