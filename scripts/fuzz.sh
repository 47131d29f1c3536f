#!/usr/bin/env bash
# Builds the host's fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan
# (into build-fuzz/) and runs each for a while:
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      (default 60 s, every target)
# A crash stops with the reproducing input under build-fuzz/crashes/<target>/. Each
# target keeps its corpus in build-fuzz/corpus/<target>/, so later runs go on from it.
source "$(dirname "$0")/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
ensure_node_modules

SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(fuzz_x_path fuzz_path_rules fuzz_command_call fuzz_handover
  fuzz_request_path fuzz_window_state)
OUT="$ROOT/build-fuzz"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLARY_FUZZ=ON >/dev/null
cmake --build "$OUT" -j "$(nproc)" --target "${TARGETS[@]}"

# A few well-formed inputs to start from, made here.
seed() {
  local dir="$OUT/corpus/$1"
  mkdir -p "$dir"
  shift
  local i=0
  for s in "$@"; do printf '%b' "$s" >"$dir/seed-$((i++))"; done
}
seed fuzz_x_path '%2Fhome%2Fu%2Fx%2Fout.pdf' '/tmp/caf%EF%9F%A9.pdf' 'rel.pdf' '/home/u/x%00out.pdf'
seed fuzz_path_rules '/a//b/./c\xff/a/b/c' 'C:\\\\x\\\\y.pdf\xffc:/x/y.pdf' '../a\xff./../a'
seed fuzz_command_call '/notify\ncontent-type: application/json\n\n{"title":"a","body":"b"}' \
  '/save_bytes\ncontent-type: application/octet-stream\nx-path: %2Ftmp%2Fa.pdf\n\n%PDF' \
  '/pick_save_path\n\n{"defaultName":"\\u00a0"}'
seed fuzz_handover '/w\0prog\0a|b.pdf\0' '\x0a\0\0\0/w\0prog\0x\0'
seed fuzz_request_path 'app://localhost/tools/merge' 'app://localhost/icons/icon%2D96.png?x#y' \
  'app://localhost/%E2%9C'
seed fuzz_window_state '{"main":{"width":1280,"height":800,"x":10,"y":20,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}'

printf '\n%-20s %12s %14s %10s\n' target 'execs/s' 'total inputs' corpus
status=0
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/crashes/$t" "$OUT/corpus/$t"
  log="$OUT/$t.log"
  if ! (cd "$OUT/crashes/$t" && "$OUT/tests/fuzz/$t" -max_total_time="$SECONDS_EACH" \
      -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 "$OUT/corpus/$t" >"$log" 2>&1); then
    status=1
    echo "$t: FAILED, see $log and $OUT/crashes/$t/" >&2
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  printf '%-20s %12s %14s %10s\n' "$t" "${rate:-?}" "${execs:-?}" "$(ls "$OUT/corpus/$t" | wc -l)"
done
exit "$status"
