// The worker pool: every job runs once, whatever the thread count (none,
// the caller running them, included), jobs that are never waited for run before destroy returns, and
// the jobs of several threads do run side by side.
#include "lzx/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct counted_job {
    lzx_job job;
    std::atomic<int>* running;
    std::atomic<int>* most;
    int runs;
};

void run_counted(void* arg) {
    auto* c = static_cast<counted_job*>(arg);
    const int now = ++*c->running;
    int seen = c->most->load();
    while (now > seen && !c->most->compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --*c->running;
    c->runs++;
}

TEST(Workers, EveryJobRunsOnceWhateverTheThreads) {
    for (uint32_t threads : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        lzx_workers* w = lzx_workers_create(threads);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(lzx_workers_threads(w), threads);
        std::atomic<int> running{0}, most{0};
        std::vector<counted_job> jobs(40);
        for (auto& j : jobs) {
            j = counted_job{{run_counted, &j, nullptr, 0}, &running, &most, 0};
            lzx_workers_submit(w, &j.job);
        }
        // Waited for out of order, and only half of them: destroy runs the rest.
        for (size_t i = jobs.size() / 2; i-- > 0;) {
            lzx_workers_wait(w, &jobs[i].job);
            EXPECT_TRUE(lzx_workers_done(w, &jobs[i].job));
            EXPECT_EQ(jobs[i].runs, 1);
        }
        lzx_workers_destroy(w);
        for (auto& j : jobs) EXPECT_EQ(j.runs, 1);
        if (threads > 1) {
            EXPECT_GT(most.load(), 1) << "jobs never ran side by side";
        } else {
            EXPECT_EQ(most.load(), 1);
        }
    }
    EXPECT_GE(lzx_cpu_count(), 1u);
}

}  // namespace
