#!/bin/bash
# Signs one file in place with Authenticode SHA-256 (osslsigncode): a PE image or a Windows
# Installer package.
#   sign.sh CERT.pem KEY.pem FILE
# With KVPORT_SIGN_TIMESTAMP_URL in the environment (an RFC 3161 time-stamp server, http:// or
# https://), the signature is time-stamped there, so that Windows counts it valid after the
# certificate expires; a server that does not answer fails the signing and leaves FILE as it
# was. Without it there is no time stamp, and no network is used.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: sign.sh CERT.pem KEY.pem FILE" >&2
  exit 2
fi
cert=$1 key=$2 file=$3
stamp=()
if [ -n "${KVPORT_SIGN_TIMESTAMP_URL:-}" ]; then
  stamp=(-ts "$KVPORT_SIGN_TIMESTAMP_URL")
fi
rm -f "$file.signed"
if ! osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n kvport "${stamp[@]}" \
  -in "$file" -out "$file.signed"; then
  rm -f "$file.signed"
  if [ ${#stamp[@]} -gt 0 ]; then
    echo "sign.sh: $file not signed: with a time stamp from $KVPORT_SIGN_TIMESTAMP_URL" >&2
  else
    echo "sign.sh: $file not signed" >&2
  fi
  exit 1
fi
mv "$file.signed" "$file"
