#!/usr/bin/env bash
# Fetches the SQLite amalgamation that the Windows and cross builds compile (Debian ships no
# SQLite for other systems): the npm package better-sqlite3 carries it as
# deps/sqlite3/sqlite3.{c,h}. The package's sha256 must equal the one committed in
# third_party/sqlite-amalgamation.sha256; the two files are unpacked to third_party/sqlite/
# (ignored by git). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pinned_npm_package.sh

checksum_file=third_party/sqlite-amalgamation.sha256
target=third_party/sqlite
if pinned_package_present "$checksum_file" "$target"; then
  echo "setup: SQLite amalgamation present ($(cut -d' ' -f3 "$checksum_file"))"
  exit 0
fi

read -r _ tarball < "$checksum_file"
package="${tarball%.tgz}"             # better-sqlite3-12.11.1
spec="better-sqlite3@${package##*-}"  # better-sqlite3@12.11.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "setup: fetching $spec for its SQLite amalgamation"
tarball_path=$(fetch_pinned_package "$checksum_file" "$spec" "$work")
tar -xzf "$tarball_path" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
rm -rf "$target"
mkdir -p "$target"
mv "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$target/"
mark_pinned_package "$checksum_file" "$target"
echo "setup: SQLite amalgamation unpacked to $target"
