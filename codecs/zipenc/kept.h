// Things too costly to ask of the system for every piece, handed from
// thread to thread instead and kept until the process ends: asked for anew,
// their pages are faulted in again, and each return of pages stops every
// processor the threads run on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zipenc {

template <typename T>
class Kept {
public:
    std::unique_ptr<T> Take() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!idle_.empty()) {
                std::unique_ptr<T> t = std::move(idle_.back());
                idle_.pop_back();
                return t;
            }
        }
        return std::make_unique<T>();
    }
    // False, and t still the caller's to free (outside the lock), when
    // `most` are idle already or the list has no room.
    bool Keep(std::unique_ptr<T>& t, size_t most = SIZE_MAX) noexcept {
        std::lock_guard<std::mutex> lock(mu_);
        if (idle_.size() >= most) return false;
        try {
            idle_.push_back(std::move(t));  // leaves t as it was if it throws
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<T>> idle_;
};

// One thing of Pool::Shared() for as long as the lease lives.
template <typename Pool, typename T>
class Lease {
public:
    Lease() : t_(Pool::Shared().Take()) {}
    ~Lease() { Pool::Shared().Give(std::move(t_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& get() { return *t_; }
    T* operator->() { return t_.get(); }

private:
    std::unique_ptr<T> t_;
};

}  // namespace zipenc
