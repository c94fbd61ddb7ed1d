#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "platform/errorreport.h"

namespace melvantra {

// Runs a routine's numbered steps under one error handler: a failing step shows the error
// report with the routine's tag and the step's line, and the routine carries on with the
// next step. A failure raised inside a routine that a step calls is reported with the
// calling step's line, because the whole call is the step.
class GuardedRoutine {
public:
    GuardedRoutine(Dialogs& dialogs, std::string tag) : m_dialogs(dialogs), m_tag(std::move(tag)) {}

    // Returns whether the step finished without a failure.
    template <class Body>
    bool step(int line, Body&& body) {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (const Failure& failure) {
            report(failure, line);
        } catch (const std::bad_alloc&) {
            report(Failure("Out of memory", error::kOutOfMemory), line);
        } catch (const std::exception& other) {
            report(Failure(other.what(), error::kInvalidCall), line);
        }
        return false;
    }

    // A test that guards further steps. When the test itself fails, the report is shown
    // and the routine goes on with the branch given by `onFailure` (by default the guarded
    // steps run, as if the test had passed).
    template <class Predicate>
    bool test(int line, Predicate&& predicate, bool onFailure = true) {
        bool result = onFailure;
        step(line, [&] { result = std::forward<Predicate>(predicate)(); });
        return result;
    }

    void report(const Failure& failure, int line) {
        ShowErrorReport(m_dialogs, failure, m_tag, line);
    }

private:
    Dialogs& m_dialogs;
    std::string m_tag;
};

}  // namespace melvantra
