#!/bin/bash
# Installs everything the builds and the tests need on Debian 12. Run as root; does nothing
# when every package is already present.
set -eu

packages=(
  cmake make g++ git ca-certificates            # native build
  g++-mingw-w64-i686 binutils-mingw-w64-i686    # Windows build (i686, PE32)
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # Windows build (x86-64, PE32+)
  googletest                                    # GoogleTest sources, built by every tree
  wine wine32:i386 wine64                       # runtime for the Windows test programs
  p910nd                                        # a third-party raw print server for tests
  iproute2 util-linux procps                    # private network namespaces for socket tests
  clang libclang-rt-14-dev                      # the libFuzzer build
  clang-format clang-tidy                       # formatting and naming checks
  libcli11-dev                                  # option parsing of the tools, tests and benchmarks
  nlohmann-json3-dev                            # the JSON part of kvcheck's report
  libssl-dev                                    # the virtual printer's SHA-256 (libcrypto)
  ghostscript                                   # renders what the demo's printer received
  tmux                                          # the terminal test of kvprint
  llvm-14                                       # llvm-profdata and llvm-cov for coverage
  socat netcat-openbsd                          # senders compared in the benchmarks
  gnuplot-nox valgrind time                     # benchmark plots, instruction counts, peak memory
  python3-pefile zip unzip cmark-gfm            # image checks, the release packages, the guide's HTML
  wixl msitools python3-olefile                 # the Windows Installer packages
  osslsigncode openssl                          # signing a release, and its test's throw-away CA
  vde2                                          # the delayed link of the long-link benchmark
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  # A package counts as present only when dpkg has it fully installed.
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [ "${status:0:2}" = "ii" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
