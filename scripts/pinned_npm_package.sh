# Sourced by the fetch scripts: what fetching a pinned package from the npm registry takes,
# written once. A checksum file holds one line, "<sha256>  <tarball>", in sha256sum's form.

# pinned_package_present <checksum file> <target directory>
# Whether <target directory> holds what the pinned tarball unpacked to: its SOURCE file
# repeats the checksum line.
pinned_package_present() {
  local stamp="$2/SOURCE"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(cat "$1")" ]
}

# fetch_pinned_package <checksum file> <package spec> <work directory>
# Packs <package spec> (name@version) into <work directory> with npm and checks the tarball
# against <checksum file>; prints the tarball's path. Fails, saying why, when npm gives
# another tarball or the sha256 differs.
fetch_pinned_package() {
  local checksum_file=$1 spec=$2 work=$3
  local expected_sha256 tarball
  read -r expected_sha256 tarball < "$checksum_file"
  (cd "$work" && npm pack --silent "$spec" >/dev/null)
  if [ ! -f "$work/$tarball" ]; then
    echo "setup: npm pack $spec did not produce $tarball" >&2
    return 1
  fi
  local actual_sha256
  actual_sha256=$(sha256sum "$work/$tarball" | cut -d' ' -f1)
  if [ "$actual_sha256" != "$expected_sha256" ]; then
    echo "setup: $tarball: sha256 $actual_sha256, expected $expected_sha256 ($checksum_file)" >&2
    return 1
  fi
  echo "$work/$tarball"
}

# mark_pinned_package <checksum file> <target directory>
# Records in <target directory> that it holds what the pinned tarball unpacked to.
mark_pinned_package() {
  cp "$1" "$2/SOURCE"
}
