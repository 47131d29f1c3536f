#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every suite: bash scripts/test.sh
# Exits non-zero when any suite fails; the last line sums up all suites.
source "$(dirname "$0")/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_node_modules
build_host

LOGS="$BUILD/test-logs"
rm -rf "$LOGS" && mkdir -p "$LOGS"
export QUILLARY_BUILD="$BUILD"
passed=0 failed=0 status=0
jobs_="$(nproc)"

# A suite prints through tee so CI shows it; its counts are read from the log.
run_suite() {
  local name="$1"; shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$LOGS/$name.log"; then :; else status=1; fi
}

count_node() {
  local log="$LOGS/$1.log" p f
  p=$(grep -aE '^ℹ pass [0-9]+' "$log" | tail -1 | awk '{print $3}')
  f=$(grep -aE '^ℹ fail [0-9]+' "$log" | tail -1 | awk '{print $3}')
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
}

count_ctest() {
  local log="$LOGS/$1.log" line total f
  line=$(grep -aE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -n "$line" ]]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - f)); failed=$((failed + f))
  fi
}

node_suite() {
  local name="$1" dir="$2"; shift 2
  if [[ -n "$(find "$dir" -name '*.test.mjs' -print -quit 2>/dev/null)" ]]; then
    run_suite "$name" "$@" node --test --test-reporter=spec "$dir"
    count_node "$name"
  fi
}

run_suite unit ctest --test-dir "$BUILD" --output-on-failure -j "$jobs_"
count_ctest unit

node_suite node "$ROOT/tests/node"
node_suite browser "$ROOT/tests/browser" env --
# The desktop program needs a display and a session bus.
node_suite desktop "$ROOT/tests/desktop" \
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --

echo
echo "total: $passed passed, $failed failed"
if ((failed > 0)); then status=1; fi
exit "$status"
