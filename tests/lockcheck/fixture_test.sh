#!/bin/sh
# fixture_test.sh PYTHON CHECK FIXTURE - the lock check finds each fault
# of the fixture and passes the calls the rule allows.
python=$1 check=$2 fixture=$3
out=$("$python" "$check" --range range_first:range_end "$fixture")
status=$?
echo "$out"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "$out" | grep -q "to __udivdi3, outside the range" || fail "the 64-bit division's helper not found"
echo "$out" | grep -q "to outside, outside the range" || fail "the call of a function outside not found"
echo "$out" | grep -q "indirect" || fail "the indirect call not found"
echo "$out" | grep -q "to inside\|to outp" && fail "a call the rule allows was taken for a fault"
[ "$(echo "$out" | wc -l)" -eq 3 ] || fail "not three faults"
exit 0
