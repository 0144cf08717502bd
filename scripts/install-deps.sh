#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those still missing (run as root).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev
    libsqlite3-dev libcairo2-dev libpango1.0-dev libsodium-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    postgresql-15 postgresql-client-15 libpq-dev libpg-query-dev openssl
    poppler-utils fonts-liberation fontconfig xvfb xauth xdotool qt6-translations-l10n
    clang clang-format clang-tidy-14 libclang-rt-14-dev
    dpkg-dev file systemd
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Instalando paquetes: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Se necesitan permisos de root para instalar paquetes." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
