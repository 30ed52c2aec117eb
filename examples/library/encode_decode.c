/* Encodes a file with the installed lzx library and decodes it again, from
 * C: once in one call, and once in spans of two reset intervals each, which
 * joined give the same stream.
 *
 *   encode_decode IN [OUT]
 *
 * The stream has a 64 KiB window, a reset point every 2 frames and x86 call
 * translation; a decoder needs those and the input's length (OUT, if given,
 * gets the stream). Exit status 0 when the stream decodes back to IN, 1 with
 * a message otherwise. */
#include <lzx/lzx.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_all(const char* name, size_t* size) {
    FILE* f = fopen(name, "rb");
    unsigned char* data = NULL;
    size_t used = 0, room = 0, got;
    if (!f) return NULL;
    do {
        if (used == room) {
            unsigned char* more;
            room = room ? 2 * room : 65536;
            more = (unsigned char*)realloc(data, room);
            if (!more) break;
            data = more;
        }
        got = fread(data + used, 1, room - used, f);
        used += got;
    } while (got > 0);
    if (ferror(f) || used == room) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = used;
    return data;
}

static int fail(const char* what, int32_t rc) {
    fprintf(stderr, "%s: %s (lzx %s)\n", what, lzx_strerror(rc), lzx_version());
    return 1;
}

int main(int argc, char** argv) {
    lzx_encode_options options = LZX_ENCODE_OPTIONS_INIT;
    lzx_config config = LZX_DEFAULT_CONFIG;
    unsigned char *input, *stream, *spans, *output;
    size_t input_size = 0, bound, stream_size = 0, spans_size = 0, output_size = 0, at, piece;
    int32_t rc;
    int status = 1;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: encode_decode IN [OUT]\n");
        return 1;
    }
    input = read_all(argv[1], &input_size);
    if (!input) {
        perror(argv[1]);
        return 1;
    }
    options.window_bits = 16;
    options.reset_interval = 2;
    options.e8_size = 12000000;
    bound = lzx_encode_bound(input_size);
    stream = (unsigned char*)malloc(bound);
    spans = (unsigned char*)malloc(bound);
    output = (unsigned char*)malloc(input_size + 1);
    if (!stream || !spans || !output) {
        fprintf(stderr, "out of memory\n");
        goto done;
    }

    rc = lzx_encode_memory(input, input_size, stream, bound, &options, &stream_size);
    if (rc != LZX_OK) {
        status = fail("encoding", rc);
        goto done;
    }

    /* The same stream in spans of 2 reset intervals (4 frames), each from
     * the frame it starts at; all but the last say that more follow. */
    piece = 4 * (size_t)LZX_FRAME_SIZE;
    for (at = 0; at == 0 || at < input_size; at += piece) {
        lzx_encode_options span = options;
        size_t n = input_size - at < piece ? input_size - at : piece, written = 0;
        span.first_frame = at / LZX_FRAME_SIZE;
        span.flags = at + n < input_size ? LZX_ENCODE_MORE : 0u;
        rc = lzx_encode_memory(input + at, n, spans + spans_size, bound - spans_size, &span, &written);
        if (rc != LZX_OK) {
            status = fail("encoding a span", rc);
            goto done;
        }
        spans_size += written;
        if (n < piece) break;
    }
    if (spans_size != stream_size || memcmp(spans, stream, stream_size) != 0) {
        fprintf(stderr, "the spans joined are not the stream of one call\n");
        goto done;
    }

    config.window_bits = options.window_bits;
    config.reset_interval = options.reset_interval;
    config.length = (int64_t)input_size;
    rc = lzx_decode_memory(stream, stream_size, output, input_size + 1, &config, &output_size);
    if (rc != LZX_OK) {
        status = fail("decoding", rc);
        goto done;
    }
    if (output_size != input_size || (input_size && memcmp(output, input, input_size) != 0)) {
        fprintf(stderr, "the stream does not decode to the input\n");
        goto done;
    }
    if (argc == 3) {
        FILE* f = fopen(argv[2], "wb");
        if (!f || fwrite(stream, 1, stream_size, f) != stream_size || fclose(f) != 0) {
            perror(argv[2]);
            goto done;
        }
    }
    printf("%s: %lu bytes -> %lu bytes and back\n", argv[1], (unsigned long)input_size, (unsigned long)stream_size);
    status = 0;
done:
    free(input);
    free(stream);
    free(spans);
    free(output);
    return status;
}
