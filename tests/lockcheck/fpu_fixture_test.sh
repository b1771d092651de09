#!/bin/sh
# fpu_fixture_test.sh PYTHON CHECK FIXTURE - the coprocessor check finds
# the compiler's floating point and the hand-made state save of the
# fixture, and nothing in the functions that use none.
python=$1 check=$2 fixture=$3
out=$("$python" "$check" "$fixture")
status=$?
echo "$out"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "$out" | grep -q "scaled at .*: fild\|scaled at .*: fmul" || fail "the compiler's floating point not found"
echo "$out" | grep -q "save_state at .*: fnsave" || fail "fnsave not found"
echo "$out" | grep -q "save_state at .*: frstor" || fail "frstor not found"
"$python" "$check" /nonexistent >/dev/null 2>&1
[ $? -eq 2 ] || fail "an ELF that cannot be read is not status 2"
exit 0
