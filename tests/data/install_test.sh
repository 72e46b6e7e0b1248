#!/usr/bin/env bash
# Installs the build into a temporary prefix, and once more staged under
# DESTDIR as a package build does, and checks that a desktop can use the
# result: the desktop entry and the metainfo pass their validators, the entry's
# command and icon are where it says, each icon has the size of its folder, the
# program finds the module of its window, and the desktop offers the player for Ogg Vorbis files and for no other Ogg file.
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

# The shared MIME database alone, without the applications installed beside it.
shared_mime=""
IFS=: read -ra data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "${data_dirs[@]}"; do
  if [ -f "$dir/mime/mime.cache" ]; then
    shared_mime="$dir/mime"
    break
  fi
done
[ -n "$shared_mime" ] || fail "no shared MIME database"
mkdir -p "$scratch/mime-only"
ln -s "$shared_mime" "$scratch/mime-only/mime"

# What GIO finds with only the installed tree and the shared MIME database.
desktop_gio() {
  local root="$1"
  shift
  PATH="$root/bin:$PATH" XDG_DATA_DIRS="$root/share:$scratch/mime-only" \
    XDG_DATA_HOME="$scratch/no-user-data" XDG_CONFIG_HOME="$scratch/no-user-config" \
    XDG_CONFIG_DIRS="$scratch/no-config" gio "$@"
}

# The start of an Ogg file whose first packet begins with the given bytes, as
# the shared MIME database tells the codecs apart.
ogg_start() {
  printf 'OggS'
  head -c 24 /dev/zero
  printf '%b' "$1"
  head -c 64 /dev/zero
}

# The listing is read whole before it is searched: grep -q stops at the first
# match, and gio, still writing, would die of SIGPIPE and fail the pipeline.
offers() {
  local listing
  listing="$(desktop_gio "$1" mime "$2")" || fail "gio mime $2 failed"
  grep -q "$app_id.desktop" <<<"$listing"
}

# The player is offered for an Ogg Vorbis file, by its content and by both of
# its type's names, and for no Ogg file of another codec.
check_file_types() {
  local root="$1" first expected name file type
  update-desktop-database "$root/share/applications" || fail "update-desktop-database failed"
  while read -r first expected name; do
    file="$scratch/$name.ogg"
    ogg_start "$first" >"$file"
    type="$(desktop_gio "$root" info -a standard::content-type "$file" |
      sed -n 's/^ *standard::content-type: //p')"
    [ -n "$type" ] || fail "no content type for the $name file"
    if [ "$expected" = yes ]; then
      offers "$root" "$type" || fail "not offered for the $name file ($type)"
    else
      ! offers "$root" "$type" || fail "offered for the $name file ($type), which it cannot play"
    fi
  done <<'TYPES'
\001vorbis yes Vorbis
OpusHead no Opus
\177FLAC no FLAC
\200theora no Theora
TYPES
  offers "$root" audio/vorbis || fail "not offered for audio/vorbis"
  ! offers "$root" audio/ogg || fail "offered for every Ogg file (audio/ogg)"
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
  # The installed program opens its window's module wherever the tree lies:
  # the window library starts, and stops at once for want of the platform it
  # is told to use (from the scratch folder, where a core dump would go).
  local started
  started="$(cd "$scratch" && QT_QPA_PLATFORM=zelk-no-such-platform \
    "$root/bin/oggvorbis-zelk-player" --new-instance 2>&1 || true)"
  grep -q 'no Qt platform plugin could be initialized' <<<"$started" ||
    fail "the installed program does not start its window: $started"

  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli refuses the tree $root"
  # Software centres read the metainfo's types as the desktop reads the entry's.
  [ "$(grep -o '<mediatype>[^<]*</mediatype>' "$metainfo" | sed 's/<[^>]*>//g' | paste -sd';')" = \
    "$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$entry")" ] ||
    fail "the metainfo's media types are not the desktop entry's"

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
  check_file_types "$root"
}

"$cmake_command" --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

DESTDIR="$scratch/stage" "$cmake_command" --install "$build_dir" --prefix /usr >/dev/null
check_tree "$scratch/stage/usr"

echo "install tree checked"
