#!/usr/bin/env bash
# Builds the Debian package of Quorvex into out/: installs what is missing, builds the program
# alone (no tests, no benchmarks) in build-package/ and runs cpack there. Prints the package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build package
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_TESTS=OFF \
      -DQUORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
mkdir -p out
cpack -G DEB --config build-package/CPackConfig.cmake -B "$PWD/out" >/dev/null
rm -rf out/_CPack_Packages
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-package/CPackConfig.cmake)
ls "$PWD"/out/quorvex_"$version"_*.deb
