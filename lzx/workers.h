// A fixed set of threads that run jobs in the order given, for the calls that
// decode or encode on several cores. The caller keeps each job record until
// it has waited for it; the pool never allocates per job. Every job runs
// exactly once, on a worker or (with no workers) on the caller's thread when
// it waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct lzx_workers;

struct lzx_job {
    void (*run)(void* arg);  // the work
    void* arg;
    lzx_job* next;  // the pool's queue
    uint8_t done;   // set by the pool, under its lock
};

// A span's buffer for the threaded calls: size bytes, uninitialized, from
// the C heap (free with std::free); null when there is no memory. Where
// Linux takes the hint, a large one is faulted in 2 MiB pages: the threaded
// calls fill fresh buffers of megabytes, and 4 KiB faults (a few
// microseconds each on a virtual machine) came to a sixth of their CPU time.
uint8_t* lzx_span_buffer(size_t size);
// Owns a span buffer.
struct lzx_span_buffer_free {
    void operator()(uint8_t* p) const { std::free(p); }
};

// The CPUs this process may run on (its affinity), at least 1.
uint32_t lzx_cpu_count();

// threads: the workers to start; with none (0, or when no thread could be
// started: those that cannot are left out), jobs run on the caller's thread
// as it waits for them. Null only when the record itself cannot be had.
lzx_workers* lzx_workers_create(uint32_t threads);
// The pool for a caller's thread count: 0 for one thread per CPU, 1 for the
// caller's thread alone (no threads: it runs every job as it waits).
lzx_workers* lzx_workers_for(uint32_t threads);
// How many threads the pool runs (0 when jobs run in the caller).
uint32_t lzx_workers_threads(const lzx_workers* w);
void lzx_workers_submit(lzx_workers* w, lzx_job* job);
// Returns once job has run.
void lzx_workers_wait(lzx_workers* w, lzx_job* job);
// Whether job has run, without waiting (with no threads: only once waited for).
bool lzx_workers_done(lzx_workers* w, const lzx_job* job);
// Waits for every submitted job, then stops the threads.
void lzx_workers_destroy(lzx_workers* w);
