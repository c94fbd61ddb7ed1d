#pragma once

#include <chrono>
#include <functional>

namespace melvantra {

// Long work on one file calls this often; it calls `tick` (which lets a window repaint and
// take its events) when more than 15 ms have passed since it last did.
class Ticker {
public:
    explicit Ticker(const std::function<void()>& tick)
        : m_tick(tick), m_last(std::chrono::steady_clock::now()) {}
    void operator()();

private:
    const std::function<void()>& m_tick;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace melvantra
