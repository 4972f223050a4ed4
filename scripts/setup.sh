#!/usr/bin/env bash
# Installs, idempotently, every Debian package and npm package that the build,
# the server and the tests need. Run as root (or with sudo available) on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libboost-dev libssl-dev libsecp256k1-dev libyaml-cpp-dev nlohmann-json3-dev zlib1g-dev
  libre2-dev libfmt-dev libgtest-dev libgmock-dev libgumbo-dev
  clang libclang-rt-14-dev
  python3 make
  chromium nginx-light openssl
)
# Node.js: Debian's own when the machine has none (Debian 12 ships Node.js 18).
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi
if [[ "${WITH_BENCH:-0}" == 1 ]]; then PACKAGES+=(wrk golang-go); fi
# Callers may ask for more, e.g. scripts/fuzz.sh for its compiler.
if [[ -n "${EXTRA_PACKAGES:-}" ]]; then read -r -a extra <<<"$EXTRA_PACKAGES"; PACKAGES+=("${extra[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) != 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
    SUDO=sudo
  fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm modules: the converters (runtime) and the test harness. Reinstall only when
# the lock file changed since the last install.
stamp=node_modules/.package-lock.json
if [[ ! -f "$stamp" || package-lock.json -nt "$stamp" ]]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
