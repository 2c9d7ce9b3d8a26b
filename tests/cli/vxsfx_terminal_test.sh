#!/usr/bin/env bash
# The Linux stub end to end: self-extractors made with `vx pack` and `vx make-sfx`, run
# unattended with flags and interactively through a pseudo-terminal (answers typed ahead).
#   vxsfx_terminal_test.sh VX VXSFX WORKDIR [WINDOWS_STUB]
set -u
VX=$1; STUB=$2; WORK=$3; WINSTUB=${4:-}
rm -rf "$WORK"; mkdir -p "$WORK"; cd "$WORK" || exit 1
failures=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
# Runs a command on a pseudo-terminal, feeding it the given answers.
on_tty() {  # on_tty ANSWERS COMMAND...
  local answers=$1; shift
  printf '%b' "$answers" | script -qec "$(printf '%q ' "$@")" /dev/null
}

mkdir -p src/sub
printf 'hello world\n' > src/a.txt
head -c 200000 "$VX" > src/sub/bin.dat
printf 'x%.0s' $(seq 1 3000) > src/sub/x.txt
printf '\xc3\xa4pfel\n' > "src/sub/$(printf '\xc3\xa4').txt"

"$VX" pack --comment $'First line\nSecond line' plain.vx src >/dev/null
"$VX" pack --password 'sesame' --cipher 3 --salted secret.vx src >/dev/null

# 1. The direct path: the option block says where, nothing is asked.
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o auto.sfx --dest out1 --auto
out=$(./auto.sfx --no-launch </dev/null 2>err1); rc=$?
check "direct path exits 0" test $rc -eq 0
check "direct path prints the comment and Finished" grep -q "Second line" <<<"$out"
check "direct path says Finished" grep -q '^Finished$' <<<"$out"
check "direct path extracts every file" diff -r src out1/src

# 2. Flags for unattended use on a stub with the options dialog: --yes, -d, --flat.
"$VX" make-sfx --stub "$STUB" --archive plain.vx -o dialog.sfx --dest out2
./dialog.sfx --yes --flat -d out2flat --no-launch </dev/null >/dev/null 2>&1
check "--flat drops the stored folders" cmp src/sub/x.txt out2flat/x.txt

# 3. The main dialog as prompts: destination, overwrite, full pathnames.
on_tty 'out3\n\n\n' ./dialog.sfx --no-launch >tty3.log 2>&1
check "prompted destination is used" diff -r src out3/src
check "prompt shows the default folder" grep -q 'Extract to \[' tty3.log

# 4. Overwrite answers: -n keeps, -o replaces, and the prompt's All.
printf 'changed' > out3/src/a.txt
./dialog.sfx --yes -n -d out3 --no-launch </dev/null >/dev/null 2>&1
check "-n never overwrites" grep -q '^changed$' <(cat out3/src/a.txt; echo)
./dialog.sfx --yes -o -d out3 --no-launch </dev/null >/dev/null 2>&1
check "-o overwrites" cmp src/a.txt out3/src/a.txt
printf 'changed' > out3/src/a.txt; printf 'changed' > out3/src/sub/x.txt
on_tty 'out3\n\n\nA\n' ./dialog.sfx --no-launch >tty4.log 2>&1
check "All overwrites every file" cmp src/sub/x.txt out3/src/sub/x.txt
check "the overwrite question names the file" grep -q "Overwrite the file" tty4.log

# 5. Without a terminal nothing blocks: the question is answered No and said.
printf 'changed' > out3/src/a.txt
timeout 60 ./dialog.sfx --yes -d out3 --no-launch </dev/null >/dev/null 2>err5; rc=$?
check "no terminal: exits (does not hang)" test $rc -ne 124
check "no terminal: keeps the file" grep -q '^changed$' <(cat out3/src/a.txt; echo)
check "no terminal: says it answered No" grep -q "no terminal" err5

# 6. Encrypted: password by flag, by hidden prompt, and a wrong one.
"$VX" make-sfx --stub "$STUB" --archive secret.vx -o secret.sfx --dest out6 --auto
./secret.sfx -p sesame --no-launch </dev/null >/dev/null 2>&1
check "password flag extracts" diff -r src out6/src
rm -rf out6
# Typed only once the prompt is up, so that the terminal's echo is already off.
(sleep 2; printf 'sesame\n') | script -qec "./secret.sfx --no-launch" /dev/null >tty6.log 2>&1
check "prompted password extracts" diff -r src out6/src
check "the password is not echoed" bash -c "! grep -q sesame tty6.log"
rm -rf out6
./secret.sfx -p wrong --no-launch </dev/null >/dev/null 2>err6; rc=$?
check "wrong password fails" test $rc -ne 0
check "wrong password says so" grep -q "Password not valid." err6

# 7. A Windows self-extractor opened by path.
if [ -n "$WINSTUB" ] && [ -f "$WINSTUB" ]; then
  "$VX" make-sfx --stub "$WINSTUB" --archive plain.vx -o setup.exe --dest 'C:\out7' --auto
  "$STUB" setup.exe -d out7 --no-launch </dev/null >/dev/null 2>&1
  check "a Windows self-extractor extracts on Linux" diff -r src out7/src
fi

# 8. A damaged self-extractor gives a clear error, not a crash.
cp auto.sfx damaged.sfx
size=$(stat -c %s damaged.sfx)
printf '\xff\xff\xff\xff' | dd of=damaged.sfx bs=1 seek=$((size - 200)) conv=notrunc 2>/dev/null
./damaged.sfx -d out8 --no-launch </dev/null >/dev/null 2>err8; rc=$?
check "damaged archive: non-zero exit, no crash" test $rc -ne 0 -a $rc -lt 128
check "damaged archive: a message" test -s err8

echo "terminal stub: $failures failure(s)"
exit $((failures > 0))
