#!/usr/bin/env bash
# scripts/run-suite fails on any failed program, and runs one a second time only when its first run
# ended in the LeakSanitizer tracer's own crash after all its tests passed (for the view gallery,
# after every check said no findings).
set -uo pipefail
run_suite=$1/scripts/run-suite
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

passed='[==========] 3 tests from 1 test suite ran. (5 ms total)
[  PASSED  ] 3 tests.'
tracer='Tracer caught signal 11: addr=0x7f00 pc=0x4a1b sp=0x7f10
==4711==LeakSanitizer has encountered a fatal error.
==4711==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==4711==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)'

# A suite of one program whose first run prints $1 and fails, and whose later runs print $2 and end
# with $3.
suite() {
  rm -rf "$scratch/build"
  mkdir -p "$scratch/build"
  printf '%s\n' "$1" > "$scratch/first"
  printf '%s\n' "$2" > "$scratch/later"
  cat > "$scratch/program" <<PROGRAM
#!/bin/sh
if [ ! -e "$scratch/build/ran" ]; then touch "$scratch/build/ran"; cat "$scratch/first"; exit 1; fi
cat "$scratch/later"; exit $3
PROGRAM
  chmod +x "$scratch/program"
  printf 'add_test(program "%s")\n' "$scratch/program" > "$scratch/build/CTestTestfile.cmake"
}

expect() {  # expect pass|fail retried|once <case name>
  local want=$1 retry=$2 name=$3 got runs=once
  if "$run_suite" "$scratch/build" 1 >"$scratch/out" 2>&1; then got=pass; else got=fail; fi
  grep -q '^RETRIED program' "$scratch/out" && runs=retried
  if [ "$got" != "$want" ] || [ "$runs" != "$retry" ]; then
    echo "FAIL: $name: run-suite said $got ($runs), expected $want ($retry)"; cat "$scratch/out"; failures=1
  fi
}

suite "$passed" "$passed" 0; : > "$scratch/build/ran"; expect pass once "a passing program"
suite "[ RUN      ] A.b
x.cpp:3: Failure
[  FAILED  ] 1 test, listed below:" "$passed" 0
expect fail once "a failed assertion, even one that would pass a second time"
suite "$passed
$tracer" "$passed" 0
expect pass retried "the tracer's crash after every test passed"
suite "$passed
$tracer" "[  FAILED  ] 1 test, listed below:" 1
expect fail retried "the tracer's crash, then a failure"
suite "[  FAILED  ] 1 test, listed below:
$tracer" "$passed" 0
expect fail once "the tracer's crash after a failed test"
suite "$passed
==4711==ERROR: LeakSanitizer: detected memory leaks
$tracer" "$passed" 0
expect fail once "a leak report"
suite "[ RUN      ] A.b
$tracer" "$passed" 0
expect fail once "the tracer's crash before the tests finished"
suite "$passed
x.cpp:9:5: runtime error: signed integer overflow
$tracer" "$passed" 0
expect fail once "another sanitizer's report"

# The view gallery says its verdicts in lines of findings.
focus='gallery: 280 focus stops, 0 findings (focus-report-1-of-3.txt)'
while IFS='|' read -r want retry first name; do
  suite "$(printf '%b' "$first")
$tracer" "$focus" 0
  expect "$want" "$retry" "the gallery: $name"
done <<'CASES'
pass|retried|gallery: 40 images in g\ngallery: 0 text findings (contrast-report.txt)|the tracer's crash after a check without findings
pass|retried|gallery: 280 focus stops, 0 findings (focus-report-1-of-3.txt)|the tracer's crash after the focus check passed
pass|retried|gallery: self-check passed|the tracer's crash after the self-check passed
fail|once|gallery: 3 text findings (contrast-report.txt)|the tracer's crash after findings
fail|once|gallery: 0 text findings (a.txt)\ngallery: 2 text findings (b.txt)|the tracer's crash after a later check found something
fail|once|gallery: self-check failed|the tracer's crash after the self-check failed
fail|once|cannot write g/a-dark.png\ngallery: 0 text findings (contrast-report.txt)|the tracer's crash after a picture was not written
fail|once|This plugin does not support raise()|the tracer's crash before any verdict
CASES

# The programs run with the sanitizer's noting of dynamic TLS ranges off, the cause of that crash.
suite "" "" 0
cat > "$scratch/program" <<'PROGRAM'
#!/bin/sh
case "$LSAN_OPTIONS" in *suppressions=x*intercept_tls_get_addr=0*) exit 0 ;; esac
echo "LSAN_OPTIONS=$LSAN_OPTIONS"; exit 1
PROGRAM
LSAN_OPTIONS=suppressions=x expect pass once "the leak check notes no dynamic TLS ranges"

exit $failures
