#!/bin/bash
# Builds one Windows Installer package from a folder of release files, with wixl (msitools):
#   build-msi.sh FILES VERSION ARCH EPOCH OUT.msi
# FILES holds what packaging/kvport.wxs installs (the DLL, the tools, the guides, the changelog,
# the registry files, the test pages, the signature note); ARCH is win32 or win64; EPOCH (seconds since 1970) is the time every file
# and the package carry. The same inputs give the same bytes:
# - the product code comes from the version and the architecture, so a package built again for
#   the same version is the same product (an older version's is another, which MajorUpgrade
#   replaces);
# - the package code from the sums of the inputs, so any change of a file gives a new one;
# - the cabinet holds every file with EPOCH as its time, and packaging/msi-summary.py puts EPOCH
#   in place of the build's time in the summary information.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: build-msi.sh FILES VERSION ARCH EPOCH OUT.msi" >&2
  exit 2
fi
files=$1 version=$2 arch=$3 epoch=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
  win32) wixl_arch=x86 ;;
  win64) wixl_arch=x64 ;;
  *) echo "build-msi.sh: ARCH is win32 or win64, not $arch" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=(kvport.dll kvprint.exe kvcheck.exe deployment.md deployment.html kvprint.md kvprint.html
       kvcheck.md kvcheck.html CHANGELOG.md kvport-install.reg kvport-uninstall.reg test-page.ps
       test-page.txt SIGNATURE.txt)
for name in "${names[@]}"; do
  [ -f "$files/$name" ] || { echo "build-msi.sh: no $files/$name" >&2; exit 1; }
  cp "$files/$name" "$work/$name"
done
TZ=UTC touch -d "@$epoch" "$work"/*

# Name-based GUIDs (RFC 4122, version 5) under the project's own namespace.
guid() { /usr/bin/python3 -c 'import sys, uuid
print("{%s}" % str(uuid.uuid5(uuid.UUID("3f6c8d2e-8a51-4c0b-9d7e-1b2a3c4d5e6f"), sys.argv[1])).upper())' "$1"; }
product_code=$(guid "kvport product $version $arch")
inputs=$( (cd "$work" && LC_ALL=C sha256sum -- "${names[@]}"; sha256sum <"$here/kvport.wxs") |
  sha256sum | cut -d' ' -f1)
package_code=$(guid "kvport package $version $arch $inputs")

# What Programs and Features shows as the size: the installed files, in KiB rounded up.
size=$(cd "$work" && stat -c %s -- "${names[@]}" | awk '{ s += $1 } END { print int((s + 1023) / 1024) }')

# The sources' names in the .wxs are relative: wixl finds them in the folder it runs in.
(cd "$work" && wixl -a "$wixl_arch" -D Version="$version" -D Arch="$arch" \
  -D ProductCode="$product_code" -D Size="$size" -o package.msi "$here/kvport.wxs")
# wixl leaves the File table's Version empty, and Windows Installer never replaces a versioned
# file on disk (a kvport.dll copied by hand) with an unversioned one: each image gets the
# version of its version resource, and loses the hash row kept for unversioned files.
for image in kvport.dll kvprint.exe kvcheck.exe; do
  file_version=$(/usr/bin/python3 -c 'import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
f = pe.VS_FIXEDFILEINFO[0]
print("%d.%d.%d.%d" % (f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16,
                       f.FileVersionLS & 0xFFFF))' "$work/$image")
  msibuild "$work/package.msi" \
    -q "UPDATE \`File\` SET \`Version\` = '$file_version' WHERE \`File\` = '$image'" \
    -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$image'"
done
/usr/bin/python3 "$here/msi-summary.py" "$work/package.msi" "$package_code" "$epoch"
mv "$work/package.msi" "$out"
