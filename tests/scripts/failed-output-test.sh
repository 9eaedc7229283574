#!/usr/bin/env bash
# scripts/failed-output against the logs ctest leaves: whole, without its output log, without either.
set -uo pipefail
script="$1/scripts/failed-output"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

echo "7:Suite.Broken" > "$work/LastTestsFailed.log"
out=$(bash "$script" "$work" 2>&1) || fail "exited $? without LastTest.log"
[[ "$out" == *"$work/LastTest.log is missing"*"cannot be shown"* ]] || fail "does not name the missing log: $out"
[[ "$out" == *"Suite.Broken"* ]] || fail "does not list the failed test: $out"
[[ "$out" != *awk* ]] || fail "awk's own error leaked: $out"

printf '1/9 Testing: Suite.Broken\nOutput:\n----------\nwhy it broke\n<end of output>\nafter\n' > "$work/LastTest.log"
out=$(bash "$script" "$work" 2>&1) || fail "exited $? with both logs"
[[ "$out" == *"==== output of Suite.Broken"*"why it broke"* && "$out" != *after* ]] || fail "output not shown: $out"

out=$(bash "$script" "$work/none" 2>&1) || fail "exited $? without any log"
[[ "$out" == *"LastTestsFailed.log is missing"* ]] || fail "does not name the missing list: $out"
echo "failed-output: all cases passed"
