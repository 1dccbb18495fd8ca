#include "codecs/zipenc/pack.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace zipenc {

namespace {

// One piece of a member: its bytes after the history its matches may reach,
// then its part of the member's deflate stream.
struct Job {
    size_t member = 0, size = 0;
    bool first = false, last = false, alone = false;
    uint32_t memberSize = 0;
    size_t prefix = 0;
    // Left uncleared: the history and the file's bytes fill it.
    std::unique_ptr<uint8_t[]> in;
    size_t room = 0;  // of in
    std::vector<uint8_t> out;
    uint32_t crc = 0;  // of the piece alone
    bool text = false;
    bool ok = false;
    enum State { kQueued, kRunning, kDone } state = kQueued;
};

void RunJob(Job& j, const Effort& effort) {
    const uint8_t* piece = j.in.get() + j.prefix;
    j.crc = Crc32(piece, j.size);
    j.text = j.size == 0 || LooksLikeText(piece, j.size);
    try {
        j.out = DeflatePiece(piece, j.size, effort, j.prefix);
        j.ok = !j.out.empty() && (j.alone || MakeJoinable(j.out, j.in.get(), j.prefix, j.last));
    } catch (const std::bad_alloc&) {
        j.ok = false;
    }
}

// Workers that take queued pieces largest first. The caller is one more: it
// runs the piece it waits for when no worker has taken it yet. Workers start
// only as queued pieces call for them: a run of one small piece stays one
// thread, and a process of one thread frees its buffers without stopping
// every other processor to flush its mappings.
class Pool {
public:
    Pool(unsigned threads, Effort effort) : effort_(effort), most_(threads ? threads - 1 : 0) {}
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void Add(Job* j) {
        bool held;
        {
            std::lock_guard<std::mutex> lock(mu_);
            queue_.push_back(j);
            held = held_;
            if (!held) Grow();
        }
        if (!held) work_.notify_one();
    }
    // Workers start only now: with every piece of a small run queued, the
    // largest go first, and none is left to run alone at the end.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!held_) return;
            held_ = false;
            Grow();
        }
        work_.notify_all();
    }
    // Waits for j to be done, running queued pieces meanwhile (j first):
    // a caller that only waited would leave a processor idle.
    void Wait(Job* j) {
        std::unique_lock<std::mutex> lock(mu_);
        waited_ = j;
        while (j->state != Job::kDone) {
            if (j->state == Job::kQueued) {
                queue_.erase(std::find(queue_.begin(), queue_.end(), j));
                Run(j, lock);
            } else if (!queue_.empty()) {
                Run(TakeLargest(), lock);
            } else {
                done_.wait(lock);
            }
        }
        waited_ = nullptr;
    }

private:
    // Under the lock: a worker for every queued piece but the one the caller
    // will run.
    void Grow() {
        while (threads_.size() < most_ && threads_.size() + 1 < queue_.size()) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                most_ = threads_.size();  // the ones running do the work
            }
        }
    }
    void Run(Job* j, std::unique_lock<std::mutex>& lock) {
        j->state = Job::kRunning;
        lock.unlock();
        RunJob(*j, effort_);
        lock.lock();
        j->state = Job::kDone;
        // Only the caller waits, and only for its piece: woken by every
        // piece done, it took a switch of processors each time for nothing.
        if (j == waited_) done_.notify_one();
    }
    // The largest piece first, so that no big one starts last and runs alone;
    // the oldest among equals, for the writer waiting on it.
    Job* TakeLargest() {
        auto it = std::max_element(queue_.begin(), queue_.end(),
                                   [](const Job* a, const Job* b) { return a->size < b->size; });
        Job* j = *it;
        queue_.erase(it);
        return j;
    }
    void Work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || (!held_ && !queue_.empty()); });
            if (stop_) return;
            Run(TakeLargest(), lock);
        }
    }

    Effort effort_;
    size_t most_;  // workers besides the caller
    std::mutex mu_;
    std::condition_variable work_, done_;
    std::deque<Job*> queue_;
    bool stop_ = false, held_ = true;
    const Job* waited_ = nullptr;  // by the caller
    std::vector<std::thread> threads_;
};

// What a member's pieces tell once all are done.
struct MemberRead {
    uint32_t crc = 0, size = 0;
    bool text = true;
};

class Packer {
public:
    Packer(MemberSource& src, ZipWriter& writer, unsigned threads, Effort effort, PackFailure& why)
        : src_(src),
          writer_(writer),
          effort_(effort),
          why_(why),
          maxBytes_((size_t{std::max(1u, threads)} + 3) * effort.piece),
          maxJobs_(64 * size_t{std::max(1u, threads)}),
          pool_(std::max(1u, threads), effort) {
        spare_.reserve(maxBytes_ / kSpareAbove + 1);
    }

    bool Run() {
        for (size_t m = 0; m < src_.Count(); m++)
            if (!ReadMember(m)) return false;
        while (!window_.empty())
            if (!Retire()) return false;
        return true;
    }

private:
    bool Fail(PackFailure::Kind kind, size_t member, int error = 0) {
        why_ = PackFailure{kind, member, error};
        return false;
    }
    bool WriteFailed(int r, size_t member) {
        return Fail(r == ZipWriter::kTooBig ? PackFailure::kArchiveTooBig : PackFailure::kWrite, member, r);
    }

    // Cuts the member into pieces and queues them, writing what is done
    // whenever the window of pieces in flight is full.
    bool ReadMember(size_t m) {
        int error = 0;
        std::unique_ptr<codec::Input> in = src_.Open(m, error);
        if (!in) return Fail(PackFailure::kOpen, m, error);
        uint64_t size = in->Size();
        if (size > 0xFFFFFFFFu) return Fail(PackFailure::kMemberTooBig, m);
        std::vector<size_t> starts = PieceStarts(static_cast<size_t>(size), effort_.piece);
        uint32_t memberSize = static_cast<uint32_t>(size);
        tail_.clear();
        for (size_t i = 0; i < starts.size(); i++) {
            size_t n = (i + 1 < starts.size() ? starts[i + 1] : memberSize) - starts[i];
            while (!window_.empty() && (inFlight_ + n > maxBytes_ || window_.size() >= maxJobs_))
                if (!Retire()) return false;
            inFlight_ += n;
            auto j = std::make_unique<Job>();
            j->member = m;
            j->size = n;
            j->memberSize = memberSize;
            j->first = i == 0;
            j->last = i + 1 == starts.size();
            j->alone = starts.size() == 1;
            j->prefix = tail_.size();  // PrefixAt(starts[i])
            TakeInput(*j, j->prefix + n);
            std::copy(tail_.begin(), tail_.end(), j->in.get());
            uint8_t* piece = j->in.get() + j->prefix;
            if (n && !in->ReadAt(starts[i], piece, n)) return Fail(PackFailure::kRead, m);
            size_t keep = std::min<size_t>(j->prefix + n, 32768);
            tail_.assign(piece + n - keep, piece + n);
            // In the window before it is queued: a worker may take it at
            // once, and a window that could not grow would free it under
            // the worker's hands.
            Job* queued = j.get();
            window_.push_back(std::move(j));
            pool_.Add(queued);
        }
        return true;
    }

    // The input buffers of pieces written serve the next ones: a large
    // one asked of the system for every piece had its pages faulted in
    // anew, and its return stopped every processor the threads run on.
    // Small ones come cheaply from the heap. At most a window's worth are
    // kept, so that together with those in flight they stay within twice
    // the bytes in flight.
    static constexpr size_t kSpareAbove = size_t{64} << 10;
    void TakeInput(Job& j, size_t bytes) {
        if (bytes > kSpareAbove)
            for (size_t k = spare_.size(); k-- > 0;)
                if (spare_[k].room >= bytes) {
                    j.in = std::move(spare_[k].in);
                    j.room = spare_[k].room;
                    spareBytes_ -= j.room;
                    spare_.erase(spare_.begin() + std::ptrdiff_t(k));
                    return;
                }
        j.in.reset(new uint8_t[bytes]);
        j.room = bytes;
    }
    void GiveInput(Job& j) {
        if (j.room <= kSpareAbove || spareBytes_ + j.room > maxBytes_) return;
        spare_.push_back({std::move(j.in), j.room});  // reserved: cannot throw
        spareBytes_ += j.room;
    }

    // Writes the oldest piece in flight once it is done.
    bool Retire() {
        pool_.Release();
        std::unique_ptr<Job> j = std::move(window_.front());
        window_.pop_front();
        pool_.Wait(j.get());
        inFlight_ -= j->size;
        GiveInput(*j);
        if (!j->ok) return Fail(PackFailure::kNoMemory, j->member);
        if (j->first)
            if (int r = writer_.Begin(src_.Header(j->member))) return WriteFailed(r, j->member);
        if (int r = writer_.Payload(j->out.data(), j->out.size())) return WriteFailed(r, j->member);
        if (j->first) read_ = MemberRead{0, j->memberSize, true};
        read_.crc = static_cast<uint32_t>(crc32_combine(read_.crc, j->crc, static_cast<z_off_t>(j->size)));
        read_.text = read_.text && j->text;
        if (!j->last) return true;
        read_.text = read_.text && read_.size > 0;
        return EndMember(j->member, read_);
    }

    bool EndMember(size_t m, const MemberRead& read) {
        uint16_t method = 8;
        if (writer_.PayloadSize() >= read.size) {
            method = 0;
            if (int r = writer_.Restart()) return WriteFailed(r, m);
            if (!CopyStored(m, read)) return false;
        }
        uint64_t packed = writer_.PayloadSize();
        if (int r = writer_.End(method, read.crc, read.size, read.text)) return WriteFailed(r, m);
        src_.Written(m, method, read.size, packed);
        return true;
    }

    // The member again, as it is: it must read as it did the first time.
    bool CopyStored(size_t m, const MemberRead& read) {
        int error = 0;
        std::unique_ptr<codec::Input> in = src_.Open(m, error);
        if (!in) return Fail(PackFailure::kOpen, m, error);
        if (in->Size() != read.size) return Fail(PackFailure::kChanged, m);
        std::vector<uint8_t> buf(std::min<size_t>(read.size, size_t{1} << 18));
        uint32_t crc = 0;
        for (uint64_t at = 0; at < read.size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), read.size - at));
            if (!in->ReadAt(at, buf.data(), n)) return Fail(PackFailure::kRead, m);
            crc = Crc32(buf.data(), n, crc);
            if (int r = writer_.Payload(buf.data(), n)) return WriteFailed(r, m);
            at += n;
        }
        return crc == read.crc || Fail(PackFailure::kChanged, m);
    }

    MemberSource& src_;
    ZipWriter& writer_;
    Effort effort_;
    PackFailure& why_;
    // Pieces in flight, at most: enough bytes for every thread to find work
    // behind a slow piece (one each and three more), and a bound on their
    // count for small files.
    size_t maxBytes_, maxJobs_;
    size_t inFlight_ = 0;  // bytes of the pieces in the window
    std::deque<std::unique_ptr<Job>> window_;  // oldest first; outlives the pool's threads
    MemberRead read_;                          // of the member being written
    std::vector<uint8_t> tail_;                // the window's worth before the next piece
    struct Spare {
        std::unique_ptr<uint8_t[]> in;
        size_t room;
    };
    std::vector<Spare> spare_;  // input buffers of pieces written
    size_t spareBytes_ = 0;
    Pool pool_;
};

}  // namespace

// Processor time against zip -9's on the benchmark corpus (3,554 files of
// text, binaries and images; bench/pkzip.sh): most 2.75 times for 0.9622 of
// its bytes on 15 processors, middle 2.2 for 0.9657 on 4, less 1.1 to 1.25
// for 0.9774 on 1. Some of each run (reading, the check, writing, the largest
// member) does not spread over processors.
Effort EffortForCores(unsigned cores) {
    if (cores >= 8) return kEffortMost;
    return cores >= 4 ? kEffortMiddle : kEffortLess;
}

bool PackMembers(MemberSource& src, ZipWriter& writer, unsigned threads, Effort effort, PackFailure& why) {
    why = PackFailure{};
    try {
        Packer packer(src, writer, threads, effort, why);
        return packer.Run();
    } catch (const std::bad_alloc&) {
        why = PackFailure{PackFailure::kNoMemory, 0, 0};
        return false;
    }
}

}  // namespace zipenc
