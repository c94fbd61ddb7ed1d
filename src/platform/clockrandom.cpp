/*
 * Backs the clock and random interfaces with the standard library: local time of day from the
 * system clock, and a Mersenne Twister engine for the numbers.
 */
#include "platform/clockrandom.h"

#include <chrono>
#include <ctime>
#include <random>

namespace melvantra {
namespace {

class SystemClock final : public Clock {
public:
    double secondsSinceMidnight() override {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        // The fraction is what to_time_t dropped, so the result keeps sub-second precision.
        const auto fraction =
            std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds));
        return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction.count();
    }
};

class MersenneRandom final : public RandomSource {
public:
    void seed(double seedValue) override {
        // The seed value is scaled by 1000: 1.5 becomes seed 1500, so fractions down to a
        // thousandth count.
        m_engine.seed(static_cast<std::mt19937::result_type>(seedValue * 1000.0));
    }
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine); }

private:
    // Until seed is called, draws start from a random_device value.
    std::mt19937 m_engine{std::random_device{}()};
};

}  // namespace

std::unique_ptr<Clock> makeSystemClock() {
    return std::make_unique<SystemClock>();
}
std::unique_ptr<RandomSource> makeRandomSource() {
    return std::make_unique<MersenneRandom>();
}

}  // namespace melvantra
