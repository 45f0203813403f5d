# Sourced by scripts/start.sh and scripts/test.sh: the one Release
# configuration that users start and CI checks, warnings as errors.
# release_build <source dir> <build dir>
release_build() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORABAY_WERROR=ON -DVORABAY_UNITY=ON \
    -DVORABAY_TESTS=OFF -DVORABAY_BENCH=OFF
  cmake --build "$2" --target vorabay
}
