// Bit input: refill, end of input, bit fields, alignment and plain bytes.
#include "lzx/bit_input.h"

int32_t lzx_fill_input(lzx_decoder* d) {
    int32_t n = d->sys->read(d->input, d->in_buf, static_cast<int32_t>(d->in_buf_size));
    if (n < 0) {
        d->read_failed = 1;
        return lzx_fail(d, LZX_ERR_READ);
    }
    if (n == 0) {
        // The end of the input reads once as two zero bytes: one word of zero
        // bits, or two plain bytes. Needing input again after that fails.
        if (d->input_end) return lzx_fail(d, LZX_ERR_READ);
        d->in_buf[0] = 0;
        d->in_buf[1] = 0;
        d->input_end = 1;
        n = 2;
    }
    d->in_ptr = d->in_buf;
    d->in_end = d->in_buf + n;
    return LZX_OK;
}

// The next input byte, refilling first when none is left. Words are taken
// byte by byte through here, so a word split across two reads is joined from
// both rather than read past in_end.
static int32_t take_byte(lzx_decoder* d, uint32_t* value) {
    if (d->in_ptr >= d->in_end) {
        int32_t rc = lzx_fill_input(d);
        if (rc != LZX_OK) return rc;
    }
    *value = *d->in_ptr++;
    return LZX_OK;
}

int32_t lzx_take_words(lzx_decoder* d, int32_t n) {
    while (d->bits_left < n) {
        uint32_t low, high;
        if (d->in_end - d->in_ptr >= 2) {
            low = d->in_ptr[0];
            high = d->in_ptr[1];
            d->in_ptr += 2;
        } else {
            int32_t rc = take_byte(d, &low);
            if (rc != LZX_OK) return rc;
            rc = take_byte(d, &high);
            if (rc != LZX_OK) return rc;
        }
        d->bit_buffer |= (low | high << 8) << (16 - d->bits_left);
        d->bits_left += 16;
    }
    return LZX_OK;
}

int32_t align_to_word(lzx_decoder* d) {
    if (d->bits_left % 16 == 0) return LZX_OK;
    int32_t rc = need_bits(d, 16);
    if (rc != LZX_OK) return rc;
    drop_bits(d, d->bits_left % 16);
    return LZX_OK;
}

int32_t align_for_raw_bytes(lzx_decoder* d) {
    if (d->bits_left == 0) {
        // Already on a word boundary: a whole padding word follows.
        uint32_t ignored;
        int32_t rc = take_byte(d, &ignored);
        if (rc != LZX_OK) return rc;
        rc = take_byte(d, &ignored);
        if (rc != LZX_OK) return rc;
    } else if (d->in_ptr >= d->in_end) {
        // The bits held are the padding; the plain bytes start in the next read.
        int32_t rc = lzx_fill_input(d);
        if (rc != LZX_OK) return rc;
    }
    d->bit_buffer = 0;
    d->bits_left = 0;
    return LZX_OK;
}

int32_t read_raw_byte(lzx_decoder* d, uint8_t* value) {
    uint32_t byte;
    int32_t rc = take_byte(d, &byte);
    if (rc != LZX_OK) return rc;
    *value = static_cast<uint8_t>(byte);
    return LZX_OK;
}

void lzx_return_words(lzx_decoder* d) {
    const int32_t kept = d->bits_left % 16;
    d->in_ptr -= (d->bits_left - kept) / 8;
    d->bits_left = kept;
    // Zeros below the bits held, as the buffer keeps them; a shift by 32 is
    // undefined.
    d->bit_buffer = kept == 0 ? 0 : d->bit_buffer & ~(0xFFFFFFFFu >> kept);
}
