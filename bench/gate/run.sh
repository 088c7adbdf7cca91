#!/usr/bin/env bash
# Collects both corpora of the hallucination gate benchmark and prints the report (see bench_gate.cpp):
#   the real-line corpus (220 espeak-ng call lines, German and English),
#   31 minutes of call noise through the channel at voice-detector levels 2 (the default) and 0,
#   the same stretches handed to the utterance worker as false starts (German; English for half).
# CPU heavy: runs GATE_JOBS collectors at once (default 3), each one transcription at a time with
# the engine's own thread budget. Rows go to OUT (default build/gate-corpus), one JSON line each.
# GATE_WINDOW=S collects with short windows of at least S seconds; unset or "full", with the
# service's full 30-s windows.
# Usage: bench/gate/run.sh [OUT]      bench_gate report OUT/*.jsonl   (the report again)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${TALMIRONE_BUILD:-$root/build}
out=${1:-$build/gate-corpus}
jobs=${GATE_JOBS:-3}
export TALMIRONE_SHARED_DIR=${TALMIRONE_SHARED_DIR:-$root/../shared}
"$root/scripts/build" >/dev/null
mkdir -p "$out"
rm -f "$out"/*.jsonl
bin=$build/bin/bench_gate
case "${GATE_WINDOW:-}" in
  "") window_arg="" ;;
  full) window_arg="--full-window" ;;
  *) window_arg="--short-window $GATE_WINDOW" ;;
esac

pieces=()
for p in $(seq 0 $((jobs - 1))); do
  pieces+=("speech --part $p --parts $jobs --out $out/speech_$p.jsonl")
  pieces+=("noise --vad-level 0 --part $p --parts $jobs --out $out/channel_v0_$p.jsonl")
  pieces+=("noise --past-vad --language de --part $p --parts $jobs --out $out/pastvad_de_$p.jsonl")
done
pieces+=("noise --vad-level 2 --out $out/channel_v2.jsonl")
pieces+=("noise --past-vad --language en --part 0 --parts 4 --out $out/pastvad_en_0.jsonl")
pieces+=("noise --past-vad --language en --part 1 --parts 4 --out $out/pastvad_en_1.jsonl")

running=0
for piece in "${pieces[@]}"; do
  # shellcheck disable=SC2086
  "$bin" collect $piece $window_arg 2>"$out/$(basename "${piece##* }" .jsonl).log" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait
"$bin" report "$out"/*.jsonl
