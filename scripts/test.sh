#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds both targets and runs both test
# suites: natively, and the Windows build under Wine (on a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:97
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  sleep 1
fi

status=0
echo "== Linux tests"
(cd build/linux && ctest --output-on-failure -j2) || status=1
echo "== Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer): corpus replay, must-fail files, damage sweep"
# The program's own operator new/delete meet the library's nothrow forms: not a fault.
export ASAN_OPTIONS=alloc_dealloc_mismatch=0:detect_leaks=1
(cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_BUILD_BENCH=OFF >/dev/null &&
  cmake --build build/sanitize -j"$(nproc 2>/dev/null || echo 2)" --target vx_tests &&
  build/sanitize/tests/vx_tests --gtest_filter='Hardening*' --gtest_brief=1) || status=1
echo "== Windows tests (Wine)"
(cd build/windows && ctest --output-on-failure) || status=1
exit $status
