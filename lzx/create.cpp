// Creating and releasing decoders, the configuration check and the
// version: above every stage, since a new decoder is set up for all of them
// (the fast loop chosen for this processor, the main tree's payloads).
#include <cstddef>
#include <cstring>

#include "lzx/decoder.h"
#include "lzx/elements.h"
#include "lzx/fast_loop.h"

int32_t lzx_check_config(const lzx_config* config) {
    if (!config) return LZX_ERR_ARGS;
    if (config->window_bits < LZX_MIN_WINDOW_BITS || config->window_bits > LZX_MAX_WINDOW_BITS) return LZX_ERR_CONFIG;
    if (config->length < 0) return LZX_ERR_CONFIG;
    // Every read asks for in_buf_size bytes, a signed 32-bit count; the end
    // of the input is supplied as two zero bytes in the buffer.
    if (config->in_buf_size < 2 || config->in_buf_size > static_cast<uint32_t>(INT32_MAX)) return LZX_ERR_CONFIG;
    return LZX_OK;
}

lzx_decoder* lzx_create(const io_system* sys, io_file input, io_file output) {
    lzx_decoder* d = nullptr;
    return lzx_create_with_config(sys, input, output, &LZX_DEFAULTS, &d) == LZX_OK ? d : nullptr;
}

// The doubled ring's size sits in what was the record's padding: lzx_create
// allocates the record it always did.
static_assert(offsetof(lzx_decoder, ring_size) + sizeof(uint32_t) == offsetof(lzx_decoder, history_start),
              "ring_size lies in the padding before history_start");

// Fills a fresh record for config around its ring of ring_size bytes (null
// for direct decoding) and input buffer.
static void init_record(lzx_decoder* d, const io_system* sys, io_file input, io_file output, const lzx_config* config,
                        uint8_t* window, uint32_t ring_size, uint8_t* in_buf, uint32_t in_buf_size) {
    const uint32_t window_size = 1u << config->window_bits;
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
    d->position_slots = static_cast<uint8_t>(lzx_position_slots_of(config->window_bits));
    d->input_end = 0;
    d->error = LZX_OK;
    d->in_buf = in_buf;
    d->in_ptr = in_buf;
    d->in_end = in_buf;
    d->out_ptr = d->e8_buffer;
    d->out_end = d->e8_buffer;
    d->bit_buffer = 0;
    d->bits_left = 0;
    d->in_buf_size = in_buf_size;
    d->read_failed = 0;
    d->careful_only = 0;
    d->run_stop_bytes = 0;
    for (uint32_t s = 0; s < LZX_MAIN_SYMBOLS; s++) d->main_payloads[s] = lzx_element_payload(s);
    d->ring_size = ring_size;
    d->fast_loops = !window                    ? lzx_choose_direct_loops(window_size)
                    : ring_size == window_size ? lzx_choose_fast_loops(window_size)
                                               : lzx_choose_doubled_loops(window_size);
    d->history_start = nullptr;
    d->history_end = nullptr;
    d->reach_floor = 0;
    d->reach_watch = 0;
    d->reached_back = 0;
    lzx_reset(d);
}

// A decoder with a ring of window_size << ring_shift bytes (0 or 1).
static int32_t create_with_ring(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                                uint32_t ring_shift, lzx_decoder** decoder) {
    if (!decoder) return LZX_ERR_ARGS;
    *decoder = nullptr;
    if (!sys) return LZX_ERR_ARGS;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    const uint32_t window_size = 1u << config->window_bits;
    const uint32_t ring_size = window_size << ring_shift;

    lzx_ensure_slot_tables();

    auto* d = static_cast<lzx_decoder*>(sys->alloc(sys, static_cast<int32_t>(sizeof(lzx_decoder))));
    if (!d) return LZX_ERR_MEMORY;
    // Both requests are made even when the first fails, so that a failure
    // hands the same three pointers to free whichever request it was.
    auto* window = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(ring_size)));
    auto* in_buf = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(config->in_buf_size)));
    if (!window || !in_buf) {
        sys->free(window);
        sys->free(in_buf);
        sys->free(d);
        return LZX_ERR_MEMORY;
    }

    // Matches may reach window bytes that the stream has not written yet;
    // zeroing the window makes what they copy well defined. Those are the
    // window behind position 0: all of a ring of one window, the upper half
    // of a doubled one (whose lower half is decoded before anything reads it).
    std::memset(window + (ring_size - window_size), 0, window_size);

    init_record(d, sys, input, output, config, window, ring_size, in_buf, config->in_buf_size);
    *decoder = d;
    return LZX_OK;
}

int32_t lzx_create_with_config(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                               lzx_decoder** decoder) {
    return create_with_ring(sys, input, output, config, 0, decoder);
}

int32_t lzx_create_doubled(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                           lzx_decoder** decoder) {
    return create_with_ring(sys, input, output, config, 1, decoder);
}

int32_t lzx_create_direct(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                          lzx_decoder** decoder) {
    *decoder = nullptr;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    lzx_ensure_slot_tables();

    // The input buffer only ever holds the two zero bytes that stand for the
    // end of the input (lzx_fill_input).
    constexpr uint32_t end_bytes = 2;
    auto* d = static_cast<lzx_decoder*>(sys->alloc(sys, static_cast<int32_t>(sizeof(lzx_decoder))));
    auto* in_buf = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(end_bytes)));
    if (!d || !in_buf) {
        sys->free(in_buf);
        sys->free(d);
        return LZX_ERR_MEMORY;
    }
    init_record(d, sys, input, output, config, nullptr, 1u << config->window_bits, in_buf, end_bytes);
    *decoder = d;
    return LZX_OK;
}

void lzx_destroy(lzx_decoder* d) {
    if (!d) return;
    const io_system* sys = d->sys;
    sys->free(d->in_buf);
    if (!d->history_start) sys->free(d->window);
    sys->free(d);
}

int64_t lzx_total_out(const lzx_decoder* d) {
    return d ? d->offset : 0;
}

bool lzx_input_ran_out(const lzx_decoder* d) {
    return d->error == LZX_ERR_READ && !d->read_failed;
}

const char* lzx_version(void) {
    return LZX_VERSION_STRING;
}
