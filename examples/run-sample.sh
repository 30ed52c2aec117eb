#!/usr/bin/env bash
# Decodes the bundled sample stream with the given lzxdec in a scratch
# directory and checks the exit status and the output's SHA-256.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lzxdec=$(cd "$(dirname "${1:?usage: run-sample.sh PATH-TO-LZXDEC}")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/sample.lzx" "$work/input.bin"
status=0
(cd "$work" && "$lzxdec") || status=$?
want=$(cut -d' ' -f1 "$here/sample.sha256")
got=$(sha256sum "$work/output.bin" | cut -d' ' -f1)
echo "lzxdec exit status: $status (0 expected: the stream ended)"
echo "output.bin: $(stat -c %s "$work/output.bin") bytes, sha256 $got"
if [ "$status" -eq 0 ] && [ "$got" = "$want" ]; then
    echo "sample: OK, the output is exactly the expected bytes"
    head -c 300 "$work/output.bin"; echo; echo "[...]"
else
    echo "sample: FAILED (expected sha256 $want)"
    exit 1
fi
