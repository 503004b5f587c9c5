#!/bin/sh
# The man page's header names the version that the binary prints:
#   man_page_version.sh BINARY MAN_PAGE
version=$("$1" --version | head -n 1) || exit 1
header=$(grep '^\.TH ' "$2") || { echo "no .TH line in $2"; exit 1; }
case "$header" in
  *"\"$version\""*) exit 0 ;;
  *) echo "'$header' does not name '$version'"; exit 1 ;;
esac
