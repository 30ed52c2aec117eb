/* The public headers as a C program sees them: this file is compiled as C99
 * with the project's warnings as errors, links the library with C linkage,
 * and checks what a C caller relies on. Exit status 0 when every check
 * holds; each failure is printed. */
#include "lzx/lzx.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "c_header_test: %s\n", what);
        failures++;
    }
}

int main(void) {
    /* An initializer in C, and a valid configuration. */
    lzx_config config = LZX_DEFAULT_CONFIG;
    char version[32];
    /* A stream header with no translation, then one uncompressed block of
     * 3 bytes ("abc"), its padding byte, and the zero bits of the end. */
    static const unsigned char stream[] = {0x00, 0x30, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00};
    unsigned char out[8];
    size_t written = 99;
    int32_t rc;

    expect(lzx_check_config(&config) == LZX_OK, "the default configuration checks");
    expect(config.window_bits == 15 && config.reset_interval == 0 && config.length == 0 &&
               config.in_buf_size == LZX_DEFAULT_IN_BUF_SIZE,
           "LZX_DEFAULT_CONFIG gives its values in field order");

    snprintf(version, sizeof version, "%d.%d.%d", LZX_VERSION_MAJOR, LZX_VERSION_MINOR, LZX_VERSION_PATCH);
    expect(strcmp(version, LZX_VERSION_STRING) == 0, "LZX_VERSION_STRING matches the numbers");
    expect(strcmp(lzx_version(), LZX_VERSION_STRING) == 0, "lzx_version() matches the header");
    expect(lzx_strerror(LZX_ERR_DECODE) != NULL && lzx_strerror(-5) != NULL, "lzx_strerror never gives null");
    expect(lzx_total_out(NULL) == 0, "lzx_total_out of null is 0");

    /* Three bytes with a length of 3; with a length of 4, a stream that ends
     * early. */
    config.length = 3;
    rc = lzx_decode_memory(stream, sizeof stream, out, sizeof out, &config, &written);
    expect(rc == LZX_OK && written == 3 && memcmp(out, "abc", 3) == 0, "a 3-byte stream decodes with its length");
    config.length = 4;
    rc = lzx_decode_memory(stream, sizeof stream, out, sizeof out, &config, &written);
    expect(rc != LZX_OK, "a length past the stream is refused");
    expect(stdio_system.open(&stdio_system, "", IO_OPEN_READ) == NULL, "stdio_system is reachable from C");

    /* The push decoder, a byte at a time, to the end of the stream. */
    {
        lzx_stream* s = NULL;
        size_t at = 0, produced = 0, used = 0;
        config.length = 3;
        rc = lzx_stream_create(&config, &s);
        expect(rc == LZX_OK && s != NULL, "a push decoder is created with the default buffer size");
        while (rc == LZX_OK && at < sizeof stream) {
            rc = lzx_stream_decode(s, stream + at, 1, &used, out + produced, sizeof out - produced, &written,
                                   at + 1 == sizeof stream);
            at += used;
            produced += written;
        }
        expect(rc == LZX_STREAM_END && at == sizeof stream && produced == 3 && memcmp(out, "abc", 3) == 0,
               "the push decoder ends the stream with its last byte");
        expect(lzx_stream_total_out(s) == 3 && strcmp(lzx_strerror(LZX_STREAM_END), lzx_strerror(-5)) != 0,
               "the push decoder counts its output, and its end has a text");
        lzx_stream_destroy(s);
    }
    /* A push decoder started at the stream's start with the initializer:
     * the input it used counts from the point's offset. */
    {
        lzx_stream* s = NULL;
        lzx_start_point point = LZX_START_POINT_INIT;
        size_t used = 0;
        point.input_offset = 100;
        rc = lzx_stream_create_at(&config, &point, &s);
        expect(rc == LZX_OK && s != NULL, "a push decoder is created at a start point");
        rc = lzx_stream_decode(s, stream, sizeof stream, &used, out, sizeof out, &written, 1);
        expect(rc == LZX_STREAM_END && written == 3 && lzx_stream_total_in(s) == 100 + sizeof stream,
               "it decodes, and counts its input from the point's offset");
        lzx_stream_destroy(s);
    }
    /* The encoder from C: the defaults in field order, a round trip of
     * "abc" with the stream within the bound, and a short buffer. */
    {
        lzx_encode_options options = LZX_ENCODE_OPTIONS_INIT;
        unsigned char encoded[512];
        size_t encoded_size = 0;
        expect(options.level == 5 && options.window_bits == 15 && options.reset_interval == 0 && options.e8_size == 0 &&
                   options.first_frame == 0 && options.flags == 0 && options.block_types == 0 &&
                   options.block_size == 0,
               "LZX_ENCODE_OPTIONS_INIT gives the defaults in field order");
        expect(lzx_encode_bound(3) <= sizeof encoded, "the bound of 3 bytes fits the buffer");
        rc = lzx_encode_memory("abc", 3, encoded, sizeof encoded, &options, &encoded_size);
        expect(rc == LZX_OK && encoded_size > 0 && encoded_size <= lzx_encode_bound(3), "abc encodes within the bound");
        config.length = 3;
        rc = lzx_decode_memory(encoded, encoded_size, out, sizeof out, &config, &written);
        expect(rc == LZX_OK && written == 3 && memcmp(out, "abc", 3) == 0, "the stream decodes to abc");
        rc = lzx_encode_memory("abc", 3, encoded, encoded_size - 1, &options, &written);
        expect(rc == LZX_ERR_WRITE && written == 0, "a buffer a byte short is LZX_ERR_WRITE");
        expect(lzx_encode_memory("abc", 3, encoded, sizeof encoded, NULL, &written) == LZX_ERR_ARGS,
               "no options is LZX_ERR_ARGS");
        expect(strcmp(lzx_strerror(LZX_ERR_INTERNAL), lzx_strerror(-5)) != 0, "LZX_ERR_INTERNAL has a text of its own");
    }
    return failures == 0 ? 0 : 1;
}
