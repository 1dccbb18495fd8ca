#include "archivers/lharc/pack_queue.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "dos/errors.h"

namespace lharc {

PackQueue::PackQueue(std::vector<PackFile> files, unsigned threads, uint64_t budget, lzh::Lh5Effort effort)
    : files_(std::move(files)), open_(files_.size()), ahead_(kMaxAhead), budget_(budget), effort_(effort),
      slots_(ahead_) {
    for (size_t i = 0; i < files_.size(); i++) open_[i].left = lzh::lh5_regions(files_[i].size);
    threads = std::max(threads, 1u);
    try {
        for (unsigned t = 0; t < threads; t++) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked: those running do the work, within a
        // budget cut to their share. Without one, nothing would.
        if (workers_.empty()) throw;
        std::lock_guard<std::mutex> lock(mu_);
        budget_ = std::max<uint64_t>(budget_ / threads * workers_.size(), 1);
    }
}

PackQueue::~PackQueue() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    room_.notify_all();
    calm_.notify_all();
    for (auto& t : workers_) t.join();
}

void PackQueue::Make(size_t f, uint64_t r, PackedRegion& job) {
    Open& o = open_[f];
    // Nothing may be thrown through call_once: glibc would have to load its
    // unwinder for that, which fails when memory is short, and abort.
    std::call_once(o.once, [&] {
        try {
            auto in = std::make_shared<dos::FileInput>();
            o.error = in->OpenFound(files_[f].host);
            if (!o.error && in->Size() > UINT32_MAX) o.error = kTooBig;
            if (!o.error && in->Size() != files_[f].size) o.error = kChanged;
            if (!o.error) o.in = std::move(in);
        } catch (...) {
            o.failure = std::current_exception();
        }
    });
    if (o.failure) std::rethrow_exception(o.failure);
    job.size = files_[f].size;
    job.count = lzh::lh5_regions(job.size);
    job.index = r;
    job.error = o.error;
    if (!job.error && job.count == 0) {  // an empty file: nothing to read, ever
        std::lock_guard<std::mutex> lock(o.mu);
        o.in.reset();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(o.mu);
        job.file = o.in;
        if (o.left == 0) o.in.reset();  // an empty file: nothing more to read
    }
    if (!job.error && job.count > 0) {
        lzh::Lh5Span sp = lzh::lh5_span(job.size, r);
        uint64_t start = r * lzh::kLh5Region;
        job.span.resize(size_t(sp.to - sp.from));
        if (job.file->ReadAt(sp.from, job.span.data(), job.span.size())) {
            job.own = size_t(start - sp.from);
            job.ownLength = size_t(std::min(job.size, start + lzh::kLh5Region) - start);
            job.bits = lzh::encode_lh5_region(job.span.data(), job.size, r, effort_);
            // A file the span holds whole needs no descriptor while it waits
            // for the writer: a thousand small files ahead hold none.
            if (sp.from == 0 && sp.to == job.size) job.file.reset();
        } else {
            job.error = dos::kReadFault;
            job.span.clear();
        }
    }
    std::lock_guard<std::mutex> lock(o.mu);
    if (o.left > 0 && --o.left == 0) o.in.reset();
}

uint64_t PackQueue::Cost(size_t f, uint64_t r) const {
    if (files_[f].size == 0) return 0;
    lzh::Lh5Span sp = lzh::lh5_span(files_[f].size, r);
    return 2 * (sp.to - sp.from);  // the span, and about as much for its bits
}

bool PackQueue::HasRoom() const {
    if (file_ >= files_.size() || nextSeq_ >= taken_ + ahead_) return false;
    return nextSeq_ == taken_ || inFlight_ + Cost(file_, region_) <= budget_;
}

void PackQueue::Work() {
    for (;;) {
        uint64_t seq, r, cost;
        size_t f;
        bool more;
        {
            std::unique_lock<std::mutex> lock(mu_);
            room_.wait(lock, [&] { return stop_ || file_ >= files_.size() || HasRoom(); });
            if (stop_ || file_ >= files_.size()) return;
            seq = nextSeq_++;
            f = file_;
            r = region_++;
            cost = Cost(f, r);
            inFlight_ += cost;
            if (region_ >= lzh::lh5_regions(files_[f].size)) file_++, region_ = 0;
            more = HasRoom();
        }
        if (more) room_.notify_one();  // one freed slot may admit several small jobs
        PackedRegion job;
        std::exception_ptr failure;  // the writer's to throw, in order
        {
            std::unique_lock<std::mutex> lock(mu_);
            calm_.wait(lock, [&] { return stop_ || !narrow_ || making_ == 0; });
            if (stop_) return;
            making_++;
        }
        for (bool retried = false;;) {
            try {
                Make(f, r, job);
            } catch (const std::bad_alloc&) {
                // Short of memory while others were making regions too: from
                // now on one region at a time, with nothing made ahead, and this
                // one again once the others are done. Alone, it is the end.
                std::unique_lock<std::mutex> lock(mu_);
                if (!retried && making_ > 1) {
                    retried = true;
                    narrow_ = true;
                    budget_ = 0;
                    making_--;
                    calm_.notify_all();
                    calm_.wait(lock, [&] { return stop_ || making_ == 0; });
                    if (stop_) return;
                    making_++;
                    job = PackedRegion();
                    continue;
                }
                failure = std::current_exception();
            } catch (...) {
                failure = std::current_exception();
            }
            break;
        }
        bool wanted;
        {
            std::lock_guard<std::mutex> lock(mu_);
            Slot& s = slots_[seq % ahead_];
            s.region = std::move(job);
            s.failure = failure;
            s.cost = cost;
            s.ready = true;
            wanted = seq == taken_;
            making_--;
        }
        calm_.notify_all();
        if (wanted) ready_.notify_one();
    }
}

PackedRegion PackQueue::Next() {
    std::unique_lock<std::mutex> lock(mu_);
    Slot& s = slots_[taken_ % ahead_];
    ready_.wait(lock, [&] { return s.ready; });
    PackedRegion r = std::move(s.region);
    std::exception_ptr failure = s.failure;
    s.ready = false;
    s.region = PackedRegion();
    s.failure = nullptr;
    inFlight_ -= s.cost;
    taken_++;
    lock.unlock();
    room_.notify_one();
    if (failure) std::rethrow_exception(failure);
    return r;
}

}  // namespace lharc
