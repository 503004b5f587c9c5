#!/bin/sh
# The installed man page names the files where the install put them, for
# the prefix given at install time, whatever prefix the build was
# configured with:
#   install_paths.sh BUILD_DIR
build=$1
root=$(mktemp -d) || exit 1
trap 'rm -rf "$root"' EXIT
for prefix in /usr /usr/local; do
  DESTDIR="$root/dest" cmake --install "$build" --prefix "$prefix" > /dev/null ||
    exit 1
  page="$root/dest$prefix/share/man/man1/graph-loops.1"
  docdir=$(grep -o '/[^ ]*/share/doc/graph-loops' "$page" | sort -u)
  if [ "$docdir" != "$prefix/share/doc/graph-loops" ]; then
    echo "$page names '$docdir' for the prefix $prefix"
    exit 1
  fi
  for file in LICENSE examples/Data.txt; do
    grep -q "$docdir/$file" "$page" || { echo "$page names no $file"; exit 1; }
    if [ ! -f "$root/dest$docdir/$file" ]; then
      echo "$page names $docdir/$file, which the install did not put in place"
      exit 1
    fi
  done
  rm -rf "$root/dest"
done
