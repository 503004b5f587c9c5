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
  named=$(grep -o '/[^ ]*/LICENSE' "$page" | sort -u)
  if [ "$named" != "$prefix/share/doc/graph-loops/LICENSE" ]; then
    echo "$page names '$named' for the prefix $prefix"
    exit 1
  fi
  if [ ! -f "$root/dest$named" ]; then
    echo "$page names $named, which the install did not put in place"
    exit 1
  fi
  rm -rf "$root/dest"
done
