#!/bin/bash
# A signed release: a throw-away CA and a code-signing certificate it issued (openssl), given to
# scripts/release.sh as KVPORT_SIGN_CERT and KVPORT_SIGN_KEY, build elsewhere than dist/. Every
# image in each zip and in each Windows Installer package, and both packages, must verify with
# osslsigncode against that CA, signed with SHA-256 and the code-signing certificate; they must
# fail against another CA and once a byte of them has changed; the signed images must still
# pass the image checks (hardening, imports, checksum, version). SIGNATURE.txt and the packaged
# changelog must name the signer and its SHA-256 fingerprint. The release is asked for a time
# stamp (KVPORT_SIGN_TIMESTAMP_URL): every signing passes that server to osslsigncode (seen
# through a stand-in that logs its command line and signs without it, there being no network),
# and the real osslsigncode, against a closed port on loopback inside a private network
# namespace, fails the signing and leaves the file as it was. The unsigned release in dist/
# must hold no signature.
#
# Usage: sign_test.sh, after scripts/release.sh (about as long as one release.sh; the closed
# port, 127.0.95.1:9, only inside its own namespace, which needs root: skipped otherwise).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
VERSION=$(sed -n 's/^project(kvport VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

# ca NAME: a self-signed CA in $WORK/NAME.pem with its key in $WORK/NAME.key.
ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kvport test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$WORK/$1.key" -out "$WORK/$1.pem" 2>>"$WORK/openssl.log"
}
ca ca && ca other-ca || die "openssl cannot make the test CAs: $(tail -n 5 "$WORK/openssl.log")"
openssl req -newkey rsa:2048 -nodes -subj "/CN=kvport test signer" -keyout "$WORK/signer.key" \
  -out "$WORK/signer.csr" 2>>"$WORK/openssl.log" &&
  printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >"$WORK/signer.ext" &&
  openssl x509 -req -in "$WORK/signer.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
    -CAcreateserial -days 2 -extfile "$WORK/signer.ext" -out "$WORK/signer.pem" \
    2>>"$WORK/openssl.log" || die "openssl cannot make the signer: $(tail -n 5 "$WORK/openssl.log")"

# osslsigncode as the release calls it, but for the time stamp: its command line is logged, and
# the real one signs without -ts URL (no time-stamp server can be reached here).
TSA_URL=http://127.0.95.1:9/tsa
REAL_OSSLSIGNCODE=$(command -v osslsigncode) || die "no osslsigncode"
mkdir -p "$WORK/stand-in"
{
  echo '#!/bin/bash'
  echo "printf '%s\\n' \"\$*\" >>'$WORK/osslsigncode.calls'"
  echo 'args=()'
  echo 'while [ $# -gt 0 ]; do'
  echo '  if [ "$1" = -ts ]; then shift 2; continue; fi'
  echo '  args+=("$1"); shift'
  echo 'done'
  echo "exec '$REAL_OSSLSIGNCODE' \"\${args[@]}\""
} >"$WORK/stand-in/osslsigncode"
chmod +x "$WORK/stand-in/osslsigncode"

PATH=$WORK/stand-in:$PATH KVPORT_SIGN_TIMESTAMP_URL=$TSA_URL \
  KVPORT_SIGN_CERT=$WORK/signer.pem KVPORT_SIGN_KEY=$WORK/signer.key KVPORT_DIST=$WORK/dist \
  KVPORT_STAGE=$WORK/stage bash scripts/release.sh >"$WORK/release.log" 2>&1 ||
  die "the signed release failed: $(tail -n 20 "$WORK/release.log")"
grep -q '(signed)' "$WORK/release.log" || problem "release.sh does not say the release is signed"
(cd "$WORK/dist" && sha256sum --quiet -c SHA256SUMS) >"$WORK/sums" 2>&1 ||
  problem "the signed release's SHA256SUMS does not verify: $(tr '\n' ' ' <"$WORK/sums")"
verdict "release.sh signs with KVPORT_SIGN_CERT and KVPORT_SIGN_KEY"

# Three images per zip and each package: eight signings, each asked for the time stamp.
expect_eq "signings" "$(grep -c '^sign ' "$WORK/osslsigncode.calls" 2>/dev/null)" 8
expect_eq "signings without '-ts $TSA_URL'" \
  "$(grep '^sign ' "$WORK/osslsigncode.calls" | grep -vcF -- "-ts $TSA_URL ")" 0
verdict "KVPORT_SIGN_TIMESTAMP_URL: every signature of the release is asked for a time stamp there"

FINGERPRINT=$(openssl x509 -in "$WORK/signer.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
for preset in win32 win64; do
  note=$(unzip -p "$WORK/dist/kvport-$VERSION-$preset.zip" "kvport-$VERSION-$preset/SIGNATURE.txt" | tr -d '\r')
  grep -qxF "kvport $VERSION ($preset): this release is signed." <<<"$note" ||
    problem "$preset's SIGNATURE.txt does not say it is signed: $(head -n1 <<<"$note")"
  grep -qxF "  SHA-256 fingerprint: $FINGERPRINT" <<<"$note" ||
    problem "$preset's SIGNATURE.txt does not name the fingerprint $FINGERPRINT"
  grep -qF "CN=kvport test signer" <<<"$note" || problem "$preset's SIGNATURE.txt names no signer"
  grep -qF "Time stamp:          by $TSA_URL" <<<"$note" ||
    problem "$preset's SIGNATURE.txt does not name the time-stamp server"
  entry=$(unzip -p "$WORK/dist/kvport-$VERSION-$preset.zip" "kvport-$VERSION-$preset/CHANGELOG.md" |
    sed -n '/^## /{n;n;p;q}')
  [[ $entry == "- This release is signed (Authenticode SHA-256) by CN=kvport test signer, certificate SHA-256 fingerprint $FINGERPRINT, time stamp $TSA_URL"* ]] ||
    problem "$preset's changelog opens its entry with '$entry'"
done
verdict "SIGNATURE.txt and the changelog's latest entry name the signer, its SHA-256 fingerprint and the time-stamp server"

# The real osslsigncode and a time-stamp server that is not there: the signing fails, names the
# server, and the file stays as it was.
if unshare -n true 2>/dev/null; then
  mkdir -p "$WORK/closed"
  unzip -q -o -j "dist/kvport-$VERSION-win32.zip" "kvport-$VERSION-win32/kvport.dll" -d "$WORK/closed"
  cp "$WORK/closed/kvport.dll" "$WORK/closed/unsigned.dll"
  KVPORT_SIGN_TIMESTAMP_URL=$TSA_URL timeout 120 unshare -n bash -c 'ip link set lo up
    exec bash packaging/sign.sh "$1" "$2" "$3"' _ "$WORK/signer.pem" "$WORK/signer.key" \
    "$WORK/closed/kvport.dll" >"$WORK/closed.log" 2>&1
  rc=$?
  [ "$rc" -ne 0 ] || problem "sign.sh succeeded with a time-stamp server that is not there"
  [ "$rc" -ne 124 ] || problem "sign.sh did not end within 120 s"
  grep -qF "not signed: with a time stamp from $TSA_URL" "$WORK/closed.log" ||
    problem "sign.sh's message does not name the server: $(tail -n 3 "$WORK/closed.log" | tr '\n' ' ')"
  expect_same_file "the DLL after the failed signing" "$WORK/closed/kvport.dll" "$WORK/closed/unsigned.dll"
  [ -e "$WORK/closed/kvport.dll.signed" ] && problem "sign.sh left kvport.dll.signed"
  verdict "a time-stamp server on a closed port: the signing fails, names the server, and leaves the file"
else
  echo "skip a time-stamp server on a closed port: no private network namespace (unshare -n needs root)"
fi

KVPORT_SIGN_TIMESTAMP_URL=$TSA_URL KVPORT_DIST=$WORK/nocert KVPORT_STAGE=$WORK/nocert-stage \
  bash scripts/release.sh >"$WORK/nocert.log" 2>&1
expect_eq "release.sh's exit status with a time-stamp server but no certificate" "$?" 2
grep -qF "KVPORT_SIGN_TIMESTAMP_URL time-stamps signatures" "$WORK/nocert.log" ||
  problem "release.sh does not say why: $(tail -n 2 "$WORK/nocert.log")"
[ -e "$WORK/nocert" ] && problem "release.sh made $WORK/nocert all the same"
verdict "a time-stamp server without a certificate is refused before anything is built"

# verify FILE: osslsigncode's verdict on FILE against the test CA, in $WORK/verify.
verify() { osslsigncode verify -CAfile "$WORK/${2:-ca}.pem" -in "$1" >"$WORK/verify" 2>&1; }
# expect_signed FILE: verifies against the CA, by the signer, with SHA-256.
expect_signed() {
  if ! verify "$1"; then
    problem "$(basename "$1") does not verify: $(grep -iE 'fail|error|no signature' "$WORK/verify" | head -n 3 | tr '\n' ' ')"
    return
  fi
  grep -q 'Signature verification: ok' "$WORK/verify" ||
    problem "$(basename "$1"): no 'Signature verification: ok'"
  grep -qi 'digest algorithm: SHA256' "$WORK/verify" ||
    problem "$(basename "$1") is not signed with SHA-256"
  grep -q 'CN=kvport test signer' "$WORK/verify" || problem "$(basename "$1") names no signer"
}

for preset in win32 win64; do
  name=kvport-$VERSION-$preset
  dir=$WORK/$preset
  mkdir -p "$dir/msi"
  unzip -q "$WORK/dist/$name.zip" -d "$dir"
  (cd "$dir/msi" && msiextract "$WORK/dist/$name.msi" >/dev/null) ||
    problem "msiextract cannot read $name.msi"
  images=()
  for f in kvport.dll kvprint.exe kvcheck.exe; do
    expect_signed "$dir/$name/$f"
    echo "     $name.zip: $f: $(grep -E 'Signature verification' "$WORK/verify")"
    images+=("$dir/$name/$f")
    # The package installs the signed images, the zip's bytes.
    installed=$(find "$dir/msi" -name "$f" -type f)
    cmp -s "$installed" "$dir/$name/$f" ||
      problem "$name.msi does not hold the signed $f of the zip"
  done
  expect_signed "$WORK/dist/$name.msi"
  echo "     $name.msi: $(grep -E 'Signature verification' "$WORK/verify")"
  verdict "$preset: the DLL, kvprint and kvcheck in the zip and in the package, and the package, verify against the CA"

  /usr/bin/python3 tests/release/check_image.py --version "$VERSION" "${images[@]}" \
    >"$WORK/check" 2>&1 || problem "$(grep -v '^ok' "$WORK/check" | tr '\n' ' ')"
  verdict "$preset: the signed images pass the image checks"

  for file in "$dir/$name/kvport.dll" "$WORK/dist/$name.msi"; do
    verify "$file" other-ca && problem "$(basename "$file") verifies against another CA"
    cp "$file" "$WORK/changed"
    # A byte in the middle: code in the image, the cabinet in the package.
    size=$(stat -c %s "$file")
    printf '\x5a' | dd of="$WORK/changed" bs=1 seek=$((size / 2)) conv=notrunc status=none
    cmp -s "$file" "$WORK/changed" && printf '\xa5' |
      dd of="$WORK/changed" bs=1 seek=$((size / 2)) conv=notrunc status=none
    verify "$WORK/changed" && problem "$(basename "$file") with one byte changed still verifies"
  done
  verdict "$preset: the signatures fail against another CA and on a changed byte"

  unsigned=$(mktemp -d -p "$WORK")
  unzip -q "dist/$name.zip" -d "$unsigned"
  for file in "$unsigned/$name/kvport.dll" "$unsigned/$name/kvprint.exe" \
    "$unsigned/$name/kvcheck.exe" "dist/$name.msi"; do
    osslsigncode extract-signature -in "$file" -out "$unsigned/sig" >/dev/null 2>&1 &&
      problem "the unsigned release's $(basename "$file") holds a signature"
    rm -f "$unsigned/sig"
  done
  verdict "$preset: the release without a certificate holds no signature"
done

echo "sign_test.sh: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
