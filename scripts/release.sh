#!/bin/bash
# Builds the release packages from a clean tree: dist/kvport-VERSION-win32.zip and
# dist/kvport-VERSION-win32.msi, and dist/kvport-VERSION-win64.zip and .msi where the win64
# preset exists. Each zip holds the DLL and its linker map, kvprint.exe (and kvcheck.exe where
# that target exists), the registry files, the test pages, the deployment guide and the tools'
# READMEs (as kvprint.md and kvcheck.md, without their sections on building; Markdown and HTML),
# CHANGELOG.md, SIGNATURE.txt (whether the release is signed, and by which certificate) and
# SHA256SUMS over every file; each Windows Installer package (packaging/build-msi.sh) installs
# the same files but the map and the sums;
# dist/SHA256SUMS covers the zips and the packages. Prints the version and the sums.
#
# The same commit gives the same zips and packages from any clone at any time: the images carry
# no time stamps or paths (cmake/windows_image.cmake), the zips hold the files in sorted order,
# with the commit's time as every file's time and no extra fields, and the packages' codes and
# times come from their inputs and the commit.
#
# With KVPORT_SIGN_CERT and KVPORT_SIGN_KEY (PEM files: the code-signing certificate, with any
# intermediate certificates after it, and its unencrypted private key), the DLL, kvprint.exe and
# kvcheck.exe are signed before they are packaged, and both packages after, with Authenticode
# SHA-256 (osslsigncode), time-stamped by KVPORT_SIGN_TIMESTAMP_URL when it is given (an RFC 3161
# server; packaging/sign.sh). A signature holds its signing time, so a signed release differs
# from one signed at another time; without them nothing is signed. SIGNATURE.txt, and a line at
# the top of the packaged changelog's latest entry, say which: unsigned, or the certificate's
# subject, issuer and SHA-256 fingerprint and the time stamp's server.
# KVPORT_DIST and KVPORT_STAGE put the packages and the build elsewhere than dist/ and
# build/release/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
STAGE=$(realpath -m "${KVPORT_STAGE:-$ROOT/build/release}")
DIST=$(realpath -m "${KVPORT_DIST:-$ROOT/dist}")
jobs=${JOBS:-$(nproc)}

signing=
if [ -n "${KVPORT_SIGN_CERT:-}${KVPORT_SIGN_KEY:-}" ]; then
  for file in "${KVPORT_SIGN_CERT:-}" "${KVPORT_SIGN_KEY:-}"; do
    if [ ! -f "$file" ]; then
      echo "release.sh: sign with both KVPORT_SIGN_CERT and KVPORT_SIGN_KEY, PEM files;" \
        "'$file' is none" >&2
      exit 2
    fi
  done
  signing=yes
fi
if [ -n "${KVPORT_SIGN_TIMESTAMP_URL:-}" ] && [ -z "$signing" ]; then
  echo "release.sh: KVPORT_SIGN_TIMESTAMP_URL time-stamps signatures: give KVPORT_SIGN_CERT and" \
    "KVPORT_SIGN_KEY too" >&2
  exit 2
fi
export KVPORT_SIGN_TIMESTAMP_URL=${KVPORT_SIGN_TIMESTAMP_URL:-}
# What the release says of its signatures: the certificate as Windows shows it (the first one
# of KVPORT_SIGN_CERT is the signer's), or that there are none.
if [ -n "$signing" ]; then
  cert_field() {
    openssl x509 -in "$KVPORT_SIGN_CERT" -noout "$@" | sed 's/^[^=]*= *//'
  }
  SIGNER_SUBJECT=$(openssl x509 -in "$KVPORT_SIGN_CERT" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
  SIGNER_ISSUER=$(openssl x509 -in "$KVPORT_SIGN_CERT" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')
  SIGNER_SHA256=$(cert_field -fingerprint -sha256)
  SIGNER_SHA1=$(cert_field -fingerprint -sha1 | tr -d :)
  SIGNER_UNTIL=$(cert_field -enddate)
fi
# signature_note VERSION PRESET: SIGNATURE.txt's text.
signature_note() {
  if [ -z "$signing" ]; then
    printf '%s\r\n' "kvport $1 ($2): this release is unsigned." "" \
      "kvport.dll, kvprint.exe, kvcheck.exe and kvport-$1-$2.msi carry no Authenticode" \
      "signature: Get-AuthenticodeSignature shows NotSigned and Explorer no Digital Signatures" \
      "tab. That is how this release was made, not a signature removed. Check the files" \
      "against SHA256SUMS beside this file, and the packages against the SHA256SUMS published" \
      "beside them."
    return
  fi
  local stamp="none: Windows counts the signatures valid only until the certificate expires ($SIGNER_UNTIL)"
  if [ -n "$KVPORT_SIGN_TIMESTAMP_URL" ]; then
    stamp="by $KVPORT_SIGN_TIMESTAMP_URL (RFC 3161): the signatures stay valid after the certificate expires"
  fi
  printf '%s\r\n' "kvport $1 ($2): this release is signed." "" \
    "kvport.dll, kvprint.exe, kvcheck.exe and kvport-$1-$2.msi carry an Authenticode" \
    "signature (SHA-256) by this certificate:" "" \
    "  Subject:             $SIGNER_SUBJECT" \
    "  Issuer:              $SIGNER_ISSUER" \
    "  SHA-256 fingerprint: $SIGNER_SHA256" \
    "  SHA-1 thumbprint:    $SIGNER_SHA1 (what Windows shows as Thumbprint)" \
    "  Valid until:         $SIGNER_UNTIL" \
    "  Time stamp:          $stamp" "" \
    "A file of this release that is not signed, or signed by another certificate, is not as" \
    "it was released."
}
# signature_line: the same in a line for the changelog.
signature_line() {
  if [ -z "$signing" ]; then
    echo "- This release is unsigned: no Authenticode signature on any file (see SIGNATURE.txt)."
  else
    echo "- This release is signed (Authenticode SHA-256) by $SIGNER_SUBJECT, certificate SHA-256" \
      "fingerprint $SIGNER_SHA256, time stamp ${KVPORT_SIGN_TIMESTAMP_URL:-none} (see SIGNATURE.txt)."
  fi
}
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

# sign FILE...: each file signed in place.
sign() {
  local file
  for file in "$@"; do
    bash "$STAGE/src/packaging/sign.sh" "$KVPORT_SIGN_CERT" "$KVPORT_SIGN_KEY" "$file" \
      >>"$STAGE/sign.log" 2>&1 || { tail -n 20 "$STAGE/sign.log" >&2; return 1; }
  done
}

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
  if [ -n "$signing" ]; then sign "$dir"/*.exe "$dir/kvport.dll"; fi
  cp "$STAGE/src/docs/kvport-install.reg" "$STAGE/src/docs/kvport-uninstall.reg" \
    "$STAGE/src/docs/deployment.md" "$STAGE/src/samples/test-page.txt" "$dir/"
  cp "$STAGE/src/samples/sample-page.ps" "$dir/test-page.ps"
  # The changelog, its latest entry opening with what the release says of its signatures.
  awk -v line="$(signature_line)" '{ print } /^## / && !done { getline; print; print line; done = 1 }' \
    "$STAGE/src/CHANGELOG.md" >"$dir/CHANGELOG.md"
  signature_note "$VERSION" "$preset" >"$dir/SIGNATURE.txt"
  # The tools' READMEs beside the guide, without what is about the sources.
  local tool
  for tool in kvprint kvcheck; do
    bash "$STAGE/src/packaging/package-readme.sh" "$STAGE/src/tools/$tool/README.md" >"$dir/$tool.md"
  done
  for file in deployment kvprint kvcheck; do
    /usr/bin/python3 "$STAGE/src/scripts/render-guide.py" "$dir/$file.md" "$dir/$file.html"
  done
  (cd "$dir" && export LC_ALL=C && sha256sum -- * >SHA256SUMS)

  chmod 0644 "$dir"/*
  TZ=UTC touch -d "@$epoch" "$dir"/*
  rm -f "$DIST/$name.zip"
  # -X: no extra fields (owner, Unix times); -D: no folder entries; names in sorted order.
  (cd "$STAGE/package" && export LC_ALL=C && printf '%s\n' "$name"/* |
    TZ=UTC zip -q -X -D "$DIST/$name.zip" -@)
  PACKAGES+=("$name.zip")
  echo "== $name.zip"
  sed 's/^/   /' "$dir/SHA256SUMS"

  if [[ " ${targets[*]} " == *" kvcheck "* ]]; then
    bash "$STAGE/src/packaging/build-msi.sh" "$dir" "$VERSION" "$preset" "$epoch" "$DIST/$name.msi"
    if [ -n "$signing" ]; then sign "$DIST/$name.msi"; fi
    PACKAGES+=("$name.msi")
    echo "== $name.msi"
  fi
}

PACKAGES=()
for preset in "${presets[@]}"; do
  package "$preset"
done
(cd "$DIST" && sha256sum -- "${PACKAGES[@]}" >SHA256SUMS)
echo "== kvport $VERSION: ${DIST#"$ROOT"/}/SHA256SUMS${signing:+ (signed)}"
sed 's/^/   /' "$DIST/SHA256SUMS"
