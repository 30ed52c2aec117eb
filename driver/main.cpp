// lzxdec: decodes the raw LZX stream in "input.bin" into "output.bin", both in
// the current directory. Arguments are ignored and nothing is printed; the
// exit status is the whole report:
//   0  the input ran out: the normal end of a stream
//   1  "input.bin" could not be opened
//   2  "output.bin" could not be opened
//   3  the decoder could not be created (out of memory)
//   4  anything else: a read or write failure, a broken stream, or the
//      request of 104857600 output bytes met before the input ran out
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "io/io_system.h"
#include "lzx/decoder.h"

// A large input is mapped rather than copied (see stdio_system). Should
// another process cut input.bin short meanwhile, touching the pages it lost
// raises SIGBUS: a read failure like any other, reported by the status, with
// every frame written so far left in place.
[[noreturn]] static void input_lost(int) {
    _exit(4);
}

// The files are never closed here: the end of the process closes them (and
// every write has already been flushed and checked). Their handles are in
// use until then, so the process ends from a frame that still holds them,
// rather than by returning from main; memory checkers that look at the end
// then find the handle records in use, not lost.
[[noreturn]] static void end_process(int status, io_file input, io_file output) {
    io_file volatile open_files[2] = {input, output};
    (void)open_files;
    std::exit(status);
}

int main() {
    struct sigaction lost = {};
    lost.sa_handler = input_lost;
    sigaction(SIGBUS, &lost, nullptr);

    io_file input = stdio_system.open(&stdio_system, "input.bin", IO_OPEN_READ);
    if (!input) return 1;
    io_file output = stdio_system.open(&stdio_system, "output.bin", IO_OPEN_WRITE);
    if (!output) end_process(2, input, nullptr);
    lzx_decoder* decoder = lzx_create(&stdio_system, input, output);
    if (!decoder) end_process(3, input, output);

    int32_t result = lzx_decode(decoder, LZX_REQUEST_BYTES);
    // Running out of input ends a stream; read itself failing does not.
    bool ran_out = result == LZX_ERR_READ && lzx_input_ran_out(decoder);
    lzx_destroy(decoder);
    end_process(ran_out ? 0 : 4, input, output);
}
