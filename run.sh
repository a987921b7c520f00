#!/usr/bin/env bash
# Builds, demonstrates and tests vornhalite_native.
#
#   ./run.sh demo   build the library and the Java host, then run the demonstration on a real JVM
#   ./run.sh test   the whole test suite: C++ and Java tests with the binary checks, the C++ tests
#                   again under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
#                   cross-build with its export and import checks
#   ./run.sh deps   install what a fresh Debian machine lacks for the tests (the other two install
#                   what they need first; without apt-get they say what is missing)
#
# Build trees go to build/ (release, sanitize, windows).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 4)

# What each command needs, as "check|Debian package|what it is": the check looks for the tool
# itself, so a machine that has the tools by other means needs no package manager at all.
demo_needs=(
  "cmd cmake|cmake|CMake 3.20 or later"
  "cmd ninja|ninja-build|Ninja"
  "cmd g++|g++|g++ 12 (C++20)"
  "jdk|openjdk-17-jdk-headless|a JDK 17 or later (javac and java)"
)
test_needs=(
  "${demo_needs[@]}"
  "header gtest/gtest.h|libgtest-dev|GoogleTest"
  "header gmock/gmock.h|libgmock-dev|GoogleMock"
  "header benchmark/benchmark.h|libbenchmark-dev|Google Benchmark"
  "cmd clang++|clang|clang++"
  "sanitizers|libclang-rt-14-dev|clang's AddressSanitizer and UndefinedBehaviorSanitizer runtime"
  "cmd x86_64-w64-mingw32-g++|g++-mingw-w64-x86-64-win32|the mingw-w64 cross compiler"
  "cmd x86_64-w64-mingw32-objdump|binutils-mingw-w64-x86-64|the mingw-w64 binutils"
  "cmd readelf|binutils|binutils (readelf, objdump, nm)"
  "cmd file|file|file"
)
# Wanted but not required: without it the Windows DLL is checked but not run.
test_wants=("wine|wine64|Wine, to run the Windows DLL")

javac_major() {
  javac -version 2>&1 | sed -n 's/^javac \([0-9]*\).*/\1/p'
}

wine_program() {
  local w
  for w in "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)" /usr/lib/wine/wine64; do
    [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
  done
  return 1
}

have() {
  local kind=${1%% *} arg=${1#* }
  case $kind in
    cmd) command -v "$arg" >/dev/null 2>&1 ;;
    jdk) command -v javac >/dev/null 2>&1 && command -v java >/dev/null 2>&1 &&
         [ "$(javac_major)" -ge 17 ] 2>/dev/null ;;
    header) command -v g++ >/dev/null 2>&1 &&
            printf '#include <%s>\n' "$arg" | g++ -std=c++20 -fsyntax-only -x c++ - 2>/dev/null ;;
    sanitizers) command -v clang++ >/dev/null 2>&1 &&
                printf 'int main() { return 0; }\n' |
                  clang++ -fsanitize=address,undefined -x c++ - -o /dev/null 2>/dev/null ;;
    wine) wine_program >/dev/null ;;
    *) return 1 ;;
  esac
}

# install <required: 1|0> <need>...: installs the packages of whatever is missing with apt-get,
# then checks again. A missing requirement that cannot be installed stops with a list of what is
# missing; a missing wish is reported and skipped.
install_missing() {
  local required=$1; shift
  local missing=() packages=() n
  for n in "$@"; do
    IFS='|' read -r check package what <<<"$n"
    have "$check" || { missing+=("$n"); packages+=("$package"); }
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if command -v apt-get >/dev/null 2>&1; then
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "installing: ${packages[*]}"
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
           "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
             --no-install-recommends "${packages[@]}"; }; then
      echo "apt-get could not install: ${packages[*]}"
    fi
  fi
  local still=()
  for n in "${missing[@]}"; do
    IFS='|' read -r check package what <<<"$n"
    have "$check" || still+=("  - $what (Debian package $package)")
  done
  [ ${#still[@]} -eq 0 ] && return 0
  if [ "$required" = 1 ]; then
    echo "missing, and not installed here (no apt-get, or it failed):" >&2
    printf '%s\n' "${still[@]}" >&2
    exit 1
  fi
  echo "not available, its step is skipped:"
  printf '%s\n' "${still[@]}"
}

deps_demo() { install_missing 1 "${demo_needs[@]}"; }
deps() { install_missing 1 "${test_needs[@]}"; install_missing 0 "${test_wants[@]}"; }

# Every JDK 17 or later under /usr/lib/jvm other than the default one, for the Java tests.
extra_javas() {
  local j list=()
  for j in /usr/lib/jvm/*/bin/java; do
    [ -x "$j" ] && list+=("$j")
  done
  local IFS=';'
  echo "${list[*]}"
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
  deps_demo
  configure_release -DVH_BUILD_TESTS=OFF -DVH_BUILD_BENCH=OFF
  cmake --build "$root/build/release" --target demo -j "$jobs"
}

test_all() {
  deps
  echo "== release build: C++ tests, Java tests, binary checks"
  configure_release -DVH_BUILD_TESTS=ON -DVH_BUILD_JAVA=ON -DVH_BUILD_BENCH=ON \
                    "-DVH_EXTRA_JAVA_RUNTIMES=$(extra_javas)"
  cmake --build "$root/build/release" -j "$jobs"
  ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure --timeout 600

  echo "== sanitizers: C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVH_SANITIZE=ON \
        -DVH_BUILD_JAVA=OFF -DVH_BUILD_BENCH=OFF
  cmake --build "$root/build/sanitize" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build/sanitize" -j "$jobs" -L cpp --output-on-failure --timeout 900
  fuzz_density_cells

  echo "== Windows cross-build"
  cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DVH_BUILD_TESTS=OFF -DVH_BUILD_JAVA=OFF -DVH_JNI_INCLUDE_DIR="$(jdk_include)"
  cmake --build "$root/build/windows" -j "$jobs"
  bash "$root/tests/binary/check_windows.sh" "$root/build/windows/vornhalite_native.dll" \
       "$root/src/exports.txt"
  run_windows_dll
  echo "== all tests passed"
}

# Runs the cross-built entry_run.exe under Wine on the DLL: every JNI entry point on the fixed
# requests whose results the Linux build wrote (build/release/entry_run_linux.txt), bit for bit.
run_windows_dll() {
  local wine dir="$root/build/windows/wine_run"
  if ! wine=$(wine_program); then
    echo "== Windows DLL run skipped: Wine is not installed (Debian package wine64)"
    return 0
  fi
  echo "== Windows DLL run under Wine"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$root/build/windows/vornhalite_native.dll" "$root/build/windows/tests/binary/entry_run.exe" \
     "$root/src/exports.txt" "$root/build/release/entry_run_linux.txt" "$dir/"
  # Paths relative to the run folder, which Wine maps as it is; a prefix of our own keeps the
  # user's Wine configuration out of it.
  (cd "$dir" && WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all \
     "$wine" entry_run.exe vornhalite_native.dll exports.txt entry_run_windows.txt \
     entry_run_linux.txt 2> >(grep -v -e 'syswow64' -e 'configuration' >&2))
}

# The differential fuzz target of the density cells, about a minute on a seed corpus written by
# the program generator (the corpus grows in build/sanitize/fuzz_density_cells across runs).
fuzz_density_cells() {
  echo "== fuzz: density cells against each other and the single point (about a minute)"
  local dir="$root/build/sanitize/fuzz_density_cells"
  mkdir -p "$dir/corpus" "$dir/seeds"
  "$root/build/sanitize/tests/density_cell_corpus" "$dir/seeds" 200
  if ! (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          "$root/build/sanitize/tests/density_cell_fuzz" -max_total_time=60 -max_len=4096 \
          -print_final_stats=1 corpus seeds >"$dir/log.txt" 2>&1); then
    tail -n 80 "$dir/log.txt"
    echo "== fuzz: failure (input saved in $dir as crash-*)" >&2
    return 1
  fi
  grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$dir/log.txt" || true
}

case "${1:-}" in
  deps) deps ;;
  demo) demo ;;
  test) test_all ;;
  *) echo "usage: $0 demo|test|deps" >&2; exit 2 ;;
esac
