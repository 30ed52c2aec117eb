// Fuzz target "decode": the whole decoder (lzx_create, lzx_decode,
// lzx_destroy) over an in-memory io_system, on arbitrary bytes. The first five
// bytes of an input steer the I/O; the rest is the stream:
//
//   byte 0  read chunking: the low nibble picks the most bytes one read
//           delivers (CHUNKS below; 0: all that is asked); a nonzero high
//           nibble picks a second size, and reads then alternate between both
//   byte 1  the k-th read returns -1 (0: none)
//   byte 2  write fault, bits 6-7: 0 none, 1 the write returns -1, 2 it takes
//           one byte fewer than asked, 3 it takes nothing; bits 0-5: k - 1
//   byte 3  request plan, bits 0-1: 0 one request of LZX_REQUEST_BYTES, as the
//           program makes; 1 up to MAX_CALLS requests of REQUESTS[p & 15];
//           2 up to MAX_CALLS requests of sizes varying with p; 3 one request
//           of REQUESTS[p & 15]; p = bits 2-7, and p & 16 adds a request of 0
//           bytes after every call
//   byte 4  1, 2 or 3: that alloc returns null; any other value: none
//   byte 5  the decoder's configuration, bits 0-2: window bits 15 + (v % 7);
//           bits 3-4: frames between reset points, 0, 1, 2 or 5; bits 5-7:
//           the input buffer, IN_BUFS[v]
//   byte 6  the expected output length in units of 1021 bytes (0: none)
//
// Missing control bytes count as 0, so the empty input is the empty stream
// under the program's own conditions (bytes 5 and 6 both 0 create the decoder
// with lzx_create, as the program does).
//
// What must hold for every input (a violation aborts):
//  - lzx_create (or lzx_create_with_config) makes exactly the record, window
//    and input buffer requests, of the configured sizes;
//    it returns null exactly when one was refused, and then holds nothing and
//    has done no I/O. Decoding allocates nothing; lzx_destroy frees all three,
//    input buffer first, record last.
//  - Every result is LZX_OK, LZX_ERR_READ, LZX_ERR_WRITE or LZX_ERR_DECODE;
//    LZX_ERR_ARGS comes for a null decoder or a negative request only, and is
//    not stored.
//  - A call that returns LZX_OK wrote exactly its request; a failing call
//    wrote at most its request. Under the program's request and without an
//    expected length every write is a whole frame of 32768 bytes.
//  - A read returning -1 ends decoding at once with LZX_ERR_READ and sets
//    read_failed; read_failed is never set otherwise. LZX_ERR_READ without a
//    read failure means the input really ran out: all of it was delivered and
//    read then returned 0 twice.
//  - A write taking less than asked ends decoding at once with LZX_ERR_WRITE,
//    and LZX_ERR_WRITE comes only so.
//  - A failed decoder answers every later call with its code and calls
//    neither read nor write.
//  - Every read asks for the whole input buffer; every write and copy stays
//    inside the decoder's buffers. Under AddressSanitizer the input buffer
//    beyond what read delivered is poisoned: the decoder uses no byte behind
//    the end of its input.
//  - The output is a prefix of what whole reads under the program's request
//    give, and equal to it under the program's request when no fault fired:
//    read chunking never changes the bytes, and a failure only cuts them short.
//    Without a fault, a run that fails fails with the code of that reference.
//  - The careful path alone (careful_only) makes the same I/O calls with the
//    same results, writes the same bytes and returns the same codes as the
//    decoder with its fast loop, under the same I/O.
//
// And lzx_decode_memory on the same stream and configuration (the program's
// where bytes 5 and 6 are 0), which decodes straight into its output buffer:
// on the fast loop and on the careful path it returns the code, reports the
// count and writes the bytes of the ring path it replaced (lzx_decode over
// the memory io_system), into an output buffer of a size picked by byte 1
// (room to spare, exactly what the ring path writes with room to spare, a
// byte more or less, half of it, a frame less a byte more, none, the
// length). Under AddressSanitizer both the input, which ends with the fuzz
// input's allocation, and the output buffer are exactly their size: the
// direct path reads nothing past the input and writes nothing past the
// buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "io/io_system.h"
#include "lzx/decoder.h"
#include "lzx/memory_decode.h"
#include "tests/support/mem_io.h"

namespace {

constexpr size_t CONTROL_BYTES = 7;
constexpr size_t MAX_STREAM_BYTES = 65536;  // keeps every run short
constexpr int32_t MAX_CALLS = 64;

constexpr int32_t CHUNKS[16] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 255, 1024, 4097, 32769};
constexpr int32_t REQUESTS[16] = {1,     2,     3,     7,     100,   1000,   4095,    32767,
                                  32768, 32769, 65535, 65536, 98304, 100000, 1048576, LZX_REQUEST_BYTES};

constexpr uint32_t IN_BUFS[8] = {LZX_IN_BUF_SIZE, 2, 3, 16, 33, 64, 4097, 65537};  // no window's size
constexpr uint32_t RESET_INTERVALS[4] = {0, 1, 2, 5};

enum write_fault { WRITE_OK = 0, WRITE_FAILS = 1, WRITE_SHORT = 2, WRITE_TAKES_NOTHING = 3 };

struct fuzz_config {
    int32_t chunk[2] = {0, 0};  // alternating most-bytes-per-read; 0: unlimited
    int32_t fail_read_at = 0;   // 1-based; 0: none
    int32_t write_fault = WRITE_OK;
    int32_t fault_write_at = 0;  // 1-based
    int32_t fail_alloc_at = 0;   // 1-based; 0: none
    uint32_t plan = 0;
    uint32_t plan_param = 0;
    bool configured = false;  // created with lzx_create_with_config
    lzx_config lzx = LZX_DEFAULT_CONFIG;
};

// The request of call number `call` (0-based), or 0 when the plan is done.
int32_t planned_request(const fuzz_config& c, int32_t call) {
    switch (c.plan) {
        case 0: return call == 0 ? LZX_REQUEST_BYTES : 0;
        case 1: return call < MAX_CALLS ? REQUESTS[c.plan_param & 15] : 0;
        case 2: {
            if (call >= MAX_CALLS) return 0;
            uint32_t x = c.plan_param * 2654435761u + static_cast<uint32_t>(call) * 40503u;
            return REQUESTS[(x >> 13) & 15];
        }
        default: return call == 0 ? REQUESTS[c.plan_param & 15] : 0;
    }
}

enum phase { CREATING, DECODING, DESTROYING };

// The in-memory system does the I/O, the faults and the bookkeeping; its
// operations are wrapped here by the checks of every call. Its 100 MiB
// blocks are kept from one run to the next (a fresh one per run, which the
// sanitizer's allocator maps and poisons whole, would cost more than most
// runs' decoding), and under AddressSanitizer everything in the input buffer
// past what the last read delivered is unaddressable.
struct fuzz_io {
    mem_io mem;       // the decoder's system: &mem.ops
    io_system inner;  // mem's own operations

    const std::vector<uint8_t>* expect = nullptr;  // output must be a prefix of this
    std::vector<int64_t>* trace = nullptr;         // every call and its result, in order
    size_t call_written = 0;                       // bytes taken during the current lzx_decode call
    size_t failed_write_taken = 0;                 // of which by the write that took less than asked
    bool whole_frames = false;                     // only 32768-byte writes allowed

    phase stage = CREATING;
    int32_t zero_reads = 0;
    bool read_failed = false;   // some read returned -1
    bool write_failed = false;  // some write took less than asked
    int32_t terminal = LZX_OK;  // the I/O result after which no I/O may follow

    const uint8_t* in_buf = nullptr;  // from alloc number 3
    uint32_t window_size = LZX_WINDOW_SIZE;
    uint32_t in_buf_size = LZX_IN_BUF_SIZE;
    const uint8_t* window = nullptr;
    const uint8_t* e8_buffer = nullptr;
};

fuzz_io* current = nullptr;  // free and copy receive no system

// Whether [p, p + n) lies within [base, base + size).
bool inside(const void* p, int32_t n, const uint8_t* base, size_t size) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(base);
    return base && n >= 0 && at >= start && static_cast<size_t>(n) <= size &&
           at - start <= size - static_cast<size_t>(n);
}

io_file fz_open(const io_system*, const char*, int32_t) {
    FUZZ_CHECK(false, "the decoder opens no files");
    return nullptr;
}
int32_t fz_close(io_file) {
    FUZZ_CHECK(false, "the decoder closes no files");
    return -1;
}
int32_t fz_seek(io_file, int32_t, int32_t) {
    FUZZ_CHECK(false, "the decoder never seeks");
    return -1;
}
int32_t fz_tell(io_file) {
    FUZZ_CHECK(false, "the decoder never asks the position");
    return 0;
}
void fz_message(io_file, const char*, ...) {
    FUZZ_CHECK(false, "the decoder prints nothing");
}

int32_t fz_read(io_file f, void* buffer, int32_t bytes) {
    fuzz_io* m = current;
    FUZZ_CHECK(f == mem_io_input(&m->mem), "read goes to the input handle");
    FUZZ_CHECK(m->stage == DECODING, "read only while decoding");
    FUZZ_CHECK(m->terminal == LZX_OK, "no read after a read failure, the end of input or a write failure");
    FUZZ_CHECK(buffer == m->in_buf && bytes == static_cast<int32_t>(m->in_buf_size),
               "every read fills the whole input buffer from its start");
    const int32_t n = m->inner.read(f, buffer, bytes);
    if (n < 0) {
        m->read_failed = true;
        m->terminal = LZX_ERR_READ;
    } else if (n == 0 && ++m->zero_reads == 2) {
        m->terminal = LZX_ERR_READ;
    }
    if (m->trace) m->trace->insert(m->trace->end(), {'r', n});
    return n;
}

int32_t fz_write(io_file f, const void* buffer, int32_t bytes) {
    fuzz_io* m = current;
    FUZZ_CHECK(f == mem_io_output(&m->mem), "write goes to the output handle");
    FUZZ_CHECK(m->stage == DECODING, "write only while decoding");
    FUZZ_CHECK(m->terminal == LZX_OK, "no write after a read failure, the end of input or a write failure");
    FUZZ_CHECK(inside(buffer, bytes, m->window, m->window_size) || inside(buffer, bytes, m->e8_buffer, LZX_FRAME_SIZE),
               "output comes from the window or the translation buffer");
    std::vector<uint8_t>& out = m->mem.output;
    if (m->whole_frames)
        FUZZ_CHECK(bytes == static_cast<int32_t>(LZX_FRAME_SIZE) ||
                       (bytes == 0 && out.size() == static_cast<size_t>(LZX_REQUEST_BYTES)),
                   "under the program's request only whole frames are written");
    const size_t before = out.size();
    const int32_t taken = m->inner.write(f, buffer, bytes);
    const size_t n = out.size() - before;
    FUZZ_CHECK(n == static_cast<size_t>(std::max(taken, 0)), "the memory system keeps what it takes");
    if (m->expect) {
        FUZZ_CHECK(out.size() <= m->expect->size(), "output no longer than with whole reads");
        FUZZ_CHECK(n == 0 || std::memcmp(out.data() + before, m->expect->data() + before, n) == 0,
                   "output bytes equal those of whole reads");
    }
    m->call_written += n;
    if (m->trace) m->trace->insert(m->trace->end(), {'w', bytes, taken});
    if (taken != bytes) {
        m->failed_write_taken = n;
        m->write_failed = true;
        m->terminal = LZX_ERR_WRITE;
    }
    return taken;
}

void* fz_alloc(const io_system* sys, int32_t bytes) {
    fuzz_io* m = current;
    FUZZ_CHECK(sys == &m->mem.ops, "alloc receives the decoder's system");
    FUZZ_CHECK(m->stage == CREATING, "memory is requested only by lzx_create");
    const int32_t expected[3] = {static_cast<int32_t>(sizeof(lzx_decoder)), static_cast<int32_t>(m->window_size),
                                 static_cast<int32_t>(m->in_buf_size)};
    const int32_t number = m->mem.allocs + 1;
    FUZZ_CHECK(number <= 3, "three requests: record, window, input buffer");
    FUZZ_CHECK(bytes == expected[number - 1], "requests come in the order record, window, input buffer");
    void* p = m->inner.alloc(sys, bytes);
    FUZZ_CHECK(p != nullptr || number == m->mem.fail_alloc_at, "the fuzzer's own memory");
    if (number == 3) m->in_buf = static_cast<const uint8_t*>(p);
    return p;
}

void fz_free(void* pointer) {
    fuzz_io* m = current;
    FUZZ_CHECK(m->stage != DECODING, "decoding releases nothing");
    const std::vector<void*>& live = m->mem.live;
    FUZZ_CHECK(!pointer || std::find(live.begin(), live.end(), pointer) != live.end(),
               "free only what alloc handed out, once");
    m->inner.free(pointer);
}

void fz_copy(const void* source, void* destination, int32_t bytes) {
    fuzz_io* m = current;
    FUZZ_CHECK(m->stage == DECODING, "copies only while decoding");
    FUZZ_CHECK(inside(destination, bytes, m->window, m->window_size) ||
                   inside(destination, bytes, m->e8_buffer, LZX_FRAME_SIZE),
               "copies go into the window or the translation buffer");
    m->inner.copy(source, destination, bytes);
}

bool known_code(int32_t code) {
    return code == LZX_OK || code == LZX_ERR_ARGS || code == LZX_ERR_READ || code == LZX_ERR_WRITE ||
           code == LZX_ERR_DECODE;
}

struct run_outcome {
    bool created = false;
    int32_t code = LZX_OK;  // result of the last call made by the plan
    size_t written = 0;
    bool fault_fired = false;  // an injected read or write fault took effect
};

// One run of the decoder over the stream, under the I/O that c describes;
// careful keeps it off the fast loop. expect, capture and trace may be null.
run_outcome run(const fuzz_config& c, bool careful, const uint8_t* stream, size_t size,
                const std::vector<uint8_t>* expect, std::vector<uint8_t>* capture, std::vector<int64_t>* trace) {
    fuzz_io m;
    mem_io_init(&m.mem, std::vector<uint8_t>(stream, stream + size));
    m.mem.chunks = {c.chunk[0], c.chunk[1]};
    m.mem.fail_read_at = c.fail_read_at;
    if (c.write_fault == WRITE_FAILS) m.mem.fail_write_at = c.fault_write_at;
    if (c.write_fault == WRITE_SHORT || c.write_fault == WRITE_TAKES_NOTHING) {
        m.mem.short_write_at = c.fault_write_at;
        m.mem.short_write_by = c.write_fault == WRITE_SHORT ? 1 : INT32_MAX;
    }
    m.mem.fail_alloc_at = c.fail_alloc_at;
    m.mem.poison_whole_input = true;
    // Small input buffers are kept (and poisoned behind each read) as the
    // large one is; a window, kept or not, is never poisoned.
    m.mem.input_buffer_bytes = static_cast<int32_t>(c.lzx.in_buf_size);
    m.mem.keep_from_bytes = std::min(static_cast<int32_t>(c.lzx.in_buf_size), MEM_IO_KEEP_LARGE);
    m.inner = m.mem.ops;
    m.mem.ops = {fz_open, fz_close, fz_read, fz_write, fz_seek, fz_tell, fz_message, fz_alloc, fz_free, fz_copy};
    m.expect = expect;
    m.trace = trace;
    m.whole_frames = c.plan == 0 && c.lzx.length == 0;
    m.window_size = 1u << c.lzx.window_bits;
    m.in_buf_size = c.lzx.in_buf_size;
    current = &m;
    run_outcome out;

    lzx_decoder* d = nullptr;
    if (!c.configured) {
        d = lzx_create(&m.mem.ops, mem_io_input(&m.mem), mem_io_output(&m.mem));
    } else {
        const int32_t rc = lzx_create_with_config(&m.mem.ops, mem_io_input(&m.mem), mem_io_output(&m.mem), &c.lzx, &d);
        FUZZ_CHECK((rc == LZX_OK) == (d != nullptr) && (rc == LZX_OK || rc == LZX_ERR_MEMORY),
                   "a valid configuration is created, or refused for want of memory");
    }
    if (c.fail_alloc_at) {
        FUZZ_CHECK(d == nullptr, "lzx_create fails when a request is refused");
        FUZZ_CHECK(m.mem.live_allocs == 0 && m.mem.foreign_frees == 0, "a failed lzx_create keeps nothing");
        FUZZ_CHECK(m.mem.reads == 0 && m.mem.writes == 0, "a failed lzx_create does no I/O");
        FUZZ_CHECK(m.mem.allocs == (c.fail_alloc_at == 1 ? 1 : 3),
                   "a refused record stops at once; otherwise all three are requested");
        current = nullptr;
        return out;
    }
    FUZZ_CHECK(d != nullptr, "lzx_create succeeds when memory is given");
    FUZZ_CHECK(m.mem.allocs == 3 && m.mem.live_allocs == 3, "the decoder holds three allocations");
    out.created = true;
    d->careful_only = careful ? 1 : 0;
    m.stage = DECODING;
    m.window = d->window;
    m.e8_buffer = d->e8_buffer;

    FUZZ_CHECK(lzx_decode(nullptr, 1) == LZX_ERR_ARGS, "no decoder");
    FUZZ_CHECK(lzx_decode(d, -1) == LZX_ERR_ARGS, "a negative request");
    FUZZ_CHECK(lzx_decode(d, 0) == LZX_OK, "a request of 0 bytes");
    FUZZ_CHECK(d->error == LZX_OK && m.mem.reads == 0 && m.mem.writes == 0, "argument checks change nothing");

    int32_t code = LZX_OK;
    int32_t request = 0;
    for (int32_t call = 0; (request = planned_request(c, call)) != 0; call++) {
        m.call_written = 0;
        code = lzx_decode(d, request);
        if (trace) trace->insert(trace->end(), {'c', code, static_cast<int64_t>(m.call_written)});
        FUZZ_CHECK(known_code(code) && code != LZX_ERR_ARGS, "a known result code");
        FUZZ_CHECK((d->read_failed != 0) == m.read_failed, "read_failed is set exactly when read failed");
        FUZZ_CHECK(m.terminal == LZX_OK || code == m.terminal,
                   "a read failure, the end of input or a write failure ends the call with its code");
        if (code == LZX_OK) {
            FUZZ_CHECK(m.call_written == static_cast<size_t>(request), "LZX_OK means the request was written");
        } else {
            FUZZ_CHECK(m.call_written <= static_cast<size_t>(request), "a failing call writes at most its request");
            FUZZ_CHECK(d->error == code, "the failure is stored");
            FUZZ_CHECK(code == LZX_ERR_DECODE || m.terminal == code, "LZX_ERR_READ and LZX_ERR_WRITE come from I/O");
            if (code == LZX_ERR_READ && !m.read_failed)
                FUZZ_CHECK(m.mem.input_pos == m.mem.input.size() && m.zero_reads == 2,
                           "running out of input means all of it was read");
            break;
        }
        if (c.plan_param & 16) {
            const int32_t calls = m.mem.reads + m.mem.writes;
            FUZZ_CHECK(lzx_decode(d, 0) == LZX_OK && m.mem.reads + m.mem.writes == calls,
                       "a request of 0 bytes does nothing");
        }
    }
    if (m.whole_frames)
        FUZZ_CHECK((m.mem.output.size() - m.failed_write_taken) % LZX_FRAME_SIZE == 0,
                   "under the program's request whole frames only");

    if (code != LZX_OK) {
        // Sticky: the same code whatever is asked, and no I/O at all.
        const int32_t calls = m.mem.reads + m.mem.writes;
        const int32_t again[] = {request, 1, 0, LZX_REQUEST_BYTES};
        for (int32_t r : again) FUZZ_CHECK(lzx_decode(d, r) == code, "a failed decoder repeats its code");
        FUZZ_CHECK(lzx_decode(d, -1) == LZX_ERR_ARGS && d->error == code, "LZX_ERR_ARGS is not stored");
        FUZZ_CHECK(m.mem.reads + m.mem.writes == calls, "a failed decoder neither reads nor writes");
    }

    void* record = d;
    void* window = d->window;
    void* in_buf = d->in_buf;
    m.stage = DESTROYING;
    lzx_destroy(d);
    FUZZ_CHECK(m.mem.live_allocs == 0 && m.mem.foreign_frees == 0, "lzx_destroy releases every allocation");
    const std::vector<void*>& freed = m.mem.freed;
    FUZZ_CHECK(freed.size() == 3 && freed[0] == in_buf && freed[1] == window && freed[2] == record,
               "released in the order input buffer, window, record");
    current = nullptr;

    out.code = code;
    out.written = m.mem.output.size();
    if (capture) *capture = std::move(m.mem.output);
    out.fault_fired = m.read_failed || m.write_failed;
    return out;
}

// Direct decoding against the ring path, into a buffer of the size that pick
// chooses.
constexpr size_t MEMORY_ROOM = size_t{1} << 20;
void compare_memory_paths(const fuzz_config& c, const uint8_t* stream, size_t size, uint8_t pick) {
    const lzx_config config = c.configured ? c.lzx : LZX_DEFAULTS;
    auto decode = [&](const lzx_memory_paths& paths, size_t capacity, std::vector<uint8_t>* out) {
        out->assign(capacity, 0);
        size_t written = capacity + 1;
        const int32_t code = lzx_decode_memory_on(&paths, stream, size, out->data(), capacity, &config, &written);
        FUZZ_CHECK(written <= capacity, "no more reported than there is room for");
        out->resize(written);
        return code;
    };
    std::vector<uint8_t> ring, direct;
    decode({true, false}, MEMORY_ROOM, &ring);
    const size_t ref = ring.size();
    const size_t choices[8] = {MEMORY_ROOM, ref,
                               ref + 1,     ref > 0 ? ref - 1 : 0,
                               ref / 2,     ref + LZX_FRAME_SIZE - 1,
                               0,           config.length != 0 ? static_cast<size_t>(config.length) : ref + 17};
    const size_t capacity = choices[pick & 7];
    const int32_t ring_code = decode({true, false}, capacity, &ring);
    FUZZ_CHECK(known_code(ring_code), "a known result code");
    for (const bool careful : {false, true}) {
        const int32_t direct_code = decode({false, careful}, capacity, &direct);
        FUZZ_CHECK(direct_code == ring_code, "direct decoding ends as the ring does");
        FUZZ_CHECK(direct == ring, "direct decoding writes the ring's bytes");
    }
}

fuzz_config config_from(const uint8_t* data, size_t size) {
    uint8_t b[CONTROL_BYTES] = {};
    for (size_t i = 0; i < CONTROL_BYTES && i < size; i++) b[i] = data[i];
    fuzz_config c;
    c.chunk[0] = CHUNKS[b[0] & 15];
    c.chunk[1] = (b[0] >> 4) ? CHUNKS[b[0] >> 4] : c.chunk[0];
    c.fail_read_at = b[1];
    c.write_fault = b[2] >> 6;
    c.fault_write_at = c.write_fault ? (b[2] & 63) + 1 : 0;
    c.plan = b[3] & 3;
    c.plan_param = b[3] >> 2;
    c.fail_alloc_at = (b[4] >= 1 && b[4] <= 3) ? b[4] : 0;
    c.configured = b[5] != 0 || b[6] != 0;
    c.lzx.window_bits = LZX_MIN_WINDOW_BITS + (b[5] & 7) % 7;
    c.lzx.reset_interval = RESET_INTERVALS[(b[5] >> 3) & 3];
    c.lzx.in_buf_size = IN_BUFS[b[5] >> 5];
    c.lzx.length = b[6] * 1021;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > CONTROL_BYTES + MAX_STREAM_BYTES) return 0;
    const fuzz_config c = config_from(data, size);
    const uint8_t* stream = size > CONTROL_BYTES ? data + CONTROL_BYTES : nullptr;
    const size_t stream_size = size > CONTROL_BYTES ? size - CONTROL_BYTES : 0;

    if (c.fail_alloc_at) {
        run(c, false, stream, stream_size, nullptr, nullptr, nullptr);
        return 0;
    }
    compare_memory_paths(c, stream, stream_size, size > 1 ? data[1] : 0);
    // The reference: whole reads, the program's request, no faults, the same
    // configuration.
    fuzz_config reference;
    reference.configured = c.configured;
    reference.lzx = c.lzx;
    const bool is_reference = c.chunk[0] == 0 && c.chunk[1] == 0 && c.fail_read_at == 0 && c.write_fault == WRITE_OK &&
                              c.plan == 0 && !(c.plan_param & 16);
    std::vector<uint8_t> expected;
    run_outcome ref;
    if (!is_reference) ref = run(reference, false, stream, stream_size, nullptr, &expected, nullptr);

    std::vector<uint8_t> output;
    std::vector<int64_t> fast_trace, careful_trace;
    const run_outcome got =
        run(c, false, stream, stream_size, is_reference ? nullptr : &expected, &output, &fast_trace);
    // Off the fast loop, the same I/O gives the same calls, bytes and results.
    const run_outcome careful = run(c, true, stream, stream_size, &output, nullptr, &careful_trace);
    FUZZ_CHECK(careful.code == got.code && careful.written == got.written && careful_trace == fast_trace,
               "the fast loop and the careful path agree call for call");

    if (!is_reference && !got.fault_fired) {
        // The stream decodes the same way whatever the chunking and the
        // requests; only where decoding stops differs.
        if (got.code != LZX_OK) FUZZ_CHECK(got.code == ref.code, "a stream fails the same way under any I/O");
        if (c.plan == 0) FUZZ_CHECK(got.written == ref.written, "read chunking changes nothing");
    }
    return 0;
}
