#!/usr/bin/env bash
# Installs what the two builds and the tests need on a Debian machine (idempotent).
set -euo pipefail
packages=(cmake make g++ googletest g++-mingw-w64-x86-64 mingw-w64-tools wine64 xvfb xdotool
          imagemagick openssl xz-utils gzip 7zip zpaq flac gcc-multilib)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
