#!/usr/bin/env bash
# Builds the benchmark corpus from real files of this machine, and encodes each
# file with lzxenc, gzip -6, libdeflate-gzip -6 and zstd -3.
#
# usage: bench/make_corpus.sh [--lzxenc PATH] [--size-mib N] [--e8 SIZE] [--window-bits N] OUTDIR
#
# Every original is N MiB (default 32, 16 .. 48), a whole number of 32768-byte
# frames, so that the decoder gives back every byte. In OUTDIR:
#   NAME.bin                the original
#   NAME.bin.lzx            lzxenc, default level (machine code: --e8 SIZE)
#   NAME.bin.gz             gzip -6
#   NAME.bin.libdeflate.gz  libdeflate-gzip -6
#   NAME.bin.zst            zstd -3
#   corpus.txt              sizes and ratios
# The files: machine_code (an x86-64 shared library), text (man pages and
# HTML/text documentation), source (C and C++ headers), compressed (.gz
# files: incompressible) and logs (package logs repeated to the size). One
# more, compressed_stored, is the same incompressible original (hard links)
# with an LZX stream of uncompressed blocks only (lzxenc --types 3): the
# decoder's plain-copy path, whatever block types the default level picks.
# And text_frame_blocks is the text original in blocks of one frame each
# (lzxenc --block-size 32768), as encoders that start a block every frame
# write it: what the decoder spends on each block's trees and tables.
# --window-bits N (15 .. 21, default 15) has lzxenc write the .lzx streams for
# a window of 2^N bytes; lzxdec reads only the 2^15 of the default, so such a
# corpus is for decoders configured with that window.
set -eu

FRAME=32768
size_mib=32
e8_size=12000000
window_bits=15
lzxenc=""
outdir=""

usage() {
    sed -n '5p' "$0" | sed 's/^# //' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --lzxenc) lzxenc="$2"; shift 2 ;;
        --size-mib) size_mib="$2"; shift 2 ;;
        --e8) e8_size="$2"; shift 2 ;;
        --window-bits) window_bits="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "make_corpus: unknown option $1" >&2; usage ;;
        *) [ -z "$outdir" ] || usage; outdir="$1"; shift ;;
    esac
done
[ -n "$outdir" ] || usage
if [ "$size_mib" -lt 16 ] || [ "$size_mib" -gt 48 ]; then
    echo "make_corpus: --size-mib must be 16 .. 48" >&2
    exit 2
fi
case "$window_bits" in
    15|16|17|18|19|20|21) ;;
    *) echo "make_corpus: --window-bits must be 15 .. 21" >&2; exit 2 ;;
esac
size=$((size_mib * 1048576))
min_size=$((16 * 1048576))

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
if [ -z "$lzxenc" ]; then
    for candidate in "$root/build/release/tools/lzxenc" "$root/build/release/lzxenc"; do
        if [ -x "$candidate" ]; then lzxenc="$candidate"; break; fi
    done
fi
for tool in gzip libdeflate-gzip zstd zcat; do
    command -v "$tool" >/dev/null || { echo "make_corpus: $tool not found (see bench/README.md)" >&2; exit 1; }
done

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
export LC_ALL=C

# Writes the first $size bytes of standard input to $1, cut down to whole
# frames. Producers upstream are stopped by SIGPIPE once enough is read.
take() {
    head -c "$size" >"$1.part" || true
    local got=$(( $(stat -c %s "$1.part") / FRAME * FRAME ))
    if [ "$got" -lt "$min_size" ]; then
        echo "make_corpus: only $got bytes of material for $(basename "$1")" >&2
        rm -f "$1.part"
        exit 1
    fi
    truncate -s "$got" "$1.part"
    mv "$1.part" "$1"
}

# Regular files under a directory that match find expressions, NUL-separated
# and sorted, so that the corpus is the same from run to run on one machine.
files() {
    local dir="$1"; shift
    find "$dir" -type f "$@" -print0 2>/dev/null | sort -z
}

# x86-64 machine code: the largest LLVM library, else large libraries in turn.
make_machine_code() {
    local lib
    lib=$(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name 'libLLVM-*.so*' -printf '%s %p\n' 2>/dev/null |
          sort -rn | head -n 1 | cut -d' ' -f2-)
    if [ -n "$lib" ]; then
        take "$outdir/machine_code.bin" <"$lib"
    else
        find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 1 -type f -name '*.so*' -size +1M -printf '%s %p\n' 2>/dev/null |
            sort -rn | cut -d' ' -f2- | while read -r f; do cat "$f" || break; done | take "$outdir/machine_code.bin"
    fi
}

# Natural language and markup: half English manual pages (roff source), the
# rest HTML and plain-text documentation, with manual pages in other languages
# if that runs short.
make_text() {
    {
        files /usr/share/man -path '/usr/share/man/man[1-8]/*' -name '*.gz' | xargs -0 zcat -f 2>/dev/null |
            head -c $((size / 2))
        files /usr/share/doc \( -name '*.html' -o -name '*.htm' -o -name '*.txt' -o -name '*.md' -o -name 'README*' \) \
            ! -name '*.gz' | xargs -0 cat 2>/dev/null
        files /usr/share/man -name '*.gz' | xargs -0 zcat -f 2>/dev/null
    } | take "$outdir/text.bin"
}

# Source code: every header under /usr/include.
make_source() {
    files /usr/include | xargs -0 cat 2>/dev/null | take "$outdir/source.bin"
}

# Already compressed: gzip files of manual pages and documentation, whole.
make_compressed() {
    { files /usr/share/man -name '*.gz'; files /usr/share/doc -name '*.gz'; } | xargs -0 cat 2>/dev/null |
        take "$outdir/compressed.bin"
}

# Highly repetitive: the package logs, over and over.
make_logs() {
    local once="$outdir/logs.once" f
    : >"$once"
    for f in /var/log/dpkg.log /var/log/alternatives.log /var/log/apt/history.log; do
        [ -r "$f" ] && cat "$f" >>"$once"
    done
    local once_size
    once_size=$(stat -c %s "$once")
    if [ "$once_size" -eq 0 ]; then
        echo "make_corpus: no readable logs under /var/log" >&2
        exit 1
    fi
    local copies=$((size / once_size + 1)) i
    for ((i = 0; i < copies; i++)); do cat "$once" || break; done | take "$outdir/logs.bin"
    rm -f "$once"
}

names="machine_code text source compressed logs"
echo "make_corpus: originals of $size_mib MiB in $outdir"
make_machine_code
make_text
make_source
make_compressed
make_logs

for name in $names; do
    f="$outdir/$name.bin"
    gzip -6 -n -c "$f" >"$f.gz"
    libdeflate-gzip -6 -c "$f" >"$f.libdeflate.gz"
    zstd -3 -q -f "$f" -o "$f.zst"
done

missing_lzxenc=0
if [ -n "$lzxenc" ] && [ -x "$lzxenc" ]; then
    for name in $names; do
        f="$outdir/$name.bin"
        if [ "$name" = machine_code ]; then
            "$lzxenc" -w "$window_bits" --e8 "$e8_size" "$f" "$f.lzx"
        else
            "$lzxenc" -w "$window_bits" "$f" "$f.lzx"
        fi
    done
    for ext in "" .gz .libdeflate.gz .zst; do
        ln -f "$outdir/compressed.bin$ext" "$outdir/compressed_stored.bin$ext"
    done
    "$lzxenc" -w "$window_bits" --types 3 "$outdir/compressed_stored.bin" "$outdir/compressed_stored.bin.lzx"
    names="$names compressed_stored"
    for ext in "" .gz .libdeflate.gz .zst; do
        ln -f "$outdir/text.bin$ext" "$outdir/text_frame_blocks.bin$ext"
    done
    "$lzxenc" -w "$window_bits" --block-size 32768 "$outdir/text_frame_blocks.bin" "$outdir/text_frame_blocks.bin.lzx"
    names="$names text_frame_blocks"
else
    missing_lzxenc=1
fi

{
    printf '%-18s %12s %12s %12s %16s %12s\n' file original lzx gzip-6 libdeflate-6 zstd-3
    for name in $names; do
        f="$outdir/$name.bin"
        orig=$(stat -c %s "$f")
        row=$(printf '%-18s %12d' "$name" "$orig")
        for ext in lzx gz libdeflate.gz zst; do
            if [ -f "$f.$ext" ]; then
                c=$(stat -c %s "$f.$ext")
                cell=$(awk -v c="$c" -v o="$orig" 'BEGIN { printf "%.1f%%", 100 * c / o }')
            else
                cell="-"
            fi
            [ "$ext" = libdeflate.gz ] && row="$row $(printf '%16s' "$cell")" || row="$row $(printf '%12s' "$cell")"
        done
        echo "$row"
    done
    echo "(compressed size as a share of the original)"
} | tee "$outdir/corpus.txt"

if [ "$missing_lzxenc" = 1 ]; then
    echo "make_corpus: lzxenc not found; build it (cmake --preset release && cmake --build --preset release)" >&2
    echo "             or pass --lzxenc PATH. The .lzx files were not made." >&2
    exit 1
fi
