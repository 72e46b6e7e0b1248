#!/usr/bin/env bash
# Makes the Debian package from the build as scripts/package does and checks
# it: it holds exactly the install tree; its control fields say what it is and
# depend on what the program links and opens; unpacked into a folder of its
# own, its program runs on the system's libraries; its manual page renders
# without a warning and documents every option of --help; lintian finds no
# error and no warning the README's packaging notes do not explain.
# Usage: package_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR LOOP_FIXTURE
set -euo pipefail
shopt -s inherit_errexit

cmake_command="$1"
cpack_command="$2"
build_dir="$3"
source_dir="$4"
loop_fixture="$5"
package_name=oggvorbis-zelk-player

# ctest's SKIP_RETURN_CODE for this test.
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is missing, so no Debian package can be made or read here"
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- The package, made from the build's own CPack configuration.
make_package() {
  "$cpack_command" --config "$build_dir/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    {
      cat "$scratch/cpack.log" >&2
      fail "cpack failed"
    }
}

make_package
version="$("$build_dir/player/Project1" --version | sed -n '1s/^[^ ]* //p')"
arch="$(dpkg --print-architecture)"
deb="$scratch/cpack/${package_name}_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no ${deb##*/}; CPack made: $(ls "$scratch/cpack")"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
DESTDIR="$scratch/stage" "$cmake_command" --install "$build_dir" --prefix /usr >/dev/null

# The module that holds the program's window, in the build's library folder.
window_module() {
  local found
  found="$(find "$root/usr/lib" -path '*/oggvorbis-zelk-player/window.so')"
  [ -n "$found" ] || fail "the package holds no module of the window"
  echo "$found"
}

# --- The same tree as the install rules make: every folder, file and link
# (with its target), and the same bytes in every file but the program and its
# window's module, which the package holds stripped.
tree_listing() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p %l\n' | LC_ALL=C sort)
}

check_file_list() {
  local differences
  differences="$(diff <(tree_listing "$scratch/stage") <(tree_listing "$root"))" ||
    fail "the package's files are not the install tree's (< install tree, > package):
$differences"
  local path
  while read -r path; do
    if [ "$(head -c 4 "$root/$path" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then continue; fi
    cmp -s "$scratch/stage/$path" "$root/$path" || fail "$path in the package differs from the install tree's"
  done < <(cd "$root" && find . -type f)
}

# --- The control fields.
field() {
  dpkg-deb --field "$deb" "$1"
}

# The package names of a Depends field, without versions; alternatives count
# each.
depends_names() {
  tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/:.*//; s/^ *//; s/ *$//' | sed '/^$/d' | LC_ALL=C sort -u
}

# The packages that hold the shared libraries the given programs and modules
# link.
linked_packages() {
  local multiarch soname found
  multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  objdump -p "$@" | sed -n 's/^ *NEEDED *//p' | while read -r soname; do
    found="$(dpkg -S "/lib/$multiarch/$soname" 2>/dev/null || dpkg -S "/usr/lib/$multiarch/$soname" 2>/dev/null)" ||
      fail "no installed package holds $soname, which the program links"
    head -n 1 <<<"$found" | sed 's/: .*//; s/, /\n/g' | sed 's/:.*//'
  done | LC_ALL=C sort -u
}

check_fields() {
  [ "$(field Package)" = "$package_name" ] || fail "Package is '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the program says $version"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
  [ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
  grep -Eqx '[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>' <<<"$(field Maintainer)" ||
    fail "Maintainer is '$(field Maintainer)', not a name and an address"
  [ -z "$(field Homepage)" ] || fail "a Homepage ($(field Homepage)) that no one gave"

  local description summary long_lines
  description="$(field Description)"
  summary="$(head -n 1 <<<"$description")"
  long_lines="$(tail -n +2 <<<"$description" | grep -cv '^ \.$' || true)"
  [ -n "$summary" ] && [ "${#summary}" -le 80 ] || fail "the short description is '$summary'"
  [ "$long_lines" -ge 2 ] || fail "no long description: '$description'"

  # The top entry of the package's changelog is this version.
  [ "$(zcat "$root/usr/share/doc/$package_name/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')" = \
    "$version" ] || fail "the changelog's latest entry is not version $version"

  # What the program links, each with the version dpkg-shlibdeps finds it
  # needs, and by name what it opens at run time and what the window needs to
  # look right; nothing else (no build or test package).
  local linked expected actual package
  linked="$(linked_packages "$root/usr/bin/Project1" "$(window_module)")"
  expected="$(
    printf '%s\n' "$linked" libsdl2-2.0-0 libogg0 libvorbis0a libvorbisenc2 libvorbisfile3 \
      qt6-qpa-plugins fonts-ipafont-gothic fonts-roboto-unhinted qt6-translations-l10n |
      LC_ALL=C sort -u
  )"
  actual="$(depends_names "$(field Depends)")"
  [ "$actual" = "$expected" ] || fail "Depends names other packages (< expected, > Depends):
$(diff <(echo "$expected") <(echo "$actual"))"
  local depends
  depends="$(field Depends)"
  while read -r package; do
    [[ ", $depends" == *", $package (>= "* ]] ||
      fail "Depends has no version for $package, which the program links: $depends"
  done <<<"$linked"
}

# --- The unpacked program, on the system's libraries only.
check_unpacked_program() {
  local program="$root/usr/bin/$package_name" object
  for object in "$root/usr/bin/Project1" "$(window_module)"; do
    if readelf -d "$object" | grep -Eq '\((RPATH|RUNPATH)\)'; then
      fail "the packaged ${object##*/} carries a library path: $(readelf -d "$object" | grep PATH)"
    fi
  done
  [ "$(env -u LD_LIBRARY_PATH "$program" --version)" = "$("$build_dir/player/Project1" --version)" ] ||
    fail "the packaged program's --version differs from the build's"

  local body found expected
  body="$("$loop_fixture" "$scratch/looped.ogg")"
  found="$(env -u LD_LIBRARY_PATH "$program" --find-loop "$scratch/looped.ogg")" ||
    fail "the packaged program's --find-loop failed"
  expected="$("$build_dir/player/Project1" --find-loop "$scratch/looped.ogg")"
  [ "$found" = "$expected" ] || fail "the packaged program finds other loops than the build's:
$found
$expected"
  local length
  length="$(head -n 1 <<<"$found" | sed -n 's/^LOOPSTART=[0-9]* LOOPLENGTH=\([0-9]*\) score=[01]\.[0-9]*$/\1/p')"
  [ "$length" = "$body" ] || [ "$length" = "$((2 * body))" ] ||
    fail "the best loop found is not the body of $body samples: $(head -n 1 <<<"$found")"
}

# --- The manual page, under both names of the program.
check_manual_page() {
  local page="$root/usr/share/man/man1/$package_name.1.gz"
  [ -f "$page" ] || fail "no manual page $package_name(1)"
  [ "$(readlink -f "$root/usr/share/man/man1/Project1.1.gz")" = "$(readlink -f "$page")" ] ||
    fail "Project1(1) is not the same page"
  command -v man >/dev/null || fail "man is missing (scripts/setup installs man-db)"

  # As lintian renders it, so that its warnings show.
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
    >/dev/null 2>"$scratch/man-warnings" || fail "man cannot render the page"
  [ ! -s "$scratch/man-warnings" ] || fail "the page renders with warnings:
$(cat "$scratch/man-warnings")"

  local text section option
  text="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)"
  for section in NAME SYNOPSIS DESCRIPTION "LOOP COMMENTS" "EXIT STATUS" FILES; do
    grep -qx "$section" <<<"$text" || fail "the page has no $section section"
  done
  grep -q "^ *$package_name, Project1 - " <<<"$text" || fail "the page's NAME does not give both names"
  # Every option the program's --help names, so that the page follows it.
  while read -r option; do
    grep -qe "$option" <<<"$text" || fail "the page does not mention $option"
  done < <("$build_dir/player/Project1" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
}

# --- lintian: no error; each warning explained in the README's packaging
# notes ("lintian warning `TAG`: why"), where a user reads why it stays.
check_lintian() {
  command -v lintian >/dev/null || fail "lintian is missing (scripts/setup installs it)"
  local report tag
  report="$(lintian "$deb" 2>&1)" || true
  ! grep -q '^E: ' <<<"$report" || fail "lintian finds errors:
$report"
  local notes
  notes="$(sed -n '/^### Packaging notes/,/^#/p' "$source_dir/README.md")"
  while read -r tag; do
    grep -qF "lintian warning \`$tag\`:" <<<"$notes" || fail "lintian warns of $tag, which the README's packaging notes do not explain:
$report"
  done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' <<<"$report" | sort -u)
}

check_file_list
check_fields
check_unpacked_program
check_manual_page
check_lintian
echo "package ${deb##*/} checked"
