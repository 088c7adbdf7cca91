#!/usr/bin/env bash
# Test and benchmark Whisper models from the model hub, fetched as a user's program fetches them:
# through the program's own hub client (tools/hub_fetch, built here when missing), from the standard
# endpoint (HF_ENDPOINT when set), into the test-asset hub cache in the hub's own layout:
#   <root>/models--openai--whisper-<size>/refs/main, snapshots/<commit>/, blobs/
# Root: $TALMIRONE_TEST_HUB, else ~/.cache/talmirone-test-assets/hub. Models: $TALMIRONE_HUB_MODELS
# (default "openai/whisper-tiny openai/whisper-base"). Idempotent: a model that is complete in the
# cache asks no server, so tests never need the network once this has run. A hub that cannot be
# reached is reported and skipped (the tests that need these models then say they skip); any
# other failure (a refusal, a checksum) stops the set-up.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=${TALMIRONE_TEST_HUB:-$HOME/.cache/talmirone-test-assets/hub}
models=${TALMIRONE_HUB_MODELS:-openai/whisper-tiny openai/whisper-base}
build=${TALMIRONE_BUILD:-$root_dir/build}
tool=$build/bin/talmirone-hub-fetch
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/talmirone-ccache}
if [[ ! -f "$build/build.ninja" ]]; then
  (cd "$root_dir" && cmake --preset linux -B "$build" >/dev/null)
fi
cmake --build "$build" --target talmirone-hub-fetch --parallel "$(nproc)" >/dev/null
mkdir -p "$cache"
# One fetch at a time into the cache (two test runs started at once on one machine): the second
# finds the models complete and asks no server. The HF_HUB_* variables of the environment stay as
# they are: the hub's address may be answered by a mirror that needs them.
status=0
flock "$(dirname "$cache")/.setup.lock" "$tool" --cache "$cache" $models || status=$?
if ((status == 2)); then
  echo "hub_models: WARNING: the model hub cannot be reached; models not fetched: $models" >&2
  exit 0
fi
exit $status
