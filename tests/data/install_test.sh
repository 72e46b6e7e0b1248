#!/usr/bin/env bash
# Installs the build into a temporary prefix, and once more staged under
# DESTDIR as a package build does, and checks that a desktop can use the
# result: the desktop entry and the metainfo pass their validators, the entry's
# command and icon are where it says, and each icon has the size of its folder.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail

cmake_command="$1"
build_dir="$2"
app_id=org.oggvorbiszelk.Player
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Width and height from a PNG's IHDR chunk, as "WxH".
png_size() {
  local hex
  hex="$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')"
  echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}

check_tree() {
  local root="$1"
  local entry="$root/share/applications/$app_id.desktop"
  local metainfo="$root/share/metainfo/$app_id.metainfo.xml"

  [ -x "$root/bin/Project1" ] || fail "no Project1 in $root/bin"
  [ -L "$root/bin/oggvorbis-zelk-player" ] || fail "no link oggvorbis-zelk-player in $root/bin"
  [ "$(readlink "$root/bin/oggvorbis-zelk-player")" = Project1 ] ||
    fail "oggvorbis-zelk-player does not lead to Project1"
  [ -x "$root/bin/oggvorbis-zelk-player" ] || fail "oggvorbis-zelk-player is not runnable"

  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli refuses the tree $root"

  local command icon
  command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
  [ -x "$root/bin/$command" ] || fail "the entry runs '$command', which is not installed"
  grep -qx 'Exec=[^ ]* %f' "$entry" || fail "the entry does not hand the file over as %f"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  for size in 16 22 24 32 48 64 128 256; do
    local png="$root/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}px icon $icon"
    [ "$(png_size "$png")" = "${size}x${size}" ] ||
      fail "the ${size}px icon is $(png_size "$png")"
  done
}

"$cmake_command" --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

DESTDIR="$scratch/stage" "$cmake_command" --install "$build_dir" --prefix /usr >/dev/null
check_tree "$scratch/stage/usr"

echo "install tree checked"
