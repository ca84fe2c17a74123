#!/bin/bash
# Builds the release packages from a clean tree: dist/kvport-VERSION-win32.zip, and
# dist/kvport-VERSION-win64.zip where the win64 preset exists. Each holds the DLL and its linker
# map, kvprint.exe (and kvcheck.exe where that target exists), the registry files, the deployment
# guide (Markdown and HTML), CHANGELOG.md and SHA256SUMS over every file; dist/SHA256SUMS covers
# the zips. Prints the version and the sums.
#
# The same commit gives the same zips from any clone at any time: the images carry no time
# stamps or paths (cmake/windows_image.cmake), and the zips hold the files in sorted order, with
# the commit's time as every file's time and no extra fields.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
STAGE=$ROOT/build/release
DIST=$ROOT/dist
jobs=${JOBS:-$(nproc)}

# The sources as they stand, without build output: what git tracks plus new files it does not
# ignore. A package from a tree with uncommitted changes is not a commit's package: say so.
rm -rf "$STAGE"
mkdir -p "$STAGE/src" "$STAGE/package" "$DIST"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
    tar --null -T - -c | tar -x -C "$STAGE/src"
  epoch=$(git log -1 --format=%ct)
  if [ -n "$(git status --porcelain)" ]; then
    echo "release.sh: uncommitted changes: the package is not that of commit" \
      "$(git rev-parse --short HEAD)" >&2
  fi
else
  tar -c --exclude=./build --exclude=./dist . | tar -x -C "$STAGE/src"
  epoch=${SOURCE_DATE_EPOCH:-315532800} # 1980-01-01, the earliest time a zip holds
fi

# Every Windows preset the project has; each names its tree build/PRESET.
presets=()
for preset in win32 win64; do
  if (cd "$STAGE/src" && cmake --list-presets) | grep "\"$preset\"" >/dev/null; then
    presets+=("$preset")
  fi
done

# package PRESET: builds the preset's tree in the copy and zips what ships from it.
package() {
  local preset=$1
  local tree=$STAGE/src/build/$preset
  (cd "$STAGE/src" && cmake --preset "$preset" >/dev/null)
  local targets=(kvport kvprint)
  # The whole list first: grep -q would stop reading early, and under pipefail the writer's
  # broken pipe would count as "no kvcheck".
  local help
  help=$(cmake --build "$tree" --target help)
  if grep -qw kvcheck <<<"$help"; then targets+=(kvcheck); fi
  cmake --build "$tree" -j "$jobs" --target "${targets[@]}" >"$STAGE/build-$preset.log" ||
    { tail -n 30 "$STAGE/build-$preset.log" >&2; return 1; }
  VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")

  local name=kvport-$VERSION-$preset
  local dir=$STAGE/package/$name
  mkdir -p "$dir"
  local files=(kvport.dll kvport.map kvprint.exe)
  if [[ " ${targets[*]} " == *" kvcheck "* ]]; then files+=(kvcheck.exe); fi
  local file
  for file in "${files[@]}"; do cp "$tree/bin/$file" "$dir/"; done
  cp "$STAGE/src/docs/kvport-install.reg" "$STAGE/src/docs/kvport-uninstall.reg" \
    "$STAGE/src/docs/deployment.md" "$STAGE/src/CHANGELOG.md" "$dir/"
  /usr/bin/python3 "$STAGE/src/scripts/render-guide.py" "$dir/deployment.md" "$dir/deployment.html"
  (cd "$dir" && export LC_ALL=C && sha256sum -- * >SHA256SUMS)

  chmod 0644 "$dir"/*
  TZ=UTC touch -d "@$epoch" "$dir"/*
  rm -f "$DIST/$name.zip"
  # -X: no extra fields (owner, Unix times); -D: no folder entries; names in sorted order.
  (cd "$STAGE/package" && export LC_ALL=C && printf '%s\n' "$name"/* |
    TZ=UTC zip -q -X -D "$DIST/$name.zip" -@)
  ZIPS+=("$name.zip")
  echo "== $name.zip"
  sed 's/^/   /' "$dir/SHA256SUMS"
}

ZIPS=()
for preset in "${presets[@]}"; do
  package "$preset"
done
(cd "$DIST" && sha256sum -- "${ZIPS[@]}" >SHA256SUMS)
echo "== kvport $VERSION: dist/SHA256SUMS"
sed 's/^/   /' "$DIST/SHA256SUMS"
