#pragma once

namespace melvantra {

// Lets pending window events run in the middle of long work. Throws ProgramEnding once the
// main window has been closed.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void yield() = 0;
};

// A yield that does nothing: for programs without a window and for tests.
class NoEventLoop final : public EventLoop {
public:
    void yield() override {}
};

}  // namespace melvantra
