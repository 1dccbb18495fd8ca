#include "archivers/lharc/pack_queue.h"

#include <algorithm>

#include "dos/errors.h"

namespace lharc {

PackQueue::PackQueue(std::vector<std::string> paths, unsigned threads, size_t ahead)
    : paths_(std::move(paths)), ahead_(std::max<size_t>(ahead, 1)), slots_(ahead_) {
    for (unsigned t = 0; t < std::max(threads, 1u); t++) workers_.emplace_back([this] { Work(); });
}

PackQueue::~PackQueue() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

bool PackQueue::Claim(std::unique_lock<std::mutex>& lock, uint64_t& seq, PackedRegion& job) {
    cv_.wait(lock, [&] { return stop_ || file_ >= paths_.size() || nextSeq_ < taken_ + ahead_; });
    if (stop_ || file_ >= paths_.size()) return false;
    if (!open_) {
        current_ = PackedRegion();
        auto in = std::make_shared<dos::FileInput>();
        current_.error = in->Open(paths_[file_]);
        if (!current_.error && in->Size() > UINT32_MAX) current_.error = kTooBig;
        if (!current_.error) {
            current_.size = in->Size();
            current_.count = lzh::lh5_regions(current_.size);
            current_.file = std::move(in);
        }
        open_ = true;
        region_ = 0;
    }
    seq = nextSeq_++;
    job.error = current_.error;
    job.size = current_.size;
    job.count = current_.count;
    job.file = current_.file;
    job.index = region_++;
    if (job.error || region_ >= job.count) {
        file_++;
        open_ = false;
        current_ = PackedRegion();
    }
    return true;
}

void PackQueue::Work() {
    for (;;) {
        uint64_t seq;
        PackedRegion job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (!Claim(lock, seq, job)) return;
        }
        if (!job.error && job.count > 0) {
            lzh::Lh5Span sp = lzh::lh5_span(job.size, job.index);
            uint64_t start = job.index * lzh::kLh5Region;
            job.span.resize(size_t(sp.to - sp.from));
            if (job.file->ReadAt(sp.from, job.span.data(), job.span.size())) {
                job.own = size_t(start - sp.from);
                job.ownLength = size_t(std::min(job.size, start + lzh::kLh5Region) - start);
                job.bits = lzh::encode_lh5_region(job.span.data(), job.size, job.index);
            } else {
                job.error = dos::kReadFault;
                job.span.clear();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            Slot& s = slots_[seq % ahead_];
            s.region = std::move(job);
            s.ready = true;
        }
        cv_.notify_all();
    }
}

PackedRegion PackQueue::Next() {
    std::unique_lock<std::mutex> lock(mu_);
    Slot& s = slots_[taken_ % ahead_];
    cv_.wait(lock, [&] { return s.ready; });
    PackedRegion r = std::move(s.region);
    s.ready = false;
    s.region = PackedRegion();
    taken_++;
    lock.unlock();
    cv_.notify_all();
    return r;
}

}  // namespace lharc
