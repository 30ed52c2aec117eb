// The fast loop's watched builds (lzx_choose_watched_loops and
// lzx_choose_watched_direct_loops, fast_loop.h): the same loop, noting
// matches that reach below a span decoder's floor, compiled in a unit of its
// own so that the builds every other decoder runs come out of the compiler
// exactly as they would without it. A push decoder's ring is doubled, so
// its watched builds are too; the direct ones have no ring.
#define LZX_FAST_LOOP_WATCH true
#define LZX_FAST_LOOP_DOUBLED true
#include "lzx/fast_loop.cpp"
