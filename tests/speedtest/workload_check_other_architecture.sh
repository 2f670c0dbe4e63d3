#!/usr/bin/env bash
# Runs the timed loop's disassembly check with a stand-in objdump that
# tells of an arm64 program, as objdump does under an arm64 chroot: the
# check must end with 77, a skip, and say why.
set -euo pipefail
check=$1
program=$2
stand_in=$(mktemp -d)
trap 'rm -rf "$stand_in"' EXIT
cat >"$stand_in/objdump" <<'EOF'
#!/bin/sh
echo
echo "$2:     file format elf64-littleaarch64"
echo "architecture: aarch64, flags 0x00000150:"
EOF
chmod +x "$stand_in/objdump"
status=0
said=$(PATH="$stand_in:$PATH" bash "$check" "$program") || status=$?
if [ "$status" -ne 77 ]; then
	echo "the check of an arm64 program ended with $status, not 77 (a skip): $said"
	exit 1
fi
case $said in
*"not x86-64"*) echo "passed: $said" ;;
*) echo "the skip does not say why: $said"; exit 1 ;;
esac
