#!/bin/bash
# The packages scripts/release.sh made, against the trees the test command built: what each zip
# holds, that its sums verify, that it was zipped reproducibly, that the images in it are the
# same bytes as the ones built in the other folder (build/PRESET, at another time), hardened and
# versioned, and that the guide and the changelog name the package's version.
#
# Usage: package_test.sh, after scripts/test.sh's builds and scripts/release.sh.
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 2
ROOT=$PWD
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
[ -n "$VERSION" ] || die "no build/win32: run the test command's builds first"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  EPOCH=$(git log -1 --format=%ct)
else
  EPOCH=${SOURCE_DATE_EPOCH:-315532800}
fi
# A zip keeps times in steps of 2 s and rounds an odd second up.
ZIP_TIME=$(TZ=UTC date -d "@$((EPOCH + EPOCH % 2))" +%Y%m%d.%H%M%S)

presets=(win32)
if cmake --list-presets 2>/dev/null | grep '"win64"' >/dev/null; then presets+=(win64); fi

zips=()
for preset in "${presets[@]}"; do
  tree=build/$preset
  name=kvport-$VERSION-$preset
  zip=dist/$name.zip
  zips+=("$name.zip")
  if [ ! -f "$zip" ]; then
    problem "no $zip"
    verdict "$name: the package exists"
    continue
  fi
  dir=$WORK/$preset
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir"

  # In the byte order the zip and the sums use.
  files="CHANGELOG.md SHA256SUMS deployment.html deployment.md"
  if [ -f "$tree/bin/kvcheck.exe" ]; then files+=" kvcheck.exe"; fi
  files+=" kvport-install.reg kvport-uninstall.reg kvport.dll kvport.map kvprint.exe"
  listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
  expect_eq "what $zip holds" "$listed" "$(for f in $files; do printf '%s ' "$name/$f"; done)"
  verdict "$name: the DLL, its map, the programs, the registry files, the guide, the changelog, the sums"

  summed=$(cut -d' ' -f3 "$dir/$name/SHA256SUMS" | tr '\n' ' ')
  expect_eq "files in SHA256SUMS" "$summed" "$(for f in $files; do
    [ "$f" = SHA256SUMS ] || printf '%s ' "$f"
  done)"
  (cd "$dir/$name" && sha256sum --quiet -c SHA256SUMS) >"$WORK/sums" 2>&1 ||
    problem "sums do not verify: $(tr '\n' ' ' <"$WORK/sums")"
  verdict "$name: SHA256SUMS covers every other file and verifies"

  # Reproducible zip: sorted names, the commit's time on every file, no extra fields.
  expect_eq "names in order" "$(unzip -Z1 "$zip" | LC_ALL=C sort -c 2>&1)" ""
  times=$(zipinfo -T -s "$zip" | grep -oE ' [0-9]{8}\.[0-9]{6} ' | tr -d ' ' | sort -u)
  expect_eq "time of every file" "$times" "$ZIP_TIME"
  extras=$(zipinfo -v "$zip" | grep -c 'length of extra field: *[1-9]')
  expect_eq "files with extra fields" "$extras" 0
  verdict "$name: zipped reproducibly (sorted, the commit's time, no extra fields)"

  for f in kvport.dll kvport.map kvprint.exe; do
    cmp -s "$dir/$name/$f" "$tree/bin/$f" ||
      problem "$f differs from $tree/bin/$f, built from the same sources in another folder"
  done
  verdict "$name: kvport.dll, its map and kvprint.exe are the bytes $tree built in another folder"

  # Every image the tree holds, the test programs too: no folder of this clone inside.
  for image in "$tree"/bin/*.exe "$tree"/bin/*.dll; do
    grep -qF "$ROOT" "$image" && problem "$image holds the path $ROOT"
  done
  verdict "$name: no image of $tree holds the clone's folder"

  images=("$dir/$name/kvport.dll" "$dir/$name/kvprint.exe")
  [ -f "$dir/$name/kvcheck.exe" ] && images+=("$dir/$name/kvcheck.exe")
  /usr/bin/python3 tests/release/check_image.py --version "$VERSION" "${images[@]}" \
    >"$WORK/check" 2>&1 || problem "$(grep -v '^ok' "$WORK/check" | tr '\n' ' ')"
  verdict "$name: the packaged images are hardened and carry version $VERSION"

  html=$dir/$name/deployment.html
  cmp -s "$dir/$name/deployment.md" docs/deployment.md || problem "deployment.md is not the guide"
  grep -qF '<title>Deploying kvport' "$html" || problem "deployment.html has no title"
  for anchor in $(grep -o 'href="#[^"]*"' "$html" | sed 's/^href="#//; s/"$//' | sort -u); do
    grep -qF "id=\"$anchor\"" "$html" || problem "link #$anchor leads nowhere in deployment.html"
  done
  verdict "$name: the guide as Markdown and as HTML whose links all lead somewhere"
done

if [ ${#zips[@]} -gt 0 ] && [ -f dist/SHA256SUMS ]; then
  expect_eq "zips in dist/SHA256SUMS" "$(cut -d' ' -f3 dist/SHA256SUMS | tr '\n' ' ')" \
    "$(printf '%s ' "${zips[@]}")"
  (cd dist && sha256sum --quiet -c SHA256SUMS) >"$WORK/sums" 2>&1 ||
    problem "dist/SHA256SUMS does not verify: $(tr '\n' ' ' <"$WORK/sums")"
else
  problem "no dist/SHA256SUMS"
fi
verdict "dist/SHA256SUMS covers the zips and verifies"

for section in Files Upgrading; do
  sed -n "/^## $section\$/,/^## /p" docs/deployment.md | grep -qF "kvport-$VERSION-win32.zip" ||
    problem "the guide's $section section does not name kvport-$VERSION-win32.zip"
done
expect_eq "the changelog's latest release" "$(grep -m1 '^## ' CHANGELOG.md)" "## $VERSION"
verdict "the guide's Files and Upgrading sections and the changelog name version $VERSION"

echo "package_test.sh: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
