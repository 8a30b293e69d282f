#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and benchmarks with on Linux,
# skipping every package that is already present. Safe to run again.
#
# Usage: scripts/setup.sh [dev] [windows] [macos]
#
# With no argument it prepares what the suite, kez and every Linux test need, and fetches
# nothing else. Each argument also prepares one more build: `dev` the developer's loop (the
# `dev` preset, built with Clang), `windows` and `macos` the cross builds, with their Debian
# packages and the parts that Debian does not ship for them, fetched by the scripts listed
# below, each pinned by a sha256 in third_party/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ ninja-build git pkg-config ccache
  libsqlite3-dev nlohmann-json3-dev libcli11-dev libgtest-dev
  libpugixml-dev
  hyperfine time jq sqlite3 strace
  python3
)
# What both cross builds take from outside Debian; each script fetches one part into
# third_party/ and does nothing when it is there already.
cross_build_fetches=(
  scripts/fetch_sqlite_amalgamation.sh
  scripts/fetch_pugixml.sh
)
dev_packages=(clang lld)
windows_packages=(g++-mingw-w64-x86-64-posix wine64)
windows_fetches=()
macos_packages=()
macos_fetches=(scripts/fetch_zig.sh)

fetches=()
for build in "$@"; do
  case "$build" in
    dev) packages+=("${dev_packages[@]}") ;;
    windows)
      packages+=("${windows_packages[@]}")
      fetches+=("${cross_build_fetches[@]}" "${windows_fetches[@]}")
      ;;
    macos)
      packages+=("${macos_packages[@]}")
      fetches+=("${cross_build_fetches[@]}" "${macos_fetches[@]}")
      ;;
    *)
      echo "setup: unknown build '$build'; usage: scripts/setup.sh [dev] [windows] [macos]" >&2
      exit 2
      ;;
  esac
done
# npm fetches the SQLite amalgamation and Zig; any npm on the path will do.
if [ ${#fetches[@]} -gt 0 ] && ! command -v npm >/dev/null; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Each part once, in the order first asked for, however many builds share it.
declare -A fetched=()
for fetch in "${fetches[@]}"; do
  if [ -z "${fetched[$fetch]:-}" ]; then
    fetched[$fetch]=1
    "./$fetch"
  fi
done
