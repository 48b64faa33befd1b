#!/usr/bin/env bash
# Fuzzes every target of tests/fuzz for SECONDS each (default 60), one after the other, and adds
# the inputs that reach new code to the target's seed corpus (tests/fuzz/corpus/<name>), where
# the test command runs them from then on. Commit what it adds.
#
# A finding (a crash, a failed check, a sanitizer report, a hang or a leak) is saved under
# build-fuzz/findings/<name>/ and named at the end, with the command that replays it; the script
# then fails. Logs are in build-fuzz/fuzz-logs/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: scripts/fuzz.sh [SECONDS per target, default 60]" >&2
    exit 2
fi

scripts/setup.sh --tests
source scripts/fuzz-common.sh
build_fuzz_targets

logs="$fuzz_dir/fuzz-logs"
mkdir -p "$logs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

summary=()
failed=0
for corpus in tests/fuzz/corpus/*/; do
    corpus="${corpus%/}"
    name="$(basename "$corpus")"
    target="$fuzz_dir/tests/fuzz/fuzz_$name"
    findings="$fuzz_dir/findings/$name"
    mkdir -p "$findings" "$work/$name"
    options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
        -artifact_prefix="$findings/")
    if [[ -f "tests/fuzz/$name.dict" ]]; then
        options+=(-dict="tests/fuzz/$name.dict")
    fi
    before="$(find "$corpus" -type f | wc -l)"
    echo "== $name: fuzzing for $seconds s"
    # New inputs go to the scratch folder (the first one named); the seeds are only read.
    if ! "$target" "${options[@]}" "$work/$name" "$corpus" >"$logs/$name.log" 2>&1; then
        failed=1
        tail -n 40 "$logs/$name.log"
        for artifact in "$findings"/*; do
            [[ -e "$artifact" ]] && echo "finding: $artifact (replay: $target $artifact)"
        done
    fi
    # Keep only what reaches code the seeds do not.
    "$target" -merge=1 "$corpus" "$work/$name" >>"$logs/$name.log" 2>&1
    after="$(find "$corpus" -type f | wc -l)"
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -n 1)"
    summary+=("$(printf '%-16s %12s execs  corpus %4d -> %4d' "$name" "${execs:-?}" "$before" \
        "$after")")
done

printf '%s\n' "${summary[@]}"
if ((failed)); then
    echo "Findings above: fix them, and add each finding to its corpus as a regression seed."
    exit 1
fi
