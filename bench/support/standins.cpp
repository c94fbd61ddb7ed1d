/*
 * Keeps settings in one in-memory map keyed by application, section and key joined with slashes,
 * so a read of anything never written, or since removed, gives back the caller's default.
 */
#include "bench/support/standins.h"

namespace melvantra::bench {

std::string MemorySettings::read(const std::string& application, const std::string& section,
                                 const std::string& key, const std::string& defaultValue) {
    const auto it = m_values.find(application + "/" + section + "/" + key);
    return it == m_values.end() ? defaultValue : it->second;
}

void MemorySettings::write(const std::string& application, const std::string& section,
                           const std::string& key, const std::string& value) {
    m_values[application + "/" + section + "/" + key] = value;
}

void MemorySettings::remove(const std::string& application, const std::string& section,
                            const std::string& key) {
    // Removing a key that was never written does nothing.
    m_values.erase(application + "/" + section + "/" + key);
}

}  // namespace melvantra::bench
