#!/usr/bin/env bash
# Sets up, builds both targets, then makes a sample self-extracting archive and extracts it:
# the Linux stub runs it here; the Windows one is made beside it (run it with wine64).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

root=$PWD
demo=$root/build/demo
vx=$root/build/linux/tools/vx
rm -rf "$demo"; mkdir -p "$demo/sample/docs" "$demo/sample/bin" "$demo/extracted"
cp README.md "$demo/sample/docs/README.md"
find /usr/share/doc -name copyright -size +2k 2>/dev/null | sort | head -40 | xargs cat > "$demo/sample/docs/copyrights.txt"
head -c 1000000 "$(readlink -f "$(command -v cmake)")" > "$demo/sample/bin/cmake-head.bin"

cd "$demo"
echo "== packing the sample into sample.vx"
"$vx" pack --comment $'Vexa sample archive\nMade by scripts/demo.sh' sample.vx sample
"$vx" list sample.vx
echo "== joining the Linux stub and the archive into sample-setup (extracts into the current folder)"
"$vx" make-sfx --stub "$root/build/linux/vxsfx" --archive sample.vx -o sample-setup --dest . --auto
"$vx" make-sfx --stub "$root/build/windows/sfx/win32/vxsfx.exe" --archive sample.vx -o sample-setup.exe \
  --dest '?temp?\vexa-sample'
echo "== running it"
(cd extracted && ../sample-setup --no-launch </dev/null)
diff -r sample extracted/sample
echo "== extracted $(find extracted -type f | wc -l) files into $demo/extracted, identical to the originals"
echo "The Windows self-extractor is $demo/sample-setup.exe (under Wine: /usr/lib/wine/wine64 sample-setup.exe)."
