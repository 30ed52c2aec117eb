// The decoder record's lifecycle and the position-slot tables.
#include "lzx/decoder.h"

#include <cstring>

#include "lzx/elements.h"
#include "lzx/fast_loop.h"

uint8_t slot_extra_bits[LZX_SLOT_COUNT];
uint32_t slot_base[LZX_SLOT_COUNT];

void lzx_build_slot_tables() {
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++) slot_extra_bits[n] = static_cast<uint8_t>(lzx_slot_extra_bits_of(n));
    slot_base[0] = 0;
    for (uint32_t n = 1; n < LZX_SLOT_COUNT; n++)
        slot_base[n] = slot_base[n - 1] + (1u << slot_extra_bits[n - 1]);
}

lzx_decoder* lzx_create(const io_system* sys, io_file input, io_file output) {
    lzx_build_slot_tables();

    auto* d = static_cast<lzx_decoder*>(sys->alloc(sys, static_cast<int32_t>(sizeof(lzx_decoder))));
    if (!d) return nullptr;
    // Both requests are made even when the first fails, so that a failure
    // hands the same three pointers to free whichever request it was.
    auto* window = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(LZX_WINDOW_SIZE)));
    auto* in_buf = static_cast<uint8_t*>(sys->alloc(sys, static_cast<int32_t>(LZX_IN_BUF_SIZE)));
    if (!window || !in_buf) {
        sys->free(window);
        sys->free(in_buf);
        sys->free(d);
        return nullptr;
    }

    // Matches may reach window bytes that the stream has not written yet;
    // zeroing the window makes what they copy well defined.
    std::memset(window, 0, LZX_WINDOW_SIZE);

    d->sys = sys;
    d->input = input;
    d->output = output;
    d->offset = 0;
    d->length = 0;
    d->window = window;
    d->window_size = LZX_WINDOW_SIZE;
    d->window_pos = 0;
    d->frame_pos = 0;
    d->frame = 0;
    d->reset_interval = 0;
    d->block_length = 0;
    d->e8_file_size = 0;
    d->e8_cur_pos = 0;
    d->e8_started = 0;
    d->position_slots = LZX_POSITION_SLOTS;
    d->input_end = 0;
    d->error = LZX_OK;
    d->in_buf = in_buf;
    d->in_ptr = in_buf;
    d->in_end = in_buf;
    d->out_ptr = d->e8_buffer;
    d->out_end = d->e8_buffer;
    d->bit_buffer = 0;
    d->bits_left = 0;
    d->in_buf_size = LZX_IN_BUF_SIZE;
    d->read_failed = 0;
    d->careful_only = 0;
    for (uint32_t s = 0; s < LZX_MAIN_SYMBOLS; s++) d->main_payloads[s] = lzx_element_payload(s);
    d->fast_loops = lzx_choose_fast_loops();
    lzx_reset(d);
    return d;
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

bool lzx_input_ran_out(const lzx_decoder* d) {
    return d->error == LZX_ERR_READ && !d->read_failed;
}
