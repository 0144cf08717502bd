#!/usr/bin/env bash
# Builds the Debian packages: a release build in build-release/ (prefix /usr) and cpack's .deb files in
# build-release/packages/ (czetlina-common, -server, -client, -demo).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-release
cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$dir" --target cz_installed -j"${CZ_JOBS:-$(nproc)}"
rm -rf "$dir/packages"
cpack -G DEB -B "$dir/packages" --config "$dir/CPackConfig.cmake"
rm -rf "$dir/packages/_CPack_Packages"
ls -1 "$dir"/packages/*.deb
