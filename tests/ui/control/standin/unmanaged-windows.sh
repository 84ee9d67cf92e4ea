#!/bin/sh
# unmanaged-windows.sh WINE_RUN STATE_DIR PROGRAM...
# Wine hands every window with a caption or WS_EX_APPWINDOW to the window
# manager and, on Xvfb where there is none, waits 2 s whenever such a window
# is hidden. For the named programs only, Wine manages their windows itself
# (its X11 driver setting in HKCU\Software\Wine\AppDefaults, read when a
# program starts), so a test that makes many dialogs does not wait.
set -e
run=$1
state=$2
shift 2
for program in "$@"; do
  "$run" "$state" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /t REG_SZ /d N /f
done
