// An array of N doubles whose last entry ends where an inaccessible page
// begins: a routine that reads or writes one entry past the end of an
// argument faults at once, in every build, not only under the sanitizers.
#ifndef TESTS_MODEL_EDGE_ARRAY_H
#define TESTS_MODEL_EDGE_ARRAY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>

namespace testing_support {

template <std::size_t N>
class EdgeArray {
public:
    EdgeArray() {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = (N * sizeof(double) + page - 1) / page;
        length_ = (data_pages + 1) * page;
        void *base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<char *>(base);
        char *guard = base_ + data_pages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
        data_ = reinterpret_cast<double *>(guard) - N;
        for (std::size_t i = 0; i < N; ++i) data_[i] = 0.0;
    }
    ~EdgeArray() { munmap(base_, length_); }
    EdgeArray(const EdgeArray &) = delete;
    EdgeArray &operator=(const EdgeArray &) = delete;

    double *data() { return data_; }
    double &operator[](std::size_t i) { return data_[i]; }

private:
    char *base_ = nullptr;
    std::size_t length_ = 0;
    double *data_ = nullptr;
};

}  // namespace testing_support

#endif
