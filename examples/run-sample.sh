#!/usr/bin/env bash
# Decodes the bundled sample stream with the given lzxdec in a scratch
# directory and checks the exit status and the output's SHA-256. Given lzx
# as well, decodes the sample with it too, to the same bytes, and encodes
# those again into a stream that gives them back exactly.
#
#   run-sample.sh PATH-TO-LZXDEC [PATH-TO-LZX]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
lzxdec=$(absolute "${1:?usage: run-sample.sh PATH-TO-LZXDEC [PATH-TO-LZX]}")
lzx=${2:+$(absolute "$2")}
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
[ -n "$lzx" ] || exit 0

echo
# The sample is a bare stream, which records nothing: --format=raw.
"$lzx" -d --format=raw -o "$work/sample" "$here/sample.lzx"
got=$(sha256sum "$work/sample" | cut -d' ' -f1)
if [ "$got" != "$want" ]; then
    echo "lzx -d: FAILED, sha256 $got (expected $want)"
    exit 1
fi
echo "lzx -d --format=raw: OK, the same $(stat -c %s "$work/sample") bytes"
"$lzx" -9 "$work/sample"
size=$(stat -c %s "$work/sample")
"$lzx" -dc "$work/sample.lzx" | cmp - "$work/sample"
echo "lzx -9: OK, $size bytes into the .lzx file $(stat -c %s "$work/sample.lzx") bytes long (the bare sample is $(stat -c %s "$here/sample.lzx")), and back exactly with lzx -d"
"$lzx" -l "$work/sample.lzx"
