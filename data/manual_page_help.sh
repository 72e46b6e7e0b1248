#!/bin/sh
# What help2man reads about the program ZELK_PROGRAM, for the manual page of
# the command ZELK_COMMAND (a link to it).
#
# The usage text is laid out for a terminal: the further usage lines are
# indented under the first, and each option's paragraph starts at the margin
# with the option and goes on indented. help2man takes further usage lines only
# as "or:" lines, and would cut each indented run into a paragraph of its own,
# so those lines are reshaped: "or:" before the usage lines, each paragraph at
# the margin with an empty line before it. help2man names the page after the
# first word of the version line, which is the program's own name, so that
# word becomes the command's. The words are otherwise the program's own.
set -eu
: "${ZELK_PROGRAM:?the program to describe}" "${ZELK_COMMAND:?the command the page is for}"

case "$*" in
  --help)
    help="$("$ZELK_PROGRAM" --help)"
    printf '%s\n' "$help" | awk '
      NR == 1 { usage = /^Usage:/ }
      usage && /^$/ { usage = 0 }
      usage && NR > 1 { sub(/^ +/, "  or:  ") }
      !usage && /^  +[^ ]/ { sub(/^ +/, ""); print; previous = "continued"; next }
      !usage && /^-/ && previous != "" { print "" }
      { print; previous = $0 }
    '
    ;;
  --version)
    version="$("$ZELK_PROGRAM" --version)"
    printf '%s\n' "$version" | sed "1s/^[^ ]*/$ZELK_COMMAND/"
    ;;
  *)
    echo "$0: only --help and --version are read" >&2
    exit 2
    ;;
esac
