#!/bin/sh
# Runs PROGRAM --help / --version for help2man, giving kestrin-cli's help the
# shape help2man reads: "Usage:" and "  or:" make the synopsis, "Options:"
# the option list, "Exit status:" a section of its own. The words of the
# help are not changed.
# Usage: gnu-help.sh PROGRAM VERSION_LINE --help|--version
program=$1 version=$2
case $3 in
  --version) echo "$version"; exit 0 ;;
  --help) ;;
  *) exit 2 ;;
esac
"$program" --help | awk '
  NR == 1 && sub(/^usage: /, "Usage: ") { usage = 1; print; next }
  usage && /^       [^ ]/ { sub(/^       /, "  or:  "); print; next }
  /^Options:/ { options = 1 }
  !options && /^  -/ { print ""; print "Options:"; options = 1 }
  sub(/^exit status: /, "  ") { print ""; print "Exit status:" }
  { usage = 0; print }
'
