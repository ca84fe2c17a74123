#!/bin/sh
# Makes the build tree's Wine prefix, WINEPREFIX, for the architecture WINEARCH names. A prefix of
# the other architecture (a Wine that can run 64-bit programs makes a 64-bit one when WINEARCH is
# unset) is made anew: Wine refuses to start in it.
set -eu
if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then
    rm -rf "$WINEPREFIX"
fi
exec wineboot --init
