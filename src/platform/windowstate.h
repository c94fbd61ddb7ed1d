#pragma once

#include <string>

namespace melvantra {

// The main window's pointer state, which doubles as the program's busy flag.
enum class Pointer { Default = 0, Busy = 11, Custom = 99 };

class WindowPointer {
public:
    virtual ~WindowPointer() = default;
    virtual Pointer pointer() const = 0;
    virtual void setPointer(Pointer value) = 0;
    bool isBusy() const { return pointer() == Pointer::Busy; }
};

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void setPosition(double percent) = 0;
    virtual void setText(const std::string& text) = 0;
};

}  // namespace melvantra
