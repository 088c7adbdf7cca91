#!/usr/bin/env bash
# The original Whisper checkpoints (transformers layout) the tests load, fetched from the model hub
# into the test hub cache in the hub client's layout:
#   <root>/models--openai--whisper-<size>/refs/main                 (commit)
#   <root>/models--openai--whisper-<size>/snapshots/<commit>/<file>
# Only the files the runtime reads are fetched (the repositories also carry other frameworks'
# weights). Each file is checked against the hub's tree listing before it takes its place: its size,
# and its SHA-256 (large files) or git blob id (small ones). Endpoint: $HF_ENDPOINT, else
# https://huggingface.co; the HF_HUB_* variables of the environment stay in force. Idempotent: a
# complete snapshot is used as it is, without the network.
# Root: $TALMIRONE_TEST_HUB, else ~/.cache/talmirone-test-assets/hub. Sizes: $TALMIRONE_TEST_CHECKPOINTS
# (default "base").
set -euo pipefail
root=${TALMIRONE_TEST_HUB:-$HOME/.cache/talmirone-test-assets/hub}
sizes=${TALMIRONE_TEST_CHECKPOINTS:-base}
endpoint=${HF_ENDPOINT:-https://huggingface.co}
py=${PYTHON:-python3}
files=(config.json generation_config.json tokenizer.json preprocessor_config.json model.safetensors)
mkdir -p "$root"

complete() {  # snapshot folder
  local f
  for f in "${files[@]}"; do [[ -s "$1/$f" ]] || return 1; done
}

for size in $sizes; do
  repo_id=openai/whisper-$size
  repo="$root/models--openai--whisper-$size"
  if [[ -f "$repo/refs/main" ]] && complete "$repo/snapshots/$(cat "$repo/refs/main")"; then
    echo "whisper_checkpoints: $repo_id present in $repo"
    continue
  fi
  commit=$(curl -sSf --retry 2 "$endpoint/api/models/$repo_id/revision/main" |
    "$py" -c 'import json, sys; print(json.load(sys.stdin)["sha"])')
  [[ $commit =~ ^[0-9a-f]{40}$ ]] || { echo "whisper_checkpoints: no commit for $repo_id" >&2; exit 1; }
  listing=$(mktemp)
  curl -sSf --retry 2 -o "$listing" "$endpoint/api/models/$repo_id/tree/$commit?recursive=true"
  snap="$repo/snapshots/$commit"
  mkdir -p "$snap" "$repo/refs"
  for f in "${files[@]}"; do
    [[ -s "$snap/$f" ]] && continue
    echo "whisper_checkpoints: fetching $repo_id/$f"
    curl -sSfL --retry 2 -o "$snap/$f.part" "$endpoint/$repo_id/resolve/$commit/$f"
    if ! "$py" - "$listing" "$f" "$snap/$f.part" <<'PY'
import hashlib, json, os, sys
listing, name, path = sys.argv[1:]
entry = next((e for e in json.load(open(listing)) if e.get("path") == name), None)
if entry is None:
    sys.exit("not in the listing")
data_size = os.path.getsize(path)
lfs = entry.get("lfs")
if data_size != (lfs["size"] if lfs else entry["size"]):
    sys.exit("size %d differs from the listed %d" % (data_size, lfs["size"] if lfs else entry["size"]))
h = hashlib.sha256() if lfs else hashlib.sha1(b"blob %d\0" % data_size)
with open(path, "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        h.update(block)
if h.hexdigest() != (lfs["oid"] if lfs else entry["oid"]):
    sys.exit("checksum differs from the listing")
PY
    then
      rm -f "$snap/$f.part" "$listing"
      echo "whisper_checkpoints: $repo_id/$f failed its check; left out" >&2
      exit 1
    fi
    mv -f "$snap/$f.part" "$snap/$f"
  done
  rm -f "$listing"
  printf '%s' "$commit" > "$repo/refs/main"
  echo "whisper_checkpoints: $repo_id laid out in $repo"
done
