#!/bin/sh
# screen_dump end to end: waits, typed keys, the JSON screen, and a wait that runs out.
dump="$1"
fail() { echo "screen_dump check: $1" >&2; exit 1; }

out=$("$dump" --rows 5 --columns 20 --wait-text 1,1,ready --send 'x\r' --wait-exit -- \
	/bin/sh -c 'stty -echo; echo ready; read k; printf "\033[31m\"got:%s\"" "$k"') || fail "run failed"
echo "$out" | grep -q '"rows": 5,' || fail "no row count"
echo "$out" | grep -q '"columns": 20,' || fail "no column count"
echo "$out" | grep -q '"exit_code": 0,' || fail "no exit code"
echo "$out" | grep -q '"cursor": {"row": 2, "column": 8, "visible": true}' || fail "cursor wrong"
echo "$out" | grep -q '^\[{"text": "\\"", "fg": 1, "bg": -1, "bold": false, "blink": false, "reverse": false}, {"text": "g", "fg": 1' \
	|| fail "row 2 wrong"
[ "$(echo "$out" | grep -c '^\[')" -eq 5 ] || fail "not 5 rows of cells"
echo "$out" | grep -q '"text": "x", "fg": 1' || fail "typed key not shown"

# A colour sent in 24 bits is given as it was sent, beside its nearest index.
out=$("$dump" --rows 2 --columns 4 --wait-exit -- /bin/printf '\033[38;2;0;170;170mc\033[0md') || fail "24-bit run failed"
echo "$out" | grep -q '"text": "c", "fg": 6, "bg": -1, "bold": false, "blink": false, "reverse": false, "fg_rgb": "#00AAAA"}, {"text": "d", "fg": -1' \
	|| fail "24-bit colour not given"
echo "$out" | grep -q 'bg_rgb' && fail "a background not sent in 24 bits given as one"

"$dump" --timeout 200 --wait-screen never -- /bin/sleep 5 >/dev/null 2>&1
[ $? -eq 1 ] || fail "a wait that runs out must give exit code 1"
"$dump" --bogus 1 -- /bin/true >/dev/null 2>&1
[ $? -eq 2 ] || fail "bad usage must give exit code 2"
exit 0
