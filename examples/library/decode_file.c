/* Decodes a raw LZX stream from one file into another with the installed lzx
 * library, from C, through the built-in I/O table over the C library:
 *
 *   decode_file IN OUT [WINDOW_BITS [LENGTH]]
 *
 * A 32 KiB window and no known length unless given. Without a length the
 * stream ends when its input runs out, and the bytes of an incomplete last
 * frame are not written. Exit status 0 on success, 1 with a message
 * otherwise. */
#include <lzx/lzx.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    lzx_config config = LZX_DEFAULT_CONFIG;
    io_file input, output;
    lzx_decoder* decoder = NULL;
    int32_t rc = LZX_OK;
    int status = 0;

    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: decode_file IN OUT [WINDOW_BITS [LENGTH]]\n");
        return 1;
    }
    if (argc > 3) config.window_bits = (uint32_t)strtoul(argv[3], NULL, 10);
    if (argc > 4) config.length = strtoll(argv[4], NULL, 10);
    /* The input is read in pieces of 1 MiB rather than in one piece. */
    config.in_buf_size = 1u << 20;

    input = stdio_system.open(&stdio_system, argv[1], IO_OPEN_READ);
    if (!input) {
        perror(argv[1]);
        return 1;
    }
    output = stdio_system.open(&stdio_system, argv[2], IO_OPEN_WRITE);
    if (!output) {
        perror(argv[2]);
        stdio_system.close(input);
        return 1;
    }
    rc = lzx_create_with_config(&stdio_system, input, output, &config, &decoder);
    if (rc == LZX_OK) {
        /* Requests of 1 MiB: with a length, until it is reached; without,
         * until the input runs out, which is how such a stream ends. */
        for (;;) {
            int64_t left = config.length - lzx_total_out(decoder);
            int32_t request = 1 << 20;
            if (config.length != 0 && left < request) request = (int32_t)left;
            if (config.length != 0 && request == 0) break;
            rc = lzx_decode(decoder, request);
            if (rc != LZX_OK) break;
        }
        if (config.length == 0 && rc == LZX_ERR_READ && lzx_input_ran_out(decoder)) rc = LZX_OK;
    }
    if (rc != LZX_OK) {
        fprintf(stderr, "%s: %s (lzx %s)\n", argv[1], lzx_strerror(rc), lzx_version());
        status = 1;
    } else {
        printf("%s: %lld bytes decoded\n", argv[1], (long long)lzx_total_out(decoder));
    }
    lzx_destroy(decoder);
    /* Closing the output writes what it still holds, and can fail. */
    if (stdio_system.close(output) != 0) {
        fprintf(stderr, "%s: write error\n", argv[2]);
        status = 1;
    }
    stdio_system.close(input);
    return status;
}
