#!/bin/bash
# Signs one file in place with Authenticode SHA-256 (osslsigncode): a PE image or a Windows
# Installer package. No time stamp: the build has no network, and a time-stamp server is one.
#   sign.sh CERT.pem KEY.pem FILE
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: sign.sh CERT.pem KEY.pem FILE" >&2
  exit 2
fi
cert=$1 key=$2 file=$3
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n kvport -in "$file" -out "$file.signed"
mv "$file.signed" "$file"
