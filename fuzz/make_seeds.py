#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: fuzz/corpus/decode/,
fuzz/corpus/stream/ and fuzz/corpus/huffman/ (run from anywhere; the files
are rewritten in place, and inputs brought back from fuzzing by hand, named
found-*, are kept).
With --check PATH-TO-LZXDEC it also decodes every stream with that program
and compares the output with the bytes the stream was made from.

Decode seeds are small valid streams, each behind the seven control bytes of
the decode target (read chunking, read fault, write fault, request plan,
alloc fault; see decode_fuzz.cpp): uncompressed blocks of odd and even
length, the E8 header, verbatim and aligned offset blocks with small trees,
repeated offsets, length footers, blocks of length 0 and several frames. The
streams are made here from lists of literals and matches, with a bit writer
and canonical Huffman codes of their own, so that the seeds need nothing
outside this file.
"""

import heapq
import os
import struct
import subprocess
import sys
import tempfile

FRAME = 32768
STREAMS = []  # (stream, decoded bytes, translation size) of every stream made

# Position slots: extra offset bits and base values.
SLOT_EXTRA = [0, 0, 0, 0] + [n // 2 - 1 for n in range(4, 36)] + [17] * 15
SLOT_BASE = [0]
for n in range(1, 51):
    SLOT_BASE.append(SLOT_BASE[-1] + (1 << SLOT_EXTRA[n - 1]))


class BitWriter:
    """Bit fields most significant bit first into 16-bit little-endian words."""

    def __init__(self):
        self.out = bytearray()
        self.pending = 0
        self.nbits = 0

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.pending = (self.pending << 1) | ((value >> i) & 1)
            self.nbits += 1
            if self.nbits == 16:
                self.out += bytes([self.pending & 0xFF, self.pending >> 8])
                self.pending = 0
                self.nbits = 0

    def align(self):
        if self.nbits:
            self.put(0, 16 - self.nbits)

    def raw(self, data):
        assert self.nbits == 0
        self.out += data

    def finish(self):
        self.align()
        return bytes(self.out)


def huffman_lengths(freqs, limit):
    """Code lengths of a complete code over the symbols with nonzero freqs."""
    syms = [s for s, f in enumerate(freqs) if f]
    lengths = [0] * len(freqs)
    if not syms:
        return lengths
    if len(syms) == 1:
        # A lone symbol still needs a complete code: pair it with another.
        other = 1 if syms[0] == 0 else 0
        lengths[syms[0]] = lengths[other] = 1
        return lengths
    weights = list(freqs)
    while True:
        heap = [(weights[s], i, [s]) for i, s in enumerate(syms)]
        heapq.heapify(heap)
        depth = [0] * len(freqs)
        tie = len(heap)
        while len(heap) > 1:
            wa, _, a = heapq.heappop(heap)
            wb, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (wa + wb, tie, a + b))
            tie += 1
        if max(depth) <= limit:
            return depth
        weights = [(w + 1) // 2 if w else 0 for w in weights]


def canonical_codes(lengths):
    """(code, length) per symbol: by length, then symbol."""
    codes = {}
    code = 0
    for length in range(1, 17):
        for s, l in enumerate(lengths):
            if l == length:
                codes[s] = (code, length)
                code += 1
        code <<= 1
    return codes


def write_lengths(w, prev, new, first, last):
    """One code-length section: its pretree, then changes and runs."""
    tokens = []  # (pretree symbol, extra value, extra bits, following symbol or None)
    x = first
    while x < last:
        run = 1
        while x + run < last and new[x + run] == new[x]:
            run += 1
        if new[x] == 0 and run >= 20:
            n = min(run, 51)
            tokens.append((18, n - 20, 5, None))
        elif new[x] == 0 and run >= 4:
            n = min(run, 19)
            tokens.append((17, n - 4, 4, None))
        elif new[x] != 0 and run >= 4:
            n = min(run, 5)
            tokens.append((19, n - 4, 1, (prev[x] - new[x]) % 17))
        else:
            n = 1
            tokens.append(((prev[x] - new[x]) % 17, 0, 0, None))
        x += n
    freqs = [0] * 20
    for sym, _, _, follow in tokens:
        freqs[sym] += 1
        if follow is not None:
            freqs[follow] += 1
    pre = huffman_lengths(freqs, 15)
    for length in pre:
        w.put(length, 4)
    codes = canonical_codes(pre)
    for sym, value, nbits, follow in tokens:
        w.put(*codes[sym])
        if nbits:
            w.put(value, nbits)
        if follow is not None:
            w.put(*codes[follow])
    for i in range(first, last):
        prev[i] = new[i]


class Stream:
    """A stream being written, with the decoder's state that encoding needs."""

    def __init__(self, translation_size=0):
        self.w = BitWriter()
        self.r = [1, 1, 1]
        self.out_pos = 0
        self.main_lengths = [0] * 656
        self.length_lengths = [0] * 250
        self.expected = bytearray()  # the decoded bytes, before translation
        self.translation_size = translation_size
        self._stream_header()

    def _stream_header(self):
        if self.translation_size:
            self.w.put(1, 1)
            self.w.put(self.translation_size >> 16, 16)
            self.w.put(self.translation_size & 0xFFFF, 16)
        else:
            self.w.put(0, 1)

    def reset(self):
        """A reset point, at a frame's start: the stream header again, and
        the repeated offsets and code lengths afresh."""
        assert self.out_pos % FRAME == 0
        self._stream_header()
        self.r = [1, 1, 1]
        self.main_lengths = [0] * 656
        self.length_lengths = [0] * 250

    def _advance(self, n, items):
        before = self.out_pos
        self.out_pos += n
        assert before // FRAME == (self.out_pos - 1) // FRAME, "an element crosses a frame's end"
        if self.out_pos % FRAME == 0:
            items.append(("align",))

    def _match_items(self, offset, length, aligned, items):
        r = self.r
        if offset == r[0]:
            slot, bits = 0, []
        elif offset == r[1]:
            slot, bits = 1, []
            r[0], r[1] = r[1], r[0]
        elif offset == r[2]:
            slot, bits = 2, []
            r[0], r[2] = r[2], r[0]
        else:
            formatted = offset + 2
            slot = max(s for s in range(30) if SLOT_BASE[s] <= formatted)
            extra = SLOT_EXTRA[slot]
            v = formatted - SLOT_BASE[slot]
            assert v < (1 << extra) or extra == 0
            if extra == 0:
                bits = []
            elif aligned and extra >= 3:
                bits = ([("bits", v >> 3, extra - 3)] if extra > 3 else []) + [("aligned", v & 7)]
            else:
                bits = [("bits", v, extra)]
            r[0], r[1], r[2] = offset, r[0], r[1]
        header = length - 2 if length <= 8 else 7
        items.append(("main", 256 + slot * 8 + header))
        if header == 7:
            items.append(("len", length - 9))
        items.extend(bits)

    def compressed(self, elements, aligned=False, block_length=None):
        """A verbatim (or aligned offset) block of literals (ints) and
        matches ((offset, length) tuples)."""
        items = []
        produced = 0
        for e in elements:
            if isinstance(e, int):
                items.append(("main", e))
                self.expected.append(e)
                self._advance(1, items)
                produced += 1
            else:
                offset, length = e
                self._match_items(offset, length, aligned, items)
                for _ in range(length):
                    self.expected.append(self.expected[-offset])
                self._advance(length, items)
                produced += length
        assert block_length is None or block_length == produced
        main_f = [0] * 656
        len_f = [0] * 250
        al_f = [0] * 8
        for it in items:
            if it[0] == "main":
                main_f[it[1]] += 1
            elif it[0] == "len":
                len_f[it[1]] += 1
            elif it[0] == "aligned":
                al_f[it[1]] += 1
        main = huffman_lengths(main_f[:496], 16) + [0] * 160
        lens = huffman_lengths(len_f[:249], 16) + [0]
        w = self.w
        w.put(2 if aligned else 1, 3)
        w.put(produced >> 8, 16)
        w.put(produced & 0xFF, 8)
        if aligned:
            al = huffman_lengths(al_f, 7)
            for length in al:
                w.put(length, 3)
            al_codes = canonical_codes(al)
        write_lengths(w, self.main_lengths, main, 0, 256)
        write_lengths(w, self.main_lengths, main, 256, 496)
        write_lengths(w, self.length_lengths, lens, 0, 249)
        main_codes = canonical_codes(main)
        len_codes = canonical_codes(lens)
        for it in items:
            if it[0] == "main":
                w.put(*main_codes[it[1]])
            elif it[0] == "len":
                w.put(*len_codes[it[1]])
            elif it[0] == "bits":
                w.put(it[1], it[2])
            elif it[0] == "aligned":
                w.put(*al_codes[it[1]])
            else:
                w.align()

    def uncompressed(self, data, r=(1, 1, 1)):
        w = self.w
        w.put(3, 3)
        w.put(len(data) >> 8, 16)
        w.put(len(data) & 0xFF, 8)
        if w.nbits == 0:
            w.put(0, 16)  # on a word boundary already: a whole padding word
        else:
            w.align()
        w.raw(struct.pack("<III", *r))
        w.raw(bytes(data))
        if len(data) % 2:
            w.raw(b"\0")
        self.r = list(r)
        self.expected += bytes(data)
        self.out_pos += len(data)

    def finish(self):
        data = self.w.finish()
        STREAMS.append((data, bytes(self.expected), self.translation_size))
        return data


def fill_to(stream, elements, target, offset):
    """Appends matches of the given offset until the output reaches target,
    never crossing a frame's end."""
    pos = stream.out_pos + sum(1 if isinstance(e, int) else e[1] for e in elements)
    while pos < target:
        room = FRAME - pos % FRAME
        n = min(257, target - pos, room)
        if n < 2:
            elements.append(stream_byte(pos))  # a single byte is a literal
            pos += 1
            continue
        elements.append((offset, n))
        pos += n
    return elements


def stream_byte(pos):
    return 0x41 + pos % 26


TEXT = (b"The decoder reads untrusted bytes; its users must be able to run it on anything. "
        b"Matches copy from the window, and repeated offsets come back often. ")


def verbatim_text():
    s = Stream()
    els = list(TEXT)
    els += [(len(TEXT), 100), (len(TEXT), 40), (7, 12), (len(TEXT), 20), (7, 9), (1, 30), (3, 5)]
    fill_to(s, els, 70000, len(TEXT))
    s.compressed(els)
    return s.finish()


def aligned_offsets():
    s = Stream()
    els = list(TEXT) + list(range(256))
    n = len(els)
    els += [(n - 10, 50), (n - 100, 33), (1000 - 837, 20), (n, 257), (n - 3, 9), (200, 17)]
    fill_to(s, els, 66000, 300)
    s.compressed(els, aligned=True)
    return s.finish()


def uncompressed_mixed():
    s = Stream()
    s.uncompressed(b"odd length!!!", (1, 2, 3))  # 13 bytes: a padding byte follows
    els = [(1, 257)] * 3 + [(13, 13)]
    fill_to(s, els, FRAME - 100, 13)
    s.compressed(els)
    s.uncompressed(bytes(range(200)))  # across the first frame's end
    s.uncompressed(b"")  # length 0
    s.uncompressed(b"even", (5, 6, 7))
    els = [(4, 4), (200, 100)]
    fill_to(s, els, 2 * FRAME, 4)  # ends on a frame boundary: the next header runs out
    s.compressed(els)
    return s.finish()


def e8_translation():
    s = Stream(translation_size=12000000)
    code = bytearray()
    for i in range(40):
        code += b"\x55\x8b\xec\xe8" + struct.pack("<i", 1000 * i - 20000) + b"\x5d\xc3"
    els = list(code)
    fill_to(s, els, 3 * FRAME, len(code))
    s.compressed(els)
    return s.finish()


def multiblock():
    s = Stream()
    s.compressed([], block_length=0)  # length 0, trees all the same
    els = list(b"abcabcabc") + [(3, 40), (9, 3)]
    s.compressed(els)
    els = list(b"xyz") + [(40, 60), (3, 8), (100, 9)]
    s.compressed(els, aligned=True)
    els = [(3, 10)]
    fill_to(s, els, FRAME + 1000, 120)
    s.compressed(els)  # changes against the previous block's lengths
    return s.finish()


def resets_every_two_frames():
    """Reset points every two frames, each block ending at one: a verbatim
    block of two frames, an uncompressed block of odd length (its padding
    byte before the next block) and an aligned offset block, then a block
    past the last reset point into a short frame."""
    s = Stream()
    s.compressed(fill_to(s, list(TEXT) + [(len(TEXT), 200)], 2 * FRAME, len(TEXT)))
    s.reset()
    s.uncompressed(bytes(stream_byte(p) for p in range(2 * FRAME, 2 * FRAME + 1001)))
    s.compressed(fill_to(s, [], 4 * FRAME, 26), aligned=True)
    s.reset()
    s.compressed(fill_to(s, list(b"after the second reset") + [(22, 100)], 4 * FRAME + 5000, 22))
    return s.finish()


def long_codes():
    """Codes longer than the 12 index bits of the main and length tables, used
    in runs long enough for the fast loop: Fibonacci counts give the
    rarest symbols codes of up to 16 bits."""
    s = Stream()
    fib = [1, 1]
    while len(fib) < 17:
        fib.append(fib[-1] + fib[-2])
    els = []
    for i in range(17):
        els += [0x41 + i] * fib[i]
    x = 12345
    for i in range(len(els) - 1, 0, -1):  # a fixed shuffle
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        j = x % (i + 1)
        els[i], els[j] = els[j], els[i]
    s.compressed(els)
    matches = []
    for i in range(14):
        matches += [(1, 9 + i)] * fib[i]
    for i in range(len(matches) - 1, 0, -1):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        j = x % (i + 1)
        matches[i], matches[j] = matches[j], matches[i]
    s.compressed([0x5A] + matches)
    s.compressed(fill_to(s, [], FRAME, 300))
    return s.finish()


def control(chunk=0, chunk2=0, fail_read=0, write_fault=0, write_at=1, plan=0, param=0, fail_alloc=0,
            window=0, reset=0, in_buf=0, length=0):
    return bytes([chunk | chunk2 << 4, fail_read,
                  (write_fault << 6 | (write_at - 1)) if write_fault else 0,
                  plan | param << 2, fail_alloc, window | reset << 3 | in_buf << 5, length])


def decode_seeds():
    text = verbatim_text()
    mixed = uncompressed_mixed()
    aligned = aligned_offsets()
    return {
        "empty": control(),
        "verbatim-text": control() + text,
        "aligned-offsets": control() + aligned,
        "uncompressed-mixed": control() + mixed,
        "e8-translation": control() + e8_translation(),
        "multiblock": control() + multiblock(),
        "long-codes": control() + long_codes(),
        # The same streams under other I/O: odd alternating read sizes and
        # varying requests; a failing read; a short write; small requests
        # with requests of 0 between them; a refused input buffer.
        "chunked-varying-requests": control(chunk=3, chunk2=6, plan=2, param=5) + text,
        "read-fault": control(chunk=9, fail_read=3) + mixed,
        "short-write": control(write_fault=2, write_at=2) + aligned,
        "small-requests": control(plan=1, param=16 | 5) + mixed,
        "alloc-fault": control(fail_alloc=3) + text,
        # The same streams under other configurations: the largest window,
        # a small input buffer, an expected length that ends inside a frame,
        # reset points every frame.
        "window-21": control(window=6) + aligned,
        "small-input-buffer": control(window=1, in_buf=5) + text,
        "length-inside-a-frame": control(length=40) + mixed,
        "reset-every-frame": control(reset=1, length=64) + mixed,
    }


def stream_control(window=0, reset=0, in_buf=0, length=0, pieces=0, room=0, careful=False, separate_end=False):
    return bytes([window | reset << 3 | in_buf << 5, length & 0xFF, length >> 8 & 0xFF, length >> 16 & 0xFF,
                  pieces, room, (1 if careful else 0) | (2 if separate_end else 0)])


def stream_seeds():
    """The decode seeds' streams, made again, in pieces of many sizes."""
    made = len(STREAMS)
    text, mixed, aligned = verbatim_text(), uncompressed_mixed(), aligned_offsets()
    e8, multi, long = e8_translation(), multiblock(), long_codes()
    resets = resets_every_two_frames()
    length = {data: len(expected) for data, expected, _ in STREAMS[made:]}
    del STREAMS[made:]  # checked once, as decode seeds
    return {
        "empty": stream_control(),
        # Byte by byte into ample room, and into room of one byte.
        "verbatim-text-bytes": stream_control(pieces=1) + text,
        "aligned-offsets-tiny-room": stream_control(pieces=0x0B, room=1) + aligned,
        # Drawn sizes of both; the end said by a call of its own.
        "uncompressed-mixed-drawn": stream_control(pieces=0x50, room=0x30, separate_end=True) + mixed,
        "long-codes-careful": stream_control(pieces=2, room=0x70, careful=True) + long,
        "window-21": stream_control(window=6, pieces=0xA0) + aligned,
        "smallest-buffer": stream_control(window=1, pieces=0x0F, room=0x0E) + multi,
        # Lengths: the stream's own (with bytes after it, which are not the
        # stream's), one inside a frame, one past the stream's end.
        "e8-length-then-more": stream_control(length=length[e8], pieces=3) + e8 + bytes(range(40)),
        "multiblock-length": stream_control(length=length[multi], pieces=0x90, room=0xC0) + multi,
        "mixed-length-inside-a-frame": stream_control(length=40 * 1021, pieces=0x0C) + mixed,
        "text-length-past-the-end": stream_control(length=length[text] + 1, pieces=5) + text,
        "reset-every-frame": stream_control(reset=1, length=64 * 1021, pieces=0x0D, room=0x09) + mixed,
        # Reset points every two frames (interval 2), with the length and
        # without (then the short last frame never comes out).
        "resets-every-two-frames": stream_control(reset=2, length=length[resets], pieces=0x0A) + resets,
        "resets-no-length-drawn": stream_control(reset=2, pieces=0xE0, room=0x70) + resets,
    }


def huffman_seeds():
    # byte 0: tree in bits 0-1, mode in bits 2-4; byte 1: table fill value.
    def seed(tree, mode, fill, body):
        return bytes([tree | mode << 2, fill]) + bytes(body)

    return {
        "pretree-complete": seed(0, 2, 0, [4] * 12 + [5] * 8),
        "pretree-overfull": seed(0, 0, 7, [1] * 20),
        "main-sparse": seed(1, 4, 0x33, [0, 9, 232, 1, 200, 5, 100, 14, 239, 16]),
        "main-direct-only": seed(1, 6, 0, [8] * 256 + [0xFC] * 40),  # 0xFC: 14 bits
        "length-complete": seed(2, 3, 0xFF, [9] * 100 + [12] * 30),
        "aligned-empty": seed(3, 0, 0, [0] * 8),
        "aligned-complete": seed(3, 2, 1, [3] * 8),
    }


def write_all(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        if not name.startswith("found-"):
            os.remove(os.path.join(directory, name))
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        print(f"{os.path.join(directory, name)}: {len(data)} bytes")


def e8_translate(frame, position, size):
    """The output form of one frame whose calls were translated (every frame
    of these seeds is: they are short, armed and over 10 bytes)."""
    buf = bytearray(frame)
    i, cur = 0, position
    while i < len(buf) - 10:
        byte = buf[i]
        i += 1
        if byte != 0xE8:
            cur += 1
            continue
        value = int.from_bytes(buf[i:i + 4], "little", signed=True)
        if -cur <= value < size:
            value = value + size if value < 0 else value - cur
            buf[i:i + 4] = (value & 0xFFFFFFFF).to_bytes(4, "little")
        i += 4
        cur += 5
    return bytes(buf)


def check(lzxdec):
    """Decodes every stream with the given lzxdec: exit status 0 (the input ran
    out) and the complete frames of the decoded bytes as output."""
    with tempfile.TemporaryDirectory() as work:
        for data, expected, translation_size in STREAMS:
            with open(os.path.join(work, "input.bin"), "wb") as f:
                f.write(data)
            status = subprocess.run([os.path.abspath(lzxdec)], cwd=work).returncode
            with open(os.path.join(work, "output.bin"), "rb") as f:
                out = f.read()
            whole = expected[: len(expected) // FRAME * FRAME]
            if translation_size:
                whole = b"".join(e8_translate(whole[p:p + FRAME], p, translation_size)
                                 for p in range(0, len(whole), FRAME))
            ok = status == 0 and out == whole
            print(f"check: {len(data)}-byte stream, {len(out)} bytes out, status {status}: {'ok' if ok else 'WRONG'}")
            if not ok:
                sys.exit(1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_all(os.path.join(here, "corpus", "decode"), decode_seeds())
    write_all(os.path.join(here, "corpus", "stream"), stream_seeds())
    write_all(os.path.join(here, "corpus", "huffman"), huffman_seeds())
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        check(sys.argv[2])


if __name__ == "__main__":
    main()
