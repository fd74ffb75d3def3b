#!/usr/bin/env bash
# Compiler launcher: compile-launcher.sh CCACHE COMPILER ARGS... runs the
# compile through ccache and, after a precompiled header (-o NAME.gch), writes
# NAME.gch.sum beside it.
#
# GCC writes a different precompiled header each time, even from the same
# inputs in the same folder, and ccache keys every source compiled with one
# on the header's bytes. So a header compiled anew (a new checkout whose cache
# no longer holds it, a cache trimmed to its size limit) made every source of
# its target miss the cache. With CCACHE_PCH_EXTSUM set, ccache keys those
# sources on NAME.gch.sum instead, which says what the header is made of: the
# compiler's version, the command with the checkout's folder (CCACHE_BASEDIR)
# taken out, and the name and text of every file the compile read (its
# dependency file, -MF). It also spares ccache reading the 100 MB header for
# every source.
set -euo pipefail
ccache=$1
shift
output="" depfile="" previous=""
for argument in "$@"; do
  case $previous in
  -o) output=$argument ;;
  -MF) depfile=$argument ;;
  esac
  previous=$argument
done
if [[ $output != *.gch || -z $depfile ]]; then
  exec "$ccache" "$@"
fi

rm -f "$output.sum"
"$ccache" "$@"

base=${CCACHE_BASEDIR:-}
local_name() {
  local line=$1
  if [ -n "$base" ]; then line=${line//"$base"/.}; fi
  printf '%s\n' "$line"
}
files=()
# The dependency file is "target: file file \" lines; a space inside a name
# is written "\ ".
while read -r file; do
  [ -n "$file" ] && files+=("${file//$'\x01'/ }")
done < <(sed -e '1s/^[^:]*://' -e 's/\\$//' -e 's/\\ /\x01/g' "$depfile" | tr -s ' \t' '\n\n')
{
  "$1" -v 2>&1 | tail -n 1
  for argument in "$@"; do local_name "$argument"; done
  sha256sum -- "${files[@]}" | while read -r line; do local_name "$line"; done
} | sha256sum | cut -d' ' -f1 >"$output.sum.new"
mv "$output.sum.new" "$output.sum"
