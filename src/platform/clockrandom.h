/*
 * Interfaces for a time-of-day clock and a seeded random source, with factories that return the
 * system implementations of both.
 */
#pragma once

#include <memory>

namespace melvantra {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double secondsSinceMidnight() = 0;
};

// A seeded source of numbers in [0, 1).
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void seed(double seedValue) = 0;
    virtual double next() = 0;
};

std::unique_ptr<Clock> makeSystemClock();
std::unique_ptr<RandomSource> makeRandomSource();

}  // namespace melvantra
