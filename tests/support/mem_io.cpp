#include "tests/support/mem_io.h"

#include "lzx/decoder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

static mem_io* self(const io_system* sys) {
    return const_cast<mem_io*>(reinterpret_cast<const mem_io*>(sys));
}

// Handles are the record's address, tagged in the low bit for the output.
static mem_io* from_file(io_file f) {
    return reinterpret_cast<mem_io*>(reinterpret_cast<uintptr_t>(f) & ~uintptr_t{1});
}

io_file mem_io_input(mem_io* m) {
    return reinterpret_cast<io_file>(m);
}

io_file mem_io_output(mem_io* m) {
    return reinterpret_cast<io_file>(reinterpret_cast<uintptr_t>(m) | 1);
}

static io_file mem_open(const io_system*, const char*, int32_t) {
    return nullptr;  // the decoder never opens files
}

static int32_t mem_close(io_file) {
    return 0;
}

// Under the address sanitizer the bytes just behind what a read delivered are
// marked unaddressable until the next read, so a decoder that looks behind
// the end of its valid input fails the test on the spot. (From the third byte
// on: at the end of the input the decoder itself writes two zero bytes at the
// buffer's start.)
#if defined(__SANITIZE_ADDRESS__)
#define MEM_IO_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEM_IO_POISON 1
#endif
#endif
#ifdef MEM_IO_POISON
#include <sanitizer/asan_interface.h>
static constexpr size_t POISON_BYTES = 4096;
static void* poisoned = nullptr;
static size_t poisoned_bytes = 0;
static void unpoison_input() {
    if (poisoned) ASAN_UNPOISON_MEMORY_REGION(poisoned, poisoned_bytes);
    poisoned = nullptr;
}
static void poison_behind(void* buffer, size_t valid, size_t size) {
    size_t from = valid < 2 ? 2 : valid;
    if (from >= size) return;
    poisoned = static_cast<uint8_t*>(buffer) + from;
    poisoned_bytes = size - from < POISON_BYTES ? size - from : POISON_BYTES;
    ASAN_POISON_MEMORY_REGION(poisoned, poisoned_bytes);
}
#else
static void unpoison_input() {}
static void poison_behind(void*, size_t, size_t) {}
#endif

static int32_t mem_read(io_file f, void* buffer, int32_t bytes) {
    mem_io* m = from_file(f);
    m->calls += 'r';
    unpoison_input();
    if (++m->reads == m->fail_read_at) return -1;
    size_t left = m->input.size() - m->input_pos;
    size_t n = static_cast<size_t>(bytes);
    if (m->chunk > 0 && n > static_cast<size_t>(m->chunk)) n = static_cast<size_t>(m->chunk);
    if (n > left) n = left;
    if (n) std::memcpy(buffer, m->input.data() + m->input_pos, n);
    m->input_pos += n;
    poison_behind(buffer, n, static_cast<size_t>(bytes));
    return static_cast<int32_t>(n);
}

static int32_t mem_write(io_file f, const void* buffer, int32_t bytes) {
    mem_io* m = from_file(f);
    m->calls += 'w';
    m->writes++;
    m->write_sizes.push_back(bytes);
    if (m->writes == m->fail_write_at) return -1;
    int32_t n = bytes;
    if (m->writes == m->short_write_at && n > 0) n -= 1;
    const auto* p = static_cast<const uint8_t*>(buffer);
    m->output.insert(m->output.end(), p, p + n);
    return n;
}

static int32_t mem_seek(io_file, int32_t, int32_t) {
    return -1;
}

static int32_t mem_tell(io_file) {
    return 0;
}

static void mem_message(io_file, const char*, ...) {}

// Every decoder asks for a 100 MiB input buffer. Under the address sanitizer
// each fresh block of that size costs a page-fault storm for its shadow
// memory, which would make suites of thousands of short decodes crawl; so
// blocks that large are handed out again after free instead of going back to
// the heap. Their contents are as undefined to the decoder as fresh ones.
static constexpr size_t LARGE_BLOCK_BYTES = 1u << 20;
// Plain arrays, not containers: they must outlive static destruction, so
// that the leak checker at exit still finds the kept blocks reachable.
struct large_block {
    void* pointer;
    size_t bytes;
};
static constexpr size_t LARGE_SLOTS = 8;
static large_block large_out[LARGE_SLOTS];    // handed out, not yet freed
static large_block large_spare[LARGE_SLOTS];  // freed, kept for reuse

static void* take_block(size_t bytes) {
    if (bytes < LARGE_BLOCK_BYTES) return std::malloc(bytes);
    void* p = nullptr;
    for (large_block& b : large_spare) {
        if (b.pointer && b.bytes == bytes) {
            p = b.pointer;
            b = {nullptr, 0};
            break;
        }
    }
    if (!p) p = std::malloc(bytes);
    if (!p) return nullptr;
    for (large_block& b : large_out) {
        if (!b.pointer) {
            b = {p, bytes};
            break;
        }
    }
    return p;
}

static void give_block(void* p) {
    if (!p) return;
    for (large_block& out : large_out) {
        if (out.pointer != p) continue;
        for (large_block& spare : large_spare) {
            if (!spare.pointer) {
                spare = out;
                out = {nullptr, 0};
                return;
            }
        }
        out = {nullptr, 0};
        break;
    }
    std::free(p);
}

static void* mem_alloc(const io_system* sys, int32_t bytes) {
    mem_io* m = self(sys);
    m->calls += 'a';
    m->alloc_sizes.push_back(bytes);
    if (++m->allocs == m->fail_alloc_at) return nullptr;
    void* p = take_block(static_cast<size_t>(bytes));
    if (p) m->live_allocs++;
    return p;
}

// free receives no system; the one live test system is found through this.
static mem_io* current_system = nullptr;

static void mem_free(void* pointer) {
    unpoison_input();
    if (current_system) {
        current_system->calls += 'f';
        current_system->frees++;
        current_system->freed.push_back(pointer);
        if (pointer) current_system->live_allocs--;
    }
    give_block(pointer);
}

static void mem_copy(const void* source, void* destination, int32_t bytes) {
    if (current_system) current_system->calls += 'c';
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

void mem_io_init(mem_io* m, std::vector<uint8_t> input, int32_t chunk) {
    m->ops = {mem_open, mem_close, mem_read, mem_write, mem_seek, mem_tell, mem_message, mem_alloc, mem_free, mem_copy};
    m->input = std::move(input);
    m->chunk = chunk;
    current_system = m;
}

mem_decode_result mem_io_decode(const std::vector<uint8_t>& stream, int32_t chunk, bool careful) {
    mem_io m;
    mem_io_init(&m, stream, chunk);
    mem_decode_result r;
    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    if (!d) return r;
    d->careful_only = careful ? 1 : 0;
    r.result = lzx_decode(d, LZX_REQUEST_BYTES);
    r.read_failed = d->read_failed;
    lzx_destroy(d);
    r.output = std::move(m.output);
    r.calls = std::move(m.calls);
    r.live_allocs = m.live_allocs;
    return r;
}
