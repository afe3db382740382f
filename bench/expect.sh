# The checks of the benchmark's shell tests: expect WHAT GOT WANT counts a case, and finish says
# how many passed and fails the test if any did not. Sourced, not run.
passed=0
failed=0
expect() {
  local what=$1 got=$2 want=$3
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what: got '$got', want '$want'"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
