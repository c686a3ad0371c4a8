#!/usr/bin/env bash
# Compares the outputs of two builds byte for byte: two files, or two folders
# file by file (a file in only one of them is a difference; a symbolic link
# is compared as the name it points to, never followed). Prints
# "same: SHA-256 NAME" for each equal file; for each difference the names,
# the hashes and the head of diffoscope's report, and fails (status 1).
#
# A comparison that cannot fail is refused (status 2): a build compared with
# itself (one path twice, one file or folder under two names, a file of one
# folder that is a file of the other), or nothing to compare at all.
#
# reprotest calls it in place of diffoscope (--diffoscope), with diffoscope's
# options first; options are ignored.
# Usage: compare-builds.sh [--option...] FIRST SECOND
set -uo pipefail

args=()
for a in "$@"; do
  [[ $a == --* ]] || args+=("$a")
done
[ ${#args[@]} -eq 2 ] || {
  echo "usage: compare-builds.sh [--option...] FIRST SECOND" >&2
  exit 2
}
first=${args[0]}
second=${args[1]}

refuse() {
  echo "compare-builds: $*" >&2
  exit 2
}

[ -e "$first" ] || refuse "$first does not exist"
[ -e "$second" ] || refuse "$second does not exist"
[ ! "$first" -ef "$second" ] || refuse "$first and $second are one build: it would be compared with itself"

report() { # first, second: diffoscope's view of a difference
  command -v diffoscope >/dev/null || return 0
  local out
  out=$(mktemp)
  diffoscope --text "$out" "$1" "$2" >/dev/null 2>&1
  head -n "${LUMO_DIFF_LINES:-120}" "$out"
  rm -f "$out"
}

differ=0
different() { # name, why...
  differ=1
  echo "DIFFERENT: $*"
}
compare_file() { # first, second, name
  # A symbolic link is its target: two links are equal when they point to
  # the same name, and a link never equals a file, whatever they lead to.
  if [ -L "$1" ] || [ -L "$2" ]; then
    if [ -L "$1" ] && [ -L "$2" ] && [ "$(readlink "$1")" = "$(readlink "$2")" ]; then
      echo "same: link to $(readlink "$1") $3"
    elif [ -L "$1" ] && [ -L "$2" ]; then
      different "$3: links to $(readlink "$1") and to $(readlink "$2")"
    else
      different "$3: a symbolic link in one build only"
    fi
    return
  fi
  [ ! "$1" -ef "$2" ] || refuse "$3 is one file in both builds: it would be compared with itself"
  if cmp -s "$1" "$2"; then
    echo "same: $(sha256sum <"$1" | cut -d' ' -f1) $3"
  else
    different "$3"
    sha256sum "$1" "$2"
    report "$1" "$2"
  fi
}

if [ -f "$first" ] && [ -f "$second" ]; then
  compare_file "$first" "$second" "$(basename "$first")"
elif [ -d "$first" ] && [ -d "$second" ]; then
  listing() { (cd "$1" && find . \( -type f -o -type l \) | LC_ALL=C sort); }
  names_first=$(listing "$first")
  names_second=$(listing "$second")
  [ -n "$names_first$names_second" ] || refuse "no file in $first or $second: nothing to compare"
  while IFS= read -r name; do
    different "${name#./} is in $first only"
  done < <(comm -23 <(echo "$names_first") <(echo "$names_second") | grep .)
  while IFS= read -r name; do
    different "${name#./} is in $second only"
  done < <(comm -13 <(echo "$names_first") <(echo "$names_second") | grep .)
  while IFS= read -r name; do
    compare_file "$first/${name#./}" "$second/${name#./}" "${name#./}"
  done < <(comm -12 <(echo "$names_first") <(echo "$names_second") | grep .)
else
  refuse "$first and $second are not two files or two folders"
fi

if [ "$differ" -ne 0 ]; then
  echo "compare-builds: the two builds differ" >&2
  exit 1
fi
