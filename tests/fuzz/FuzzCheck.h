#pragma once

// What the fuzz targets share: a check that stays on in optimised builds and ends the run the
// way libFuzzer records a finding (abort, with the input saved), and the entry point they
// define.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vandrel::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

} // namespace vandrel::fuzz

#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void(0) : ::vandrel::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
