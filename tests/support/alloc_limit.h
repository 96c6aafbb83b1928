// Makes large allocations fail on purpose. While an AllocLimit lives, every
// single allocation on its thread larger than the limit throws std::bad_alloc,
// as it would on a machine out of memory; the largest size asked for is kept,
// so a test can also show that nothing was sized from an untrusted count.
#pragma once

#include <cstddef>

namespace kiravo::testing {

class AllocLimit {
public:
    explicit AllocLimit(size_t max_bytes);
    ~AllocLimit();
    AllocLimit(const AllocLimit&) = delete;
    AllocLimit& operator=(const AllocLimit&) = delete;

    // The largest single allocation asked for on this thread meanwhile,
    // refused ones included.
    size_t largest() const;
    // How many allocations were refused.
    size_t refused() const;
};

}  // namespace kiravo::testing
