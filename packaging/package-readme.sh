#!/bin/bash
# A tool's README as the release package ships it, on standard output:
#   package-readme.sh tools/TOOL/README.md
# The package holds no sources, so the sections about building and testing from them ("## How
# it is built", "## Tests") are left out, and the links to the deployment guide lead to the
# guide beside it in the package.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: package-readme.sh README.md" >&2
  exit 2
fi
awk '/^## / { skip = ($0 == "## How it is built" || $0 == "## Tests") } !skip' "$1" |
  sed 's#(\.\./\.\./docs/deployment\.md#(deployment.md#g'
