#!/bin/bash
# The packages scripts/release.sh made, against the trees the test command built: what each zip
# holds, that its sums verify, that it was zipped reproducibly, that the images in it are the
# same bytes as the ones built in the other folder (build/PRESET, at another time), hardened and
# versioned, that its texts name only what it holds, and that the guide and the changelog name
# the package's version; what each Windows Installer package holds and installs where, under
# which names, codes and times, and that it is built again to the same bytes.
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
codes=()
for preset in "${presets[@]}"; do
  tree=build/$preset
  name=kvport-$VERSION-$preset
  zip=dist/$name.zip
  zips+=("$name.zip" "$name.msi")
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
  files+=" kvcheck.html kvcheck.md kvport-install.reg kvport-uninstall.reg kvport.dll kvport.map"
  files+=" kvprint.exe kvprint.html kvprint.md"
  listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
  expect_eq "what $zip holds" "$listed" "$(for f in $files; do printf '%s ' "$name/$f"; done)"
  verdict "$name: the DLL, its map, the programs, the registry files, the guides, the changelog, the sums"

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

  # The tools' READMEs as they stand, but for their links to the guide, which lie beside them.
  for tool in kvprint kvcheck; do
    sed 's#(\.\./\.\./docs/deployment\.md#(deployment.md#g' "tools/$tool/README.md" |
      cmp -s - "$dir/$name/$tool.md" || problem "$tool.md is not tools/$tool/README.md"
  done
  texts=()
  for f in deployment kvprint kvcheck; do texts+=("$dir/$name/$f.md" "$dir/$name/$f.html"); done
  texts+=("$dir/$name/kvport-install.reg" "$dir/$name/kvport-uninstall.reg")
  /usr/bin/python3 tests/release/names_in_package.py . "$dir/$name" "${texts[@]}" >"$WORK/names" ||
    problem "$(tr '\n' ' ' <"$WORK/names")"
  verdict "$name: the guides and the registry files name only files the package holds, link only within it"

  msi=dist/$name.msi
  if [ ! -f "$msi" ]; then
    problem "no $msi"
    verdict "$name.msi: the Windows Installer package"
    continue
  fi
  if [ "$preset" = win64 ]; then
    bits=64-bit system=System64Folder programs=ProgramFiles64Folder template="x64;1033" attributes=256
  else
    bits=32-bit system=SystemFolder programs=ProgramFilesFolder template="Intel;1033" attributes=0
  fi
  mkdir -p "$dir/msi"
  (cd "$dir/msi" && msiextract "$ROOT/$msi" >/dev/null) || problem "msiextract cannot read $msi"
  # By name (msiextract names the folders its own way; the tables below say where they go).
  installed=$(cd "$dir/msi" && find . -type f -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
  expected=$(for f in $files; do
    case $f in kvport.map | SHA256SUMS) ;; *) echo "$f" ;; esac
  done | LC_ALL=C sort | tr '\n' ' ')
  expect_eq "what $msi installs" "$installed" "$expected"
  for f in $expected; do
    cmp -s "$(find "$dir/msi" -type f -name "$f" | head -n1)" "$dir/$name/$f" ||
      problem "$msi's $f is not the zip's"
  done
  verdict "$name.msi: the zip's files but the map and the sums, the DLL into the system directory"

  property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F '\t' -v p="$1" '$1 == p { print $2 }'; }
  expect_eq "ProductName" "$(property ProductName)" "kvport ($bits)"
  expect_eq "ProductVersion" "$(property ProductVersion)" "$VERSION"
  expect_eq "Manufacturer" "$(property Manufacturer)" "kvport project"
  expect_eq "ALLUSERS" "$(property ALLUSERS)" 1
  codes+=("$(property UpgradeCode) $(property ProductCode)")
  expect_eq "the components' directories and attributes" \
    "$(msiinfo export "$msi" Component | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $3, $4 }' | sort -u | tr '\n' ' ')" \
    "INSTALLDIR $attributes $system $attributes TARGETDIR $((attributes + 4)) "
  expect_eq "the program folder" \
    "$(msiinfo export "$msi" Directory | tr -d '\r' | awk -F '\t' '$1 == "INSTALLDIR" { print $2, $3 }')" \
    "$programs kvport"
  expect_eq "the spooler's control" \
    "$(msiinfo export "$msi" ServiceControl | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $2, $3, $5, $6 }')" \
    "Spooler 51 1 Module"
  expect_eq "the images' versions" \
    "$(msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' '$1 ~ /\.(dll|exe)$/ { print $1, $5 }' | sort | tr '\n' ' ')" \
    "kvcheck.exe $VERSION.0 kvport.dll $VERSION.0 kvprint.exe $VERSION.0 "
  # Its only registry rows: the event-log source, the same in both packages, in a component of
  # the same code in both (a registry value its key path: attributes + 4).
  expect_eq "the registry rows" \
    "$(msiinfo export "$msi" Registry | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $2, $3, $4, $5, $6 }' | sort | tr '\n' '|')" \
    "2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ -  EventSource|2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ EventMessageFile [SystemFolder]kvport.dll;[System64Folder]kvport.dll EventSource|2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ TypesSupported #7 EventSource|"
  expect_eq "the event source's component code" \
    "$(msiinfo export "$msi" Component | tr -d '\r' | awk -F '\t' '$1 == "EventSource" { print $2 }')" \
    "{4B0E7C21-93A5-4D6F-B812-6E3F0A9C5D17}"
  summary=$(msiinfo suminfo "$msi")
  grep -qxF "Template: $template" <<<"$summary" || problem "the package's platform is not $template"
  expect_eq "the package's time" "$(sed -n 's/^Created: //p' <<<"$summary")" \
    "$(LC_ALL=C TZ=UTC date -d "@$EPOCH" '+%a %b %e %H:%M:%S %Y')"
  verdict "$name.msi: name, version, publisher, per machine, $bits folders, the spooler stopped and started, the event-log source"

  # Built again from the zip's files, in another folder at another time: the same bytes.
  bash packaging/build-msi.sh "$dir/$name" "$VERSION" "$preset" "$EPOCH" "$WORK/again.msi" \
    >"$WORK/again.log" 2>&1 || problem "build-msi.sh failed: $(tail -n 3 "$WORK/again.log")"
  cmp -s "$WORK/again.msi" "$msi" || problem "$msi built again from the same files differs"
  verdict "$name.msi: built again from the same files, the same bytes"
done

# One upgrade code per bitness, fixed in the source, and a product code per bitness and version.
if [ ${#codes[@]} -eq 2 ]; then
  read -r up32 product32 <<<"${codes[0]}"
  read -r up64 product64 <<<"${codes[1]}"
  [ "$up32" != "$up64" ] && [ "$product32" != "$product64" ] ||
    problem "the packages share a code: ${codes[*]}"
  for code in "$up32" "$up64"; do
    grep -qiF "${code//[\{\}]/}" packaging/kvport.wxs || problem "upgrade code $code is not the source's"
  done
fi
verdict "the two packages: each bitness its own fixed upgrade code and its own product code"

if [ ${#zips[@]} -gt 0 ] && [ -f dist/SHA256SUMS ]; then
  expect_eq "packages in dist/SHA256SUMS" "$(cut -d' ' -f3 dist/SHA256SUMS | tr '\n' ' ')" \
    "$(printf '%s ' "${zips[@]}")"
  (cd dist && sha256sum --quiet -c SHA256SUMS) >"$WORK/sums" 2>&1 ||
    problem "dist/SHA256SUMS does not verify: $(tr '\n' ' ' <"$WORK/sums")"
else
  problem "no dist/SHA256SUMS"
fi
verdict "dist/SHA256SUMS covers the zips and the Windows Installer packages and verifies"

for section in Files Upgrading; do
  sed -n "/^## $section\$/,/^## /p" docs/deployment.md | grep -qF "kvport-$VERSION-win32.zip" ||
    problem "the guide's $section section does not name kvport-$VERSION-win32.zip"
done
expect_eq "the changelog's latest release" "$(grep -m1 '^## ' CHANGELOG.md)" "## $VERSION"
verdict "the guide's Files and Upgrading sections and the changelog name version $VERSION"

echo "package_test.sh: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
