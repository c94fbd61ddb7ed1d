/*
 * Runs the stored callback at most once per 15 ms of steady-clock time, and does nothing when no
 * callback is set.
 */
#include "platform/ticker.h"

namespace melvantra {

void Ticker::operator()() {
    if (!m_tick) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last > std::chrono::milliseconds(15)) {
        m_tick();
        m_last = std::chrono::steady_clock::now();
    }
}

}  // namespace melvantra
