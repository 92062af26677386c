// Caller arrays that end right before an inaccessible page: a routine that
// reads or writes one element past the end ends the process with a fault.
#ifndef TESTS_ANALYSIS_GUARDED_MEMORY_H
#define TESTS_ANALYSIS_GUARDED_MEMORY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace testing_support {

class GuardedDoubles {
public:
    explicit GuardedDoubles(std::size_t count) : count_(count) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        pages_ = (count * sizeof(double) + page_ - 1) / page_ + 1;
        void *m = mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<char *>(m);
        if (mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE) != 0) return;
        data_ = reinterpret_cast<double *>(base_ + (pages_ - 1) * page_) - count;
    }
    GuardedDoubles(const GuardedDoubles &) = delete;
    GuardedDoubles &operator=(const GuardedDoubles &) = delete;
    ~GuardedDoubles() {
        if (base_ != nullptr) munmap(base_, pages_ * page_);
    }
    // Null when the pages could not be set up.
    double *data() const { return data_; }
    void fill(const double *from) const { std::memcpy(data_, from, count_ * sizeof(double)); }

private:
    std::size_t count_;
    std::size_t page_ = 0, pages_ = 0;
    char *base_ = nullptr;
    double *data_ = nullptr;
};

}  // namespace testing_support

#endif
