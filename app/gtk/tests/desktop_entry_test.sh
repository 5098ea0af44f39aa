#!/bin/sh
# desktop_entry_test.sh agree|validate ID DESKTOP_ENTRY APPSTREAM
#   agree:    the desktop entry is ID.desktop with StartupWMClass=ID, and the
#             AppStream data's <id> is ID, launching ID.desktop.
#   validate: desktop-file-validate and appstreamcli validate --no-net pass;
#             77 (skipped) when either is not installed.
check=$1 id=$2 entry=$3 appstream=$4
status=0

fail() {
  echo "FAIL: $*"
  status=1
}

case $check in
agree)
  [ "$(basename "$entry")" = "$id.desktop" ] || fail "desktop entry named $(basename "$entry"), not $id.desktop"
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  [ "$wm_class" = "$id" ] || fail "StartupWMClass is '$wm_class', not $id"
  appstream_id=$(sed -n 's:^ *<id>\(.*\)</id> *$:\1:p' "$appstream")
  [ "$appstream_id" = "$id" ] || fail "AppStream <id> is '$appstream_id', not $id"
  launchable=$(sed -n 's:^ *<launchable type="desktop-id">\(.*\)</launchable> *$:\1:p' "$appstream")
  [ "$launchable" = "$id.desktop" ] || fail "AppStream launches '$launchable', not $id.desktop"
  ;;
validate)
  for tool in desktop-file-validate appstreamcli; do
    if ! command -v $tool >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  appstreamcli validate --no-net "$appstream" || fail "appstreamcli validate --no-net $appstream"
  ;;
*)
  echo "usage: $0 agree|validate ID DESKTOP_ENTRY APPSTREAM" >&2
  exit 2
  ;;
esac
[ $status -eq 0 ] && echo "PASS: $check"
exit $status
