/*
 * Runs password checks on a fixed pool of at least one thread. Jobs queue in two sets of lanes,
 * with known sources served before unknown ones. Within a set each prefix has its own lane, served
 * in turn, so one prefix with many jobs cannot hold back the others. waiting_ counts the jobs in
 * both sets under one mutex, and only unknown jobs are refused at capacity.
 */
#include "appserver/PasswordChecks.h"

namespace velmora::appserver {

PasswordChecks::PasswordChecks(size_t threads, size_t capacity) : capacity_(capacity) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i)
        threads_.emplace_back([this] { Work(); });
}

PasswordChecks::~PasswordChecks() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    Job job;
    // Jobs still queued at destruction get their dropped callback on this thread, after all
    // workers have joined.
    while (Pop(known_, job) || Pop(unknown_, job))
        if (job.dropped) job.dropped();
}

bool PasswordChecks::Submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        // A known source is bounded by its account's connections; it is never turned away.
        if (stopping_ || (!job.known && waiting_ >= capacity_)) return false;
        Push(job.known ? known_ : unknown_, std::move(job));
        ++waiting_;
    }
    ready_.notify_one();
    return true;
}

size_t PasswordChecks::Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void PasswordChecks::Push(Lanes& lanes, Job job) {
    auto& lane = lanes.byPrefix[job.prefix];
    // A prefix joins the rotation only when its lane was empty.
    if (lane.empty()) lanes.turns.push_back(job.prefix);
    lane.push_back(std::move(job));
}

bool PasswordChecks::Pop(Lanes& lanes, Job& job) {
    if (lanes.turns.empty()) return false;
    std::string prefix = std::move(lanes.turns.front());
    lanes.turns.pop_front();
    // turns holds each prefix with a non-empty lane exactly once, so this lookup finds it.
    auto lane = lanes.byPrefix.find(prefix);
    job = std::move(lane->second.front());
    lane->second.pop_front();
    if (lane->second.empty())
        lanes.byPrefix.erase(lane);
    else
        lanes.turns.push_back(std::move(prefix));  // its next check waits for the others' turn
    return true;
}

void PasswordChecks::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || waiting_ > 0; });
            if (stopping_) return;
            // waiting_ > 0 means one of the sets holds a job, and known lanes are always emptied
            // first.
            if (!Pop(known_, job)) Pop(unknown_, job);
            --waiting_;
        }
        // wanted is checked outside the lock just before the run, and a job that is no longer
        // wanted is dropped instead.
        if (job.wanted && !job.wanted()) {
            if (job.dropped) job.dropped();
            continue;
        }
        job.run();
    }
}

}  // namespace velmora::appserver
