#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh test      install missing Debian packages, build with the dev preset, run every test
#   ./dev.sh example   install kelna into build/install, build the examples against it, run their
#                      tests (each checks its example's output)
#   ./dev.sh debug     build the library in Debug and, in Debug too, the add_subdirectory package
#                      test (a parent project that builds kelna from source)
#   ./dev.sh native    build with -march=native (Eigen aligns to 32 or 64, uses FMA) and run every
#                      test that depends on the build's flags; those that assert exact bits skip
#   ./dev.sh asan      the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./dev.sh tsan      the thread-safety test under ThreadSanitizer
#   ./dev.sh fuzz [S]  run the libFuzzer target for S seconds (default 60); new inputs and crashes
#                      go to build/fuzz, the seed corpus in fuzz/corpus is only read
#   ./dev.sh bench     build the bench preset and print one table: each operation's ns/op next to
#                      its plain-Eigen twin's from the same run, and their ratio
#   ./dev.sh bench-build  only build the bench preset (CI does, so the benchmarks keep compiling)
#   ./dev.sh golden    rewrite the golden tables from the float32 emulation (tests/golden/), then
#                      diff the library's own table against them: a change of rounding as numbers
#   ./dev.sh pip       pip-install the Python package into a fresh venv in a temporary folder, as a
#                      user would, and run the Python tests, the example and mypy against it
#   ./dev.sh python-bench  the same install, then python/bench.py: kelna's arrays against scipy
#                      and numpy, one table
#   ./dev.sh aarch64   cross-build for 64-bit ARM and run every test under qemu-aarch64, the
#                      Python ones by Debian's arm64 Python (the batch tests once more per further
#                      emulated CPU), printing each batch target
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libeigen3-dev libgoogle-glog-dev
  libhwy-dev libsleef-dev)
TEST_PACKAGES=(googletest libgtest-dev pybind11-dev python3-dev python3-numpy python3-pytest
  python3-mypy)
# What `pip install --no-build-isolation .` needs besides the build packages; scipy for the bench.
PIP_PACKAGES=(python3-skbuild python3-setuptools python3-venv python3-pip)
PYTHON_BENCH_PACKAGES=(python3-scipy)
# libclang-rt-14-dev holds the libFuzzer and sanitizer runtimes for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
BENCH_PACKAGES=(libbenchmark-dev)
# Optional for kelna itself (kelna/ceres.hpp, its tests, pose_graph_ceres, the Ceres bench), but
# every configure looks for it: each stage installs it before configuring, so that no stage of
# .ci/run meets a Ceres that another stage is still unpacking.
CERES_PACKAGES=(libceres-dev)

# Installs whichever of the given Debian packages are missing: as root with apt-get, otherwise
# it prints the one command to run and fails.
ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  with_package_lock install_missing_packages "$@"
}

install_missing_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# .ci/run starts several commands at once, and apt refuses to run twice: whatever changes the
# package database or its lists runs under this lock, one command at a time.
with_package_lock() {
  (
    flock 9
    "$@"
  ) 9>/tmp/kelna-dev-packages.lock
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed || echo "$pkg"
  done
}

# KELNA_JOBS overrides the number of parallel compile and test jobs.
job_count() { echo "${KELNA_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$(job_count)"
}

cmd_test() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset dev
  ctest --preset dev -j "$(job_count)"
}

# The examples are a project of their own that finds the installed package, as a user's would.
cmd_example() {
  # The dev preset builds the tests as well, so it needs their packages too.
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset dev
  rm -rf build/install
  cmake --install build/dev --prefix "$PWD/build/install" >/dev/null
  (cd examples && cmake --preset installed >/dev/null &&
    cmake --build --preset installed -j "$(job_count)" && ctest --preset installed --verbose)
}

# The build preset builds the library only; the test preset runs just the add_subdirectory test,
# which builds kelna from source inside a parent project in the same build type.
cmd_debug() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset debug
  ctest --preset debug
}

cmd_native() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset native
  ctest --preset native -j "$(job_count)"
}

# The asan test preset sets verify_asan_link_order=0: the Python tests load the instrumented
# libkelna into python3, which was built without ASan (the package tests do not run under ASan).
cmd_asan() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset asan
  ctest --preset asan -j "$(job_count)"
}

# The tsan build preset builds test_threads only; the test preset runs just its tests.
cmd_tsan() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  build_preset tsan
  ctest --preset tsan
}

cmd_fuzz() {
  local seconds="${1:-60}"
  [[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a whole number" >&2; exit 2; }
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  build_preset fuzz
  # libFuzzer writes new inputs into the first corpus folder only; the seeds stay untouched.
  mkdir -p build/fuzz/corpus build/fuzz/artifacts
  (cd build/fuzz && ./fuzz/kelna_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=artifacts/ corpus ../../fuzz/corpus)
}

# Medians of 5 repetitions, run in random interleaved order so that a change in the machine's
# load hits a kelna figure and its Eigen twin alike.
cmd_bench_build() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
  build_preset bench
}

cmd_bench() {
  cmd_bench_build >/dev/null
  ./build/bench/bench/kelna_bench --benchmark_format=csv --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk -f bench/table.awk
}

# The emulation is the source of the golden values; the library's table (kelna_golden_dump) is
# diffed against the rewritten one, so both a changed emulation and a changed library show up.
cmd_golden() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  /usr/bin/python3 tests/golden/emulate.py --write
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target kelna_golden_dump >/dev/null
  ./build/dev/tests/kelna_golden_dump | diff -u tests/golden/bits_table.inc - &&
    echo "golden: the library computes the emulation's table; see git diff tests/golden"
}

# The tracked sources (with their working-tree changes) are copied into the folder $1, and the
# package is installed from there into $1/.venv by Debian's interpreter, the one its numpy and
# pybind11 belong to; the venv sees them through --system-site-packages.
install_python_package() {
  local dir="$1"
  mkdir -p "$dir/src"
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$dir/src"
  /usr/bin/python3 -m venv --system-site-packages "$dir/.venv"
  (cd "$dir/src" && "$dir/.venv/bin/pip" install --no-build-isolation --quiet .)
  # From outside the sources, so that only the installed package can be imported.
  (cd "$dir" && .venv/bin/python -c "import kelna")
}

# test_installed.py checks that kelna and libkelna come from the venv.
cmd_pip() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PIP_PACKAGES[@]}"
  local dir
  dir="$(mktemp -d)"
  trap "rm -rf '$dir'" EXIT
  install_python_package "$dir"
  cd "$dir"
  PYTHONDONTWRITEBYTECODE=1 KELNA_INSTALLED_PREFIX="$dir/.venv" .venv/bin/python -m pytest -q \
    -p no:cacheprovider src/python/tests
  .venv/bin/python src/examples/python/align_point_sets.py
  .venv/bin/python -m mypy --cache-dir "$dir/mypy-cache" src/python/tests src/examples/python
}

cmd_python_bench() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${CERES_PACKAGES[@]}" "${PIP_PACKAGES[@]}" "${PYTHON_BENCH_PACKAGES[@]}"
  local dir
  dir="$(mktemp -d)"
  trap "rm -rf '$dir'" EXIT
  install_python_package "$dir"
  (cd "$dir" && .venv/bin/python src/python/bench.py)
}

# The cross compiler and the emulator are host packages. The arm64 libraries are Debian's arm64
# packages unpacked into build/aarch64-sysroot rather than installed beside the host's: glog's and
# gflags' -dev packages are not co-installable across architectures, so apt would remove the
# amd64 ones (and upgrade the host's C library to the arm64 one's version).
AARCH64_HOST_PACKAGES=(cmake ninja-build pkg-config g++-aarch64-linux-gnu qemu-user)
AARCH64_PACKAGES=(libc6 libstdc++6 libgoogle-glog-dev libgflags-dev libhwy-dev libsleef-dev
  libgtest-dev)
# The Python module is built against Debian's arm64 interpreter, which runs its tests under qemu.
AARCH64_PACKAGES+=(python3 libpython3-dev python3-numpy)
# Architecture-independent packages, with whichever of their dependencies are too.
AARCH64_ALL_PACKAGES=(libeigen3-dev pybind11-dev python3-pytest)
# The C library's and the kernel's headers come with the cross compiler (libpython3-dev asks
# for them): a second copy in the sysroot's multiarch folder would mix with its own.
AARCH64_CROSS_PROVIDED=(libc6-dev linux-libc-dev)
# qemu's CPUs, each with the instruction set the batch functions must pick there: plain NEON
# (Cortex-A53), SVE at 512 bits (A64FX), and everything (max: SVE2) at 512 bits and at 128. The
# SVE targets compute on a 128-bit block: at 512 bits the lanes past it must stay quiet, at 128
# there are none.
AARCH64_CPUS=(cortex-a53:NEON a64fx:SVE max:SVE2 max,sve128=on:SVE2)

add_arm64_package_lists() {
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt-cache show libc6:arm64 >/dev/null 2>&1 || apt-get update
}

# The packages (arm64 ones as name:arm64) with everything they depend on, as apt would pick them
# on an empty arm64 system: the first of each set of alternatives (numpy's BLAS: the reference
# one), a virtual package's first provider, and the arm64 build of whatever an
# architecture-independent package depends on, unless that is architecture-independent too;
# never what the cross compiler brings.
arm64_closure() {
  local -A seen=() all=()
  local queue=("$@") next=() pkg
  for pkg in "${AARCH64_CROSS_PROVIDED[@]}"; do seen[$pkg:arm64]=0; done
  for pkg in "$@"; do seen[$pkg]=1; done
  while [ ${#queue[@]} -gt 0 ]; do
    mapfile -t next < <(apt-cache depends --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "${queue[@]}" | awk '
      /^ +\|?[A-Za-z]+: / {
        provider = 0
        if (!alternative) { if ($2 ~ /^</) provider = 1; else print $2 }
        alternative = $1 ~ /^\|/
        next
      }
      /^    / { if (provider) print $1; provider = 0; next }
      { alternative = 0; provider = 0 }' | sort -u)
    for pkg in $(printf '%s\n' "${next[@]}" | grep -v : |
        xargs -r apt-cache show --no-all-versions 2>/dev/null |
        awk '/^Package:/ { name = $2 } /^Architecture: all$/ { print name }'); do
      all[$pkg]=1
    done
    queue=()
    for pkg in "${next[@]}"; do
      [[ "$pkg" == *:* ]] || [ -n "${all[$pkg]:-}" ] || pkg="$pkg:arm64"
      [ -n "${seen[$pkg]:-}" ] || { seen[$pkg]=1; queue+=("$pkg"); }
    done
  done
  for pkg in "${!seen[@]}"; do [ "${seen[$pkg]}" = 0 ] || echo "$pkg"; done | sort
}

aarch64_sysroot() {
  local root="$PWD/build/aarch64-sysroot" debs="$PWD/build/aarch64-debs" names stamp deb link lib
  if ! dpkg --print-foreign-architectures | grep -qx arm64 && [ "$(id -u)" -ne 0 ]; then
    echo "The arm64 package lists are missing. Run:" >&2
    echo "  sudo dpkg --add-architecture arm64 && sudo apt-get update" >&2
    exit 1
  fi
  with_package_lock add_arm64_package_lists
  # The arm64 packages with everything they depend on, and the architecture-independent ones.
  names="$(arm64_closure "${AARCH64_PACKAGES[@]/%/:arm64}" "${AARCH64_ALL_PACKAGES[@]}")"
  stamp="$(apt-cache policy $names | grep -E '^[^ ]|Candidate' | tr -d ' \n')"
  [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$stamp" ] && return 0
  rm -rf "$root" "$debs"
  mkdir -p "$root" "$debs"
  # apt's sandbox user may not write into the work tree; the download is verified all the same.
  (cd "$debs" && apt-get -o APT::Sandbox::User=root download $names)
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  # An absolute link would leave the folder when the emulator or the linker follows it.
  find "$root" -type l -lname '/*' | while read -r link; do
    ln -sfn "$root$(readlink "$link")" "$link"
  done
  # The links update-alternatives would make when installing them: numpy loads libblas.so.3.
  for lib in blas/libblas.so.3 lapack/liblapack.so.3; do
    ln -sfn "$lib" "$root/usr/lib/aarch64-linux-gnu/${lib#*/}"
  done
  # Debian compiles the Python modules when it installs them; the Python tests write no bytecode.
  qemu-aarch64 -L "$root" "$root/usr/bin/python3" -m compileall -q -j "$(job_count)" \
    "$root"/usr/lib/python3* >/dev/null
  echo "$stamp" >"$root/.packages"
}

cmd_aarch64() {
  ensure_packages "${AARCH64_HOST_PACKAGES[@]}"
  aarch64_sysroot
  build_preset aarch64
  local run cpu only=()
  for run in "${AARCH64_CPUS[@]}"; do
    cpu="${run%%:*}"
    echo "== qemu-aarch64 -cpu $cpu: batch functions on $(QEMU_CPU=$cpu qemu-aarch64 \
      -L build/aarch64-sysroot build/aarch64/tests/kelna_batch_target)"
    # batch.instruction_set fails unless the batch functions picked the expected target.
    QEMU_CPU=$cpu KELNA_EXPECT_BATCH_TARGET="${run#*:}" ctest --preset aarch64 -j "$(job_count)" "${only[@]}"
    # Everything but the batch functions is baseline ARMv8 code, the same on every CPU: after the
    # first, the other CPUs run the tests of what they dispatch, the Python arrays' among them
    # (those of the module as built; the installed package's is the same module).
    only=(-R "[Bb]atch|^python\.test_" -E "^python\.test_installed$")
  done
}

case "${1:-}" in
  test) cmd_test ;;
  example) cmd_example ;;
  debug) cmd_debug ;;
  native) cmd_native ;;
  asan) cmd_asan ;;
  tsan) cmd_tsan ;;
  fuzz) cmd_fuzz "${2:-60}" ;;
  bench) cmd_bench ;;
  bench-build) cmd_bench_build ;;
  golden) cmd_golden ;;
  pip) cmd_pip ;;
  python-bench) cmd_python_bench ;;
  aarch64) cmd_aarch64 ;;
  *) echo "usage: $0 {test|example|debug|native|asan|tsan|fuzz [seconds]|bench|bench-build|golden|pip|python-bench|aarch64}" >&2; exit 2 ;;
esac
