#!/bin/bash
# Renders a PostScript document with Ghostscript into one PNG per page, so that the demo can show
# the page the printer received. The demo and its test use this one script, so a test's render
# and the demo's are made with the same options.
#
# Usage: render-page.sh DOCUMENT OUTPUT_PREFIX
# Writes OUTPUT_PREFIX-1.png, OUTPUT_PREFIX-2.png, ... and prints their paths, one a line.
# Exit status: 0 rendered; 3 not PostScript (the reason on standard error); 4 Ghostscript failed or
# drew no page; 2 usage.
set -uo pipefail

document=${1:-}
prefix=${2:-}
if [ -z "$document" ] || [ -z "$prefix" ]; then
    echo "usage: render-page.sh DOCUMENT OUTPUT_PREFIX" >&2
    exit 2
fi
if ! [ -f "$document" ]; then
    echo "render-page.sh: no file $document" >&2
    exit 2
fi
# A PostScript document starts with %!; anything else (PCL, PJL, plain text, ...) is a printer
# language Ghostscript is not asked to guess at.
if [ "$(head -c 2 "$document")" != "%!" ]; then
    echo "it does not start with %!, so it is not PostScript" >&2
    exit 3
fi
command -v gs >/dev/null || {
    echo "Ghostscript (gs) is not installed" >&2
    exit 4
}

rm -f "$prefix"-[0-9]*.png
# -dSAFER: the document may not touch files; 100 dpi is a page the size of a screen. The
# document comes on standard input, so a name with spaces or a leading dash needs no care;
# -dNOSAFER is never given. timeout bounds a document that loops.
log=$(timeout 60 gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r100 \
    -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile="$prefix-%d.png" - <"$document" 2>&1)
status=$?
pages=("$prefix"-[0-9]*.png)
if [ "$status" -ne 0 ] || ! [ -f "${pages[0]}" ]; then
    echo "Ghostscript could not render it (status $status)${log:+: $(head -n 3 <<<"$log")}" >&2
    exit 4
fi
printf '%s\n' "${pages[@]}" | sort -V
