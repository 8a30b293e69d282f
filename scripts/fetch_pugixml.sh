#!/usr/bin/env bash
# Fetches the pugixml sources that the Windows and cross builds compile (Debian builds pugixml
# for Linux only): the upstream tarball of Debian's source package, downloaded with
# `apt-get source` from the archives this machine's apt sources already name, through deb-src
# entries for them in a private apt configuration (the system's own is neither read for
# sources nor changed). The tarball's sha256 must equal the one committed in
# third_party/pugixml.sha256; src/pugixml.cpp, pugixml.hpp and pugiconfig.hpp are unpacked to
# third_party/pugixml/ (ignored by git). Needs no root. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pinned_npm_package.sh  # pinned_package_present, mark_pinned_package

checksum_file=third_party/pugixml.sha256
target=third_party/pugixml
if pinned_package_present "$checksum_file" "$target"; then
  echo "setup: pugixml sources present ($(cut -d' ' -f3 "$checksum_file"))"
  exit 0
fi

read -r expected_sha256 tarball < "$checksum_file"
package="${tarball%%_*}"  # pugixml_1.13.orig.tar.gz: pugixml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$work/download"

# A deb-src entry for each deb entry of the system, in both of apt's formats: one-line
# (sources.list, *.list) and deb822 stanzas (*.sources), whose Types field is replaced.
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done > "$apt_dir/sources.list"
for sources in /etc/apt/sources.list.d/*.sources; do
  awk 'BEGIN { RS = ""; FS = "\n" }
       {
         stanza = ""; binary = 0
         for (i = 1; i <= NF; i++) {
           line = $i
           if (line ~ /^Types:/ && line ~ /[:[:space:]]deb([[:space:]]|$)/) {
             binary = 1; line = "Types: deb-src"
           }
           stanza = stanza line "\n"
         }
         if (binary) printf "%s\n", stanza
       }' "$sources" > "$apt_dir/sources.list.d/$(basename "$sources")"
done
if ! grep -qs -e '^deb-src ' -e '^Types: deb-src' "$apt_dir/sources.list" \
  "$apt_dir"/sources.list.d/*.sources; then
  echo "setup: no deb entry in /etc/apt/sources.list or /etc/apt/sources.list.d/ to fetch" \
    "$package's source from" >&2
  exit 1
fi

cat > "$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  # apt downloads as _apt when run as root: let it write where it downloads.
  chmod 755 "$work"
  chown -R _apt "$apt_dir/lists" "$apt_dir/cache" "$work/download"
fi
export APT_CONFIG="$apt_dir/apt.conf"

echo "setup: fetching the source of Debian's $package for the Windows and macOS builds"
apt-get update -qq
(cd "$work/download" && apt-get source --download-only -qq "$package")
if [ ! -f "$work/download/$tarball" ]; then
  echo "setup: apt-get source $package did not give $tarball, only:" \
    "$(cd "$work/download" && echo *)" >&2
  exit 1
fi
actual_sha256=$(sha256sum "$work/download/$tarball" | cut -d' ' -f1)
if [ "$actual_sha256" != "$expected_sha256" ]; then
  echo "setup: $tarball: sha256 $actual_sha256, expected $expected_sha256 ($checksum_file)" >&2
  exit 1
fi

top=$(tar -tzf "$work/download/$tarball" | awk -F/ 'NR == 1 { print $1 }')  # pugixml-1.13
tar -xzf "$work/download/$tarball" -C "$work" \
  "$top/src/pugixml.cpp" "$top/src/pugixml.hpp" "$top/src/pugiconfig.hpp" "$top/LICENSE.md"
rm -rf "$target"
mkdir -p "$target"
mv "$work/$top/src/pugixml.cpp" "$work/$top/src/pugixml.hpp" "$work/$top/src/pugiconfig.hpp" \
  "$work/$top/LICENSE.md" "$target/"
mark_pinned_package "$checksum_file" "$target"
echo "setup: pugixml sources unpacked to $target"
