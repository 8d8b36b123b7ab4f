#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR/fuzz for an
# equal share of SECONDS on a copy of its seed corpus (the seeds in the
# repository stay as they are). Fails when a target finds a crash, a hang or
# a broken property; the input that did it is kept in the work directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}
targets=(deserialize parse_params clean_name decrypt)
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
work=$(mktemp -d "${TMPDIR:-/tmp}/bw-fuzz-XXXXXX")
status=0
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$t
  [ -x "$exe" ] || { echo "fuzz: $exe is missing" >&2; exit 1; }
  mkdir -p "$work/$t"
  echo "fuzz: $t for ${share} s"
  if ! "$exe" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$work/$t-" "$work/$t" "$here/corpus/$t" \
      >"$work/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $work/$t.log and $work/$t-*" >&2
    tail -n 40 "$work/$t.log" >&2
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$t.log" | sed "s/^/fuzz: $t /"
done
if [ "$status" -eq 0 ]; then rm -rf "$work"; fi
exit "$status"
