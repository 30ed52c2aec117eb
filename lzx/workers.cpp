// The worker pool: one lock, one queue, two condition variables (work to
// take, work done). Jobs are large (a span of megabytes), so the lock is
// taken a few times per job and is never where the time goes.
#include "lzx/workers.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <cstdlib>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

struct lzx_workers {
    std::mutex lock;
    std::condition_variable work;      // a job was queued, or the pool stops
    std::condition_variable finished;  // a job is done
    lzx_job* head = nullptr;
    lzx_job* tail = nullptr;
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

// Takes the oldest queued job off the queue, which holds one; under the lock.
lzx_job* take_job(lzx_workers* w) {
    lzx_job* job = w->head;
    w->head = job->next;
    if (!w->head) w->tail = nullptr;
    return job;
}

// Runs a job taken off the queue with the lock let go, and marks it done.
void run_job(lzx_workers* w, std::unique_lock<std::mutex>& hold, lzx_job* job) {
    hold.unlock();
    job->run(job->arg);
    hold.lock();
    job->done = 1;
    w->finished.notify_all();
}

void worker_main(lzx_workers* w) {
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->work.wait(hold, [w] { return w->head != nullptr || w->stopping; });
        if (!w->head) return;
        run_job(w, hold, take_job(w));
    }
}

}  // namespace

uint8_t* lzx_span_buffer(size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (size < 2 * HUGE_PAGE) return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Aligned to a huge page, so that all of it can have them.
    const size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* p = std::aligned_alloc(HUGE_PAGE, rounded);
    if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
#else
    return static_cast<uint8_t*>(std::malloc(size));
#endif
}

uint32_t lzx_cpu_count() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

lzx_workers* lzx_workers_create(uint32_t threads) {
    lzx_workers* w = new (std::nothrow) lzx_workers();
    if (!w) return nullptr;
    try {
        w->threads.reserve(threads);
        // A closure of no linkage: nothing of the thread machinery instantiated
        // for it is visible outside the library.
        for (uint32_t i = 0; i < threads; i++) w->threads.emplace_back([w] { worker_main(w); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones that started do the work.
    } catch (const std::bad_alloc&) {
    }
    return w;
}

lzx_workers* lzx_workers_for(uint32_t threads) {
    if (threads == 0) threads = lzx_cpu_count();
    return lzx_workers_create(threads == 1 ? 0 : threads);
}

uint32_t lzx_workers_threads(const lzx_workers* w) {
    return static_cast<uint32_t>(w->threads.size());
}

void lzx_workers_submit(lzx_workers* w, lzx_job* job) {
    job->next = nullptr;
    job->done = 0;
    std::lock_guard<std::mutex> hold(w->lock);
    if (w->tail)
        w->tail->next = job;
    else
        w->head = job;
    w->tail = job;
    w->work.notify_one();
}

void lzx_workers_wait(lzx_workers* w, lzx_job* job) {
    std::unique_lock<std::mutex> hold(w->lock);
    if (w->threads.empty()) {
        // No workers: the caller runs what is queued, in order, up to job.
        while (!job->done) run_job(w, hold, take_job(w));
        return;
    }
    w->finished.wait(hold, [job] { return job->done != 0; });
}

bool lzx_workers_done(lzx_workers* w, const lzx_job* job) {
    std::lock_guard<std::mutex> hold(w->lock);
    return job->done != 0;
}

void lzx_workers_destroy(lzx_workers* w) {
    if (!w) return;
    {
        std::unique_lock<std::mutex> hold(w->lock);
        if (w->threads.empty()) {
            while (w->head) run_job(w, hold, take_job(w));
        }
        w->stopping = true;
        w->work.notify_all();
    }
    for (std::thread& t : w->threads) t.join();
    delete w;
}
