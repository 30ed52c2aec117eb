// The decoder record's lifecycle and the position-slot tables.
#include "lzx/decoder.h"

#include <cstring>

#include "lzx/elements.h"
#include "lzx/fast_loop.h"

// The tables hold their values from the start, so that decoders created on
// several threads at once only ever read them (see lzx_ensure_slot_tables).
#define LZX_SLOT_EXTRA_BITS \
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, \
    13, 14, 14, 15, 15, 16, 16, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17
#define LZX_SLOT_BASES \
    0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, \
    3072, 4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, \
    393216, 524288, 655360, 786432, 917504, 1048576, 1179648, 1310720, 1441792, 1572864, 1703936, \
    1835008, 1966080, 2097152
uint8_t slot_extra_bits[LZX_SLOT_COUNT] = {LZX_SLOT_EXTRA_BITS};
uint32_t slot_base[LZX_SLOT_COUNT] = {LZX_SLOT_BASES};

namespace {
constexpr uint8_t SLOT_EXTRA_BITS[] = {LZX_SLOT_EXTRA_BITS};
constexpr uint32_t SLOT_BASES[] = {LZX_SLOT_BASES};
constexpr bool slot_values_follow_the_rule() {
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++)
        if (SLOT_EXTRA_BITS[n] != lzx_slot_extra_bits_of(n) || SLOT_BASES[n] != lzx_slot_base_of(n)) return false;
    return true;
}
static_assert(sizeof SLOT_EXTRA_BITS == LZX_SLOT_COUNT && sizeof SLOT_BASES == 4 * LZX_SLOT_COUNT &&
                  slot_values_follow_the_rule(),
              "the slot tables' starting values are the format's");
}  // namespace

void lzx_build_slot_tables() {
    std::memcpy(slot_extra_bits, SLOT_EXTRA_BITS, sizeof SLOT_EXTRA_BITS);
    std::memcpy(slot_base, SLOT_BASES, sizeof SLOT_BASES);
}

void lzx_ensure_slot_tables() {
    if (std::memcmp(slot_extra_bits, SLOT_EXTRA_BITS, sizeof SLOT_EXTRA_BITS) != 0 ||
        std::memcmp(slot_base, SLOT_BASES, sizeof SLOT_BASES) != 0)
        lzx_build_slot_tables();
}

int32_t lzx_check_config(const lzx_config* config) {
    if (!config) return LZX_ERR_ARGS;
    if (config->window_bits < LZX_MIN_WINDOW_BITS || config->window_bits > LZX_MAX_WINDOW_BITS)
        return LZX_ERR_CONFIG;
    if (config->length < 0) return LZX_ERR_CONFIG;
    // Every read asks for in_buf_size bytes, a signed 32-bit count; the end
    // of the input is supplied as two zero bytes in the buffer.
    if (config->in_buf_size < 2 || config->in_buf_size > static_cast<uint32_t>(INT32_MAX)) return LZX_ERR_CONFIG;
    return LZX_OK;
}

// Position slots by window bits, 15 to 21: enough slots for the largest
// offset the window holds.
static uint8_t position_slots_for(uint32_t window_bits) {
    static constexpr uint8_t slots[] = {30, 32, 34, 36, 38, 42, 50};
    static_assert(sizeof slots == LZX_MAX_WINDOW_BITS - LZX_MIN_WINDOW_BITS + 1);
    return slots[window_bits - LZX_MIN_WINDOW_BITS];
}

lzx_decoder* lzx_create(const io_system* sys, io_file input, io_file output) {
    lzx_decoder* d = nullptr;
    return lzx_create_with_config(sys, input, output, &LZX_DEFAULTS, &d) == LZX_OK ? d : nullptr;
}

int32_t lzx_create_with_config(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                               lzx_decoder** decoder) {
    if (!decoder) return LZX_ERR_ARGS;
    *decoder = nullptr;
    if (!sys) return LZX_ERR_ARGS;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    const uint32_t window_size = 1u << config->window_bits;

    lzx_ensure_slot_tables();

    auto* d = static_cast<lzx_decoder*>(sys->alloc(sys, static_cast<int32_t>(sizeof(lzx_decoder))));
    if (!d) return LZX_ERR_MEMORY;
    // Both requests are made even when the first fails, so that a failure
    // hands the same three pointers to free whichever request it was.
    auto* window = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(window_size)));
    auto* in_buf = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(config->in_buf_size)));
    if (!window || !in_buf) {
        sys->free(window);
        sys->free(in_buf);
        sys->free(d);
        return LZX_ERR_MEMORY;
    }

    // Matches may reach window bytes that the stream has not written yet;
    // zeroing the window makes what they copy well defined.
    std::memset(window, 0, window_size);

    d->sys = sys;
    d->input = input;
    d->output = output;
    d->offset = 0;
    d->length = config->length;
    d->window = window;
    d->window_size = window_size;
    d->window_pos = 0;
    d->frame_pos = 0;
    d->frame = 0;
    d->reset_interval = config->reset_interval;
    d->block_length = 0;
    d->e8_file_size = 0;
    d->e8_cur_pos = 0;
    d->e8_started = 0;
    d->position_slots = position_slots_for(config->window_bits);
    d->input_end = 0;
    d->error = LZX_OK;
    d->in_buf = in_buf;
    d->in_ptr = in_buf;
    d->in_end = in_buf;
    d->out_ptr = d->e8_buffer;
    d->out_end = d->e8_buffer;
    d->bit_buffer = 0;
    d->bits_left = 0;
    d->in_buf_size = config->in_buf_size;
    d->read_failed = 0;
    d->careful_only = 0;
    d->run_stop_bytes = 0;
    for (uint32_t s = 0; s < LZX_MAIN_SYMBOLS; s++) d->main_payloads[s] = lzx_element_payload(s);
    d->fast_loops = lzx_choose_fast_loops(window_size);
    lzx_reset(d);
    *decoder = d;
    return LZX_OK;
}

void lzx_reset(lzx_decoder* d) {
    d->r0 = d->r1 = d->r2 = 1;
    d->block_type = 0;
    d->header_read = 0;
    d->block_remaining = 0;
    std::memset(d->main_lengths, 0, LZX_MAIN_SYMBOLS);
    std::memset(d->length_lengths, 0, LZX_LENGTH_SYMBOLS);
}

void lzx_destroy(lzx_decoder* d) {
    if (!d) return;
    const io_system* sys = d->sys;
    sys->free(d->in_buf);
    sys->free(d->window);
    sys->free(d);
}

int64_t lzx_total_out(const lzx_decoder* d) {
    return d ? d->offset : 0;
}

bool lzx_input_ran_out(const lzx_decoder* d) {
    return d->error == LZX_ERR_READ && !d->read_failed;
}
