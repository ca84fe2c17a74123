#!/bin/bash
# The packages scripts/release.sh made, against the trees the test command built: what each zip
# holds, that its sums verify, that it was zipped reproducibly, that the images in it are the
# same bytes as the ones built in the other folder (build/PRESET, at another time), hardened and
# versioned, that its texts name only what it holds and no path of the sources, that it says it
# is unsigned, and that the guide and the changelog name the package's version; what each
# Windows Installer package holds and installs where, under which names, codes, times, size,
# launch conditions and Programs and Features entry, that the guide names its codes, and that it
# is built again to the same bytes.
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
  files="CHANGELOG.md SHA256SUMS SIGNATURE.txt deployment.html deployment.md"
  if [ -f "$tree/bin/kvcheck.exe" ]; then files+=" kvcheck.exe"; fi
  files+=" kvcheck.html kvcheck.md kvport-install.reg kvport-uninstall.reg kvport.dll kvport.map"
  files+=" kvprint.exe kvprint.html kvprint.md test-page.ps test-page.txt"
  listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
  expect_eq "what $zip holds" "$listed" "$(for f in $files; do printf '%s ' "$name/$f"; done)"
  verdict "$name: the DLL, its map, the programs, the registry files, the test pages, the guides, the changelog, the signature note, the sums"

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

  # Every image the tree holds, the test programs too: no folder of this clone inside; and the
  # shipped ones no path of a source file either.
  for image in "$tree"/bin/*.exe "$tree"/bin/*.dll; do
    grep -qF "$ROOT" "$image" && problem "$image holds the path $ROOT"
  done
  tops=$(git ls-files | sed -n 's#^\([^/]*\)/.*#\1#p' | sort -u | paste -sd'|')
  for f in kvport.dll kvprint.exe kvcheck.exe; do
    [ -f "$dir/$name/$f" ] || continue
    held=$(strings -a "$dir/$name/$f" | grep -oE "(^|[^A-Za-z0-9_])($tops)/[A-Za-z0-9_./-]+" | head -n 3)
    [ -z "$held" ] || problem "$f names the sources' $(tr '\n' ' ' <<<"$held")"
  done
  verdict "$name: no image of $tree holds the clone's folder, no shipped one a path of the sources"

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

  # The tools' READMEs without their sections on the sources, their links to the guide made
  # links within the package; the test pages the demo's.
  for tool in kvprint kvcheck; do
    bash packaging/package-readme.sh "tools/$tool/README.md" |
      cmp -s - "$dir/$name/$tool.md" || problem "$tool.md is not tools/$tool/README.md as shipped"
    grep -qE '^## (How it is built|Tests)$' "$dir/$name/$tool.md" &&
      problem "$tool.md keeps a section on the sources"
  done
  expect_same_file "test-page.ps" "$dir/$name/test-page.ps" samples/sample-page.ps
  expect_same_file "test-page.txt" "$dir/$name/test-page.txt" samples/test-page.txt
  cmp -s docs/kvport-install.reg "$dir/$name/kvport-install.reg" &&
    cmp -s docs/kvport-uninstall.reg "$dir/$name/kvport-uninstall.reg" ||
    problem "the registry files are not docs/'s"
  texts=()
  for f in deployment kvprint kvcheck; do texts+=("$dir/$name/$f.md" "$dir/$name/$f.html"); done
  texts+=("$dir/$name/kvport-install.reg" "$dir/$name/kvport-uninstall.reg" "$dir/$name/SIGNATURE.txt")
  /usr/bin/python3 tests/release/names_in_package.py . "$dir/$name" "${texts[@]}" >"$WORK/names" ||
    problem "$(tr '\n' ' ' <"$WORK/names")"
  verdict "$name: the guides, the registry files and the signature note name only files the package holds, no path of the sources, and link only within it"

  # An unsigned release says so, beside the sums and in the changelog's latest entry.
  grep -qF "kvport $VERSION ($preset): this release is unsigned." "$dir/$name/SIGNATURE.txt" ||
    problem "SIGNATURE.txt does not say the release is unsigned: $(head -n1 "$dir/$name/SIGNATURE.txt")"
  expect_eq "the packaged changelog's first lines" \
    "$(sed -n '/^## /{n;n;p;q}' "$dir/$name/CHANGELOG.md")" \
    "- This release is unsigned: no Authenticode signature on any file (see SIGNATURE.txt)."
  expect_eq "the packaged changelog but its signature line" \
    "$(grep -vxF -- "- This release is unsigned: no Authenticode signature on any file (see SIGNATURE.txt)." "$dir/$name/CHANGELOG.md")" \
    "$(cat CHANGELOG.md)"
  verdict "$name: SIGNATURE.txt and the changelog's latest entry say the release is unsigned"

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
  size=$(for f in $expected; do stat -c %s "$dir/$name/$f"; done | awk '{ s += $1 } END { print int((s + 1023) / 1024) }')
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
  expect_eq "ARPSIZE (KiB of the installed files)" "$(property ARPSIZE)" "$size"
  expect_eq "the launch condition of a per-user install" \
    "$(msiinfo export "$msi" LaunchCondition | tr -d '\r' | awk -F '\t' '$2 ~ /for the whole machine only/ { print $1 }')" \
    "Installed OR ALLUSERS = 1"
  expect_eq "the entry's folder and help link" \
    "$(msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F '\t' '$3 ~ /^ARP/ { print $3 "=" $4 }' | sort | tr '\n' ' ')" \
    "ARPHELPLINK=[INSTALLDIR]deployment.html ARPINSTALLLOCATION=[INSTALLDIR] "
  codes+=("$(property UpgradeCode) $(property ProductCode)")
  # A registry key path adds 4 (msidbComponentAttributesRegistryKeyPath) to its component's.
  expect_eq "the components' directories and attributes" \
    "$(msiinfo export "$msi" Component | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $3, $4 }' | sort -u | tr '\n' ' ')" \
    "INSTALLDIR $attributes INSTALLDIR $((attributes + 4)) $system $attributes TARGETDIR $((attributes + 4)) "
  expect_eq "the program folder" \
    "$(msiinfo export "$msi" Directory | tr -d '\r' | awk -F '\t' '$1 == "INSTALLDIR" { print $2, $3 }')" \
    "$programs kvport"
  expect_eq "the spooler's control" \
    "$(msiinfo export "$msi" ServiceControl | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $2, $3, $5, $6 }')" \
    "Spooler 51 1 Module"
  expect_eq "the images' versions" \
    "$(msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' '$1 ~ /\.(dll|exe)$/ { print $1, $5 }' | sort | tr '\n' ' ')" \
    "kvcheck.exe $VERSION.0 kvport.dll $VERSION.0 kvprint.exe $VERSION.0 "
  # Its registry rows: the event-log source, the same in both packages, in a component of the
  # same code in both (a registry value its key path: attributes + 4), and one value of its own,
  # the folder it installed into; nothing of the monitor or its ports.
  expect_eq "the registry rows" \
    "$(msiinfo export "$msi" Registry | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $2, $3, $4, $5, $6 }' | LC_ALL=C sort | tr '\n' '|')" \
    "2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ -  EventSource|2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ EventMessageFile [SystemFolder]kvport.dll;[System64Folder]kvport.dll EventSource|2 SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\kvport\\ TypesSupported #7 EventSource|2 Software\\kvport InstallDir [INSTALLDIR] InstallFolder|"
  expect_eq "the event source's component code" \
    "$(msiinfo export "$msi" Component | tr -d '\r' | awk -F '\t' '$1 == "EventSource" { print $2 }')" \
    "{4B0E7C21-93A5-4D6F-B812-6E3F0A9C5D17}"
  expect_eq "the recorded folder's search" \
    "$(msiinfo export "$msi" RegLocator | tr -d '\r' | tail -n +4 | awk -F '\t' '{ print $2, $3, $4, $5 }')" \
    "2 Software\kvport InstallDir $((attributes == 256 ? 18 : 2))"
  summary=$(msiinfo suminfo "$msi")
  grep -qxF "Template: $template" <<<"$summary" || problem "the package's platform is not $template"
  expect_eq "the package's time" "$(sed -n 's/^Created: //p' <<<"$summary")" \
    "$(LC_ALL=C TZ=UTC date -d "@$EPOCH" '+%a %b %e %H:%M:%S %Y')"
  verdict "$name.msi: name, version, publisher, per machine only, size, folder and help link, $bits folders, the spooler stopped and started, the event-log source and its folder its only registry values"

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
  # The guide's table for detection rules: each package's upgrade and product code on its row.
  for pair in "win32 $up32 $product32" "win64 $up64 $product64"; do
    read -r preset up product <<<"$pair"
    grep -F "kvport-$VERSION-$preset.msi" docs/deployment.md | grep -F "$up" | grep -qF "$product" ||
      problem "the guide's row of kvport-$VERSION-$preset.msi does not name $up and $product"
  done
fi
verdict "the two packages: each bitness its own fixed upgrade code and its own product code, as the guide names them"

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
