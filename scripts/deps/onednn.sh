#!/usr/bin/env bash
# oneDNN 3.1 (Intel's PyPI wheels onednn-cpu-gomp / onednn-devel-cpu-gomp 2023.1.0: library and
# headers) for the speech runtime. The reference runtime's CPU build runs its matrix products and
# convolutions through oneDNN 3.1; with the same release our float sums come out in the same order.
# Laid out as <root>/lib/libdnnl.so* and <root>/include/; the build takes it from there and falls
# back to Debian's libdnnl-dev when it is missing.
# Root: $TALMIRONE_ONEDNN_ROOT, else ~/.cache/talmirone-deps/onednn-3.1. Idempotent.
set -euo pipefail
root=${TALMIRONE_ONEDNN_ROOT:-$HOME/.cache/talmirone-deps/onednn-3.1}
py=${PYTHON:-python3}
version=2023.1.0
if [[ -f "$root/lib/libdnnl.so.3" && -f "$root/include/oneapi/dnnl/dnnl.h" ]]; then
  echo "onednn: present in $root"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$py" -m pip download -q --disable-pip-version-check --no-deps -d "$tmp" \
  "onednn-cpu-gomp==$version" "onednn-devel-cpu-gomp==$version"; then
  echo "onednn: the wheels could not be fetched; the build takes the system's libdnnl" >&2
  exit 0
fi
for whl in "$tmp"/*.whl; do
  "$py" -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$whl" "$tmp/x"
done
mkdir -p "$root"
cp -a "$tmp"/x/onednn_cpu_gomp-$version.data/data/lib "$root/"
cp -a "$tmp"/x/onednn_devel_cpu_gomp-$version.data/data/lib/. "$root/lib/"
cp -a "$tmp"/x/onednn_devel_cpu_gomp-$version.data/data/include "$root/"
# The wheel stores the library three times over (no symbolic links in wheels): keep one.
ln -sf libdnnl.so.3.1 "$root/lib/libdnnl.so.3"
ln -sf libdnnl.so.3 "$root/lib/libdnnl.so"
test -f "$root/lib/libdnnl.so.3" && test -f "$root/include/oneapi/dnnl/dnnl.h"
echo "onednn: $version laid out in $root"
