#!/bin/sh
# Runs a Windows test program under Wine with a prefix of its own inside the build folder.
# The first run creates the prefix (about 40 s).
: "${WINEPREFIX:=${VX_WINEPREFIX:-$(pwd)/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
