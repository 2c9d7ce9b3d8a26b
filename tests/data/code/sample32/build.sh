#!/usr/bin/env bash
# Rebuilds sample32.bin: the machine code of sample32.c compiled for 32-bit x86 at three
# optimisation levels, each linked at its own address with its data inside the code, and
# laid end to end (o2.bin at 0x00401000, os.bin at 0x00501000, o1.bin at 0x00601000; the
# three lengths are in sample32.txt). Needs gcc with 32-bit support (gcc-multilib).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > sample32.txt
: > sample32.bin
for level in O2:0x00401000 Os:0x00501000 O1:0x00601000; do
  opt=${level%%:*}; at=${level#*:}
  gcc -m32 -$opt -fno-pic -fno-pie -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables \
      -fno-builtin -c sample32.c -o "$tmp/s.o"
  ld -m elf_i386 -e entry -Ttext "$at" --no-dynamic-linker -static -N --no-warn-rwx-segments "$tmp/s.o" -o "$tmp/s.elf"
  objcopy -O binary "$tmp/s.elf" "$tmp/s.bin"
  cat "$tmp/s.bin" >> sample32.bin
  echo "$opt $at $(stat -c %s "$tmp/s.bin")" >> sample32.txt
done
