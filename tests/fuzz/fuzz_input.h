#pragma once

// What the fuzz targets share: one input read as a stream and the sizes of the pieces it is fed
// in, and a check that stops the fuzzer with the input that broke it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvand::fuzz {

/// A fuzz input split into up to 64 piece sizes and the byte stream that follows them.
struct PiecewiseInput {
    std::vector<std::uint8_t> cuts;
    std::vector<std::uint8_t> stream;
};

inline PiecewiseInput SplitInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    PiecewiseInput input;
    input.cuts =
        provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
    input.stream = provider.ConsumeRemainingBytes<std::uint8_t>();
    return input;
}

/// Aborts when the condition does not hold, so that the fuzzer keeps the input.
inline void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace korvand::fuzz
