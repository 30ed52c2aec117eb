// The fast loop's doubled builds (lzx_choose_doubled_loops, fast_loop.h):
// the same loop over the push decoder's ring of twice the window, compiled
// in a unit of its own so that the builds every other decoder runs come out
// of the compiler exactly as they would without it.
#define LZX_FAST_LOOP_DOUBLED true
#include "lzx/fast_loop.cpp"
