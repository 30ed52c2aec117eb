/*
 * Serves an io_system from memory: reads take bytes from an input vector, writes gather in an
 * output vector, and operations log a letter in the record before they act or fail as its settings
 * ask. mem_io_init comes first, since it fills the table and sets current_system, through which
 * free and copy find their record. Blocks of at least keep_from_bytes pass between kept_out and
 * kept_spare instead of going back to malloc, and mem_read moves their poisoned range with each
 * read. Those arrays and current_system are plain globals without locks, so calls belong on one
 * thread.
 */
#include "tests/support/mem_io.h"

#include "lzx/decoder.h"
#include "tests/support/poison.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

static mem_io* self(const io_system* sys) {
    return const_cast<mem_io*>(reinterpret_cast<const mem_io*>(sys));
}

// Handles are the record's address, tagged in the low bit for the output.
static mem_io* from_file(io_file f) {
    // Clearing the low bit undoes either tag, so input and output handles both lead to the record;
    // its alignment keeps that bit free.
    return reinterpret_cast<mem_io*>(reinterpret_cast<uintptr_t>(f) & ~uintptr_t{1});
}

io_file mem_io_input(mem_io* m) {
    return reinterpret_cast<io_file>(m);
}

io_file mem_io_output(mem_io* m) {
    return reinterpret_cast<io_file>(reinterpret_cast<uintptr_t>(m) | 1);
}

// free and copy receive no system, nor do seek, tell and message on a null
// handle; the one live system is found through this.
static mem_io* current_system = nullptr;

// The result is null when the handle is null and no system is current, so callers test it before
// logging.
static mem_io* of_file(io_file f) {
    return f ? from_file(f) : current_system;
}

// ---------------------------------------------------------------------------
// Kept blocks. Plain arrays, not containers: they must outlive static
// destruction, so that the leak checker at exit still finds the kept blocks
// reachable. A block that finds no slot is simply not kept.

struct kept_block {
    void* pointer;
    size_t bytes;
    // An empty range means that the whole block is addressable.
    size_t poisoned_from, poisoned_to;  // the unaddressable bytes, [from, to)
};
static constexpr size_t KEPT_SLOTS = 16;
static kept_block kept_out[KEPT_SLOTS];    // handed out, not yet freed
static kept_block kept_spare[KEPT_SLOTS];  // freed, kept for reuse

// Makes exactly [from, to) of the block unaddressable, touching only what
// changes: a read moves the boundary by what it delivered, not by the size of
// the buffer.
static void set_poison(kept_block* b, size_t from, size_t to) {
    // Moving [100, 4196) to [50, 4146) poisons 50 to 99, unpoisons 4146 to 4195 and leaves the
    // rest alone.
    auto* base = static_cast<uint8_t*>(b->pointer);
    const size_t f0 = b->poisoned_from, t0 = b->poisoned_to;
    // An empty range becomes [0, 0), for which the second unpoison call clears all of the old
    // range.
    if (from >= to) from = to = 0;
    auto unpoison = [&](size_t a, size_t z) {
        if (a < z) unpoison_region(base + a, z - a);
    };
    auto poison = [&](size_t a, size_t z) {
        if (a < z) poison_region(base + a, z - a);
    };
    unpoison(f0, std::min(t0, from));
    unpoison(std::max(f0, to), t0);
    poison(from, std::min(to, f0));
    poison(std::max(from, t0), to);
    b->poisoned_from = from;
    b->poisoned_to = to;
}

// Matches the start of a block only, and null never matches an empty slot.
static kept_block* kept_at(const void* p) {
    for (kept_block& b : kept_out)
        if (b.pointer && b.pointer == p) return &b;
    return nullptr;
}

static void* take_block(const mem_io* m, size_t bytes) {
    // Smaller blocks enter no slot, so reads never poison them and give_block hands them straight
    // to free. A negative threshold counts as 0.
    if (bytes < static_cast<size_t>(std::max(m->keep_from_bytes, 0))) return std::malloc(bytes);
    kept_block b = {nullptr, bytes, 0, 0};
    for (kept_block& spare : kept_spare) {
        if (spare.pointer && spare.bytes == bytes) {
            // The copy brings the spare's old poisoned range along, which set_poison needs to work
            // out what to change.
            b = spare;
            spare = {};
            break;
        }
    }
    if (!b.pointer) b.pointer = std::malloc(bytes);
    if (!b.pointer) return nullptr;
    const bool is_input_buffer = m->input_buffer_bytes == 0 || bytes == static_cast<size_t>(m->input_buffer_bytes);
    set_poison(&b, 0, m->poison_whole_input && is_input_buffer ? b.bytes : 0);
    for (kept_block& out : kept_out) {
        if (!out.pointer) {
            out = b;
            return b.pointer;
        }
    }
    set_poison(&b, 0, 0);  // not kept: an ordinary block from here on
    return b.pointer;
}

static void give_block(void* p) {
    if (!p) return;
    for (const kept_block& spare : kept_spare)
        if (spare.pointer == p) return;  // freed twice: it is kept already
    if (kept_block* out = kept_at(p)) {
        for (kept_block& spare : kept_spare) {
            if (!spare.pointer) {
                // The block keeps its poison while spare; take_block sets the range anew when it
                // hands the block out.
                spare = *out;
                *out = {};
                return;
            }
        }
        // With no spare slot left the block goes to free, and its range is forgotten with the
        // slot, so the poison is lifted first.
        set_poison(out, 0, 0);
        *out = {};
    }
    std::free(p);
}

// ---------------------------------------------------------------------------
// The operations.

static io_file mem_open(const io_system* sys, const char*, int32_t mode) {
    mem_io* m = self(sys);
    m->calls += 'o';
    return mode == IO_OPEN_READ ? mem_io_input(m) : mem_io_output(m);
}

static int32_t mem_close(io_file f) {
    mem_io* m = from_file(f);
    m->calls += 'x';
    // Counting before comparing makes the setting 1-based, and 0 never matches.
    return ++m->closes == m->fail_close_at ? -1 : 0;
}

static int32_t mem_read(io_file f, void* buffer, int32_t bytes) {
    mem_io* m = from_file(f);
    m->calls += 'r';
    kept_block* b = kept_at(buffer);
    if (++m->reads == m->fail_read_at) {
        // A failed read delivered nothing, so the range starts at byte 0.
        if (b) set_poison(b, 0, m->poison_whole_input ? b->bytes : std::min<size_t>(b->bytes, 4096));
        return -1;
    }
    size_t n = std::min(static_cast<size_t>(bytes), m->input.size() - m->input_pos);
    if (!m->chunks.empty()) {
        // reads is already incremented here: with chunks {3, 0}, reads 1, 3 and 5 give at most 3
        // bytes, and reads 2 and 4 as many as asked.
        const int32_t chunk = m->chunks[static_cast<size_t>(m->reads - 1) % m->chunks.size()];
        if (chunk > 0) n = std::min(n, static_cast<size_t>(chunk));
    }
    if (b) {
        // Before the copy, which must find its bytes addressable.
        const size_t from = std::min(b->bytes, n ? n : 2);
        // A read of 32768 that delivers 1000 into a larger block poisons [1000, 5096); one
        // delivered in full leaves nothing to poison, unless the whole rest is asked for.
        const size_t end = std::min(b->bytes, static_cast<size_t>(bytes));
        set_poison(b, from, m->poison_whole_input ? b->bytes : std::min(end, from + 4096));
    }
    // An empty input may have a null data pointer, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(buffer, m->input.data() + m->input_pos, n);
    m->input_pos += n;
    return static_cast<int32_t>(n);
}

static int32_t mem_write(io_file f, const void* buffer, int32_t bytes) {
    mem_io* m = from_file(f);
    m->calls += 'w';
    m->writes++;
    // Records the size asked for, also when the write then fails or falls short.
    m->write_sizes.push_back(bytes);
    if (m->writes == m->fail_write_at) return -1;
    int32_t n = bytes;
    // Ten bytes with short_write_by 1 return 9, and with 20 they return 0, never a negative count.
    if (m->writes == m->short_write_at) n = n > m->short_write_by ? n - m->short_write_by : 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (n > 0) m->output.insert(m->output.end(), p, p + n);
    return n;
}

static int32_t mem_seek(io_file f, int32_t, int32_t) {
    if (mem_io* m = of_file(f)) m->calls += 's';
    return -1;
}

static int32_t mem_tell(io_file f) {
    if (mem_io* m = of_file(f)) m->calls += 't';
    return 0;
}

static void mem_message(io_file f, const char*, ...) {
    if (mem_io* m = of_file(f)) m->calls += 'm';
}

static void* mem_alloc(const io_system* sys, int32_t bytes) {
    mem_io* m = self(sys);
    m->calls += 'a';
    m->alloc_sizes.push_back(bytes);
    // The count advances first, so a negative request also uses up a number towards fail_alloc_at.
    if (++m->allocs == m->fail_alloc_at || bytes < 0) return nullptr;
    void* p = take_block(m, static_cast<size_t>(bytes));
    if (p) {
        m->live_allocs++;
        m->live.push_back(p);
    }
    return p;
}

static void mem_free(void* pointer) {
    if (mem_io* m = current_system) {
        m->calls += 'f';
        m->frees++;
        m->freed.push_back(pointer);
        // A pointer not found is foreign or was freed before; null counts as a free but not as a
        // foreign one.
        auto at = std::find(m->live.begin(), m->live.end(), pointer);
        if (at != m->live.end()) {
            m->live.erase(at);
            m->live_allocs--;
        } else if (pointer) {
            m->foreign_frees++;
        }
    }
    // Outside the test above, so memory is released even when no system is current.
    give_block(pointer);
}

static void mem_copy(const void* source, void* destination, int32_t bytes) {
    if (current_system) current_system->calls += 'c';
    // The source comes first here, the reverse of memcpy, and the two ranges must not overlap.
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

void mem_io_init(mem_io* m, std::vector<uint8_t> input, int32_t chunk) {
    m->ops = {mem_open, mem_close, mem_read, mem_write, mem_seek, mem_tell, mem_message, mem_alloc, mem_free, mem_copy};
    m->input = std::move(input);
    m->chunks.clear();
    if (chunk) m->chunks.push_back(chunk);
    current_system = m;
}

void mem_io_rewind(mem_io* m) {
    m->input_pos = 0;
    m->output.clear();
    m->calls.clear();
    // live and live_allocs are left out, so a block from an earlier run is still recognised when
    // it is freed.
    m->reads = m->writes = m->closes = m->allocs = m->frees = m->foreign_frees = 0;
    m->write_sizes.clear();
    m->alloc_sizes.clear();
    m->freed.clear();
    current_system = m;
}

mem_decode_result mem_io_decode(const std::vector<uint8_t>& stream, int32_t chunk, bool careful,
                                const lzx_config* config, int32_t request) {
    mem_io m;
    mem_io_init(&m, stream, chunk);
    mem_decode_result r;
    lzx_decoder* d = nullptr;
    if (!config)
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    else if (lzx_create_with_config(&m.ops, mem_io_input(&m), mem_io_output(&m), config, &d) != LZX_OK)
        d = nullptr;
    // When creation fails, result keeps its default, yet the calls and unfreed allocations are
    // still reported below.
    if (d) {
        d->careful_only = careful ? 1 : 0;
        r.result = lzx_decode(d, request != 0 ? request : LZX_REQUEST_BYTES);
        // Read before lzx_destroy, after which d is gone.
        r.read_failed = d->read_failed;
        lzx_destroy(d);
    }
    // Collected after the destroy, so that its calls and frees are counted too.
    r.output = std::move(m.output);
    r.calls = std::move(m.calls);
    r.live_allocs = m.live_allocs;
    current_system = nullptr;  // m goes now
    return r;
}
