// lzxdec: decodes the raw LZX stream in "input.bin" into "output.bin", both in
// the current directory. Arguments are ignored and nothing is printed; the
// exit status is the whole report:
//   0  the input ran out: the normal end of a stream
//   1  "input.bin" could not be opened
//   2  "output.bin" could not be opened: not creatable, in use by another
//      run, or the input itself under another name
//   3  the decoder could not be created (out of memory)
//   4  anything else: a read or write failure (one that surfaced only when
//      "output.bin" was closed included), a broken stream, or the request of
//      104857600 output bytes met before the input ran out
#include <sys/stat.h>

#include <csignal>

#include "io/stdio_file.h"
#include "lzx/decoder.h"

// Whether name is the very file behind the open input, through whatever
// link: opening it for writing would truncate the input before a byte of it
// was read. (A link made after this look finds the input's shared lock in
// the way of the output's exclusive one.)
static bool is_input(io_file input, const char* name) {
    struct stat in_st, out_st;
    if (fstat(fileno(reinterpret_cast<stdio_file*>(input)->fp), &in_st) != 0) return false;
    if (stat(name, &out_st) != 0) return false;
    return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

int main() {
    // A write that fails must fail as a write, with status 4 and the frames
    // written before it in place, not kill the process: a pipe whose reader
    // left, a file-size limit.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    io_file input = stdio_system.open(&stdio_system, "input.bin", IO_OPEN_READ);
    if (!input) return 1;
    io_file output =
        is_input(input, "output.bin") ? nullptr : stdio_system.open(&stdio_system, "output.bin", IO_OPEN_WRITE);
    if (!output) {
        stdio_system.close(input);
        return 2;
    }
    lzx_decoder* decoder = lzx_create(&stdio_system, input, output);
    if (!decoder) {
        stdio_system.close(output);
        stdio_system.close(input);
        return 3;
    }

    const int32_t result = lzx_decode(decoder, LZX_REQUEST_BYTES);
    // Running out of input ends a stream; read itself failing does not.
    const bool ran_out = result == LZX_ERR_READ && lzx_input_ran_out(decoder);
    lzx_destroy(decoder);
    // The output's close writes what is still collected and is the last
    // chance to hear of a failure that the file system keeps until then.
    const bool output_closed = stdio_system.close(output) == 0;
    stdio_system.close(input);
    return ran_out && output_closed ? 0 : 4;
}
