#!/usr/bin/env bash
# Checks in the disassembly of the built program that the timed workload is
# all there: the loop calls log, sin and empty_subroutine, and stores the
# three results and all five copies on every pass.
# The instructions looked for are x86-64 ones: a program built for another
# architecture (a 32-bit x86 build, arm64) has none of them, and the check
# is skipped with the status 77 that CTest counts as a skip.
set -euo pipefail
program=$1
architecture=$(objdump -f "$program" | sed -n 's/^architecture: \([^,]*\).*/\1/p')
if [ "$architecture" != "i386:x86-64" ]; then
	echo "skipped: $program is built for ${architecture:-an unknown architecture}, not x86-64"
	exit 77
fi
dump=$(objdump -d --no-show-raw-insn -C "$program")

# The body of one function of the dump, by its demangled name.
function_body() {
	awk -v name="$1" 'index($0, "<" name "(") && /^[0-9a-f]+ </ { on = 1; next } on && /^$/ { exit } on' <<<"$dump"
}

failures=0
# Reports a missing piece and counts it.
expect() {
	if ! grep -Eq "$2" <<<"$body"; then
		echo "missing in the timed loop: $1"
		failures=$((failures + 1))
	fi
}

body=$(function_body run_timed)
[ -n "$body" ] || { echo "run_timed not found in $program"; exit 1; }
grep -q 'call.*<clock_seconds()>' <<<"$body" || { echo "run_timed reads no clock"; exit 1; }
if grep -q 'call.*<run_steps(float&)>' <<<"$body"; then
	body=$(function_body run_steps)
fi
# An unoptimised build calls the step's helpers instead of inlining them.
for helper in compute_results copy_results; do
	if grep -q "call.*<${helper}(" <<<"$body"; then
		body+=$'\n'$(function_body "$helper")
	fi
done

expect "call of log" 'call.*<(log|__log_finite)(@plt)?>'
expect "call of sin" 'call.*<(sin|__sin_finite)(@plt)?>'
expect "call of empty_subroutine" 'call.*<empty_subroutine\(\)>'
expect "counter line" 'call.*<write_free_number\(float\)>'
expect "bar block" 'call.*<(write_char_item\(int, int, int\)|write_char\(int\))>'
for symbol in square_result log_result sine_result result_copies\\+0x4 result_copies\\+0x8 result_copies\\+0xc result_copies\\+0x10; do
	expect "store to ${symbol//\\/}" "movss +%xmm[0-9]+,.*<${symbol}>"
done
# The first copy slot is stored either by its address or through a
# register loaded with the address of the copies.
if ! grep -Eq 'movss +%xmm[0-9]+,.*<result_copies>' <<<"$body"; then
	expect "address of the copies" 'lea .*<result_copies>'
	expect "store to result_copies" 'movss +%xmm[0-9]+,(0x0)?\(%r[a-z0-9]+\)$'
fi

if [ "$failures" -ne 0 ]; then
	exit 1
fi
echo "the timed workload is complete in $program"
