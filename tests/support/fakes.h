/*
 * Test doubles for the platform interfaces and for the spreadsheet host. Each fake writes down
 * what it is asked in public fields and answers from values or queues the test sets before the
 * call. Queues are read from the front, and an empty queue gives a plain default instead of
 * failing. Flags such as failWrites or fail make the next matching call throw a Failure. The fakes
 * share no state with each other.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clockrandom.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/failure.h"
#include "platform/settingsstore.h"
#include "platform/windowstate.h"

namespace melvantra::testing {

// Records every dialog and answers from a queue the test fills in advance.
class FakeDialogs final : public Dialogs {
public:
    // One entry per call, in call order, pushed before onMessage runs.
    std::vector<MessageRequest> messages;
    std::deque<MessageAnswer> answers;  // for Yes/No questions; empty: Yes
    // openFiles, inputBox and browseForFolder each take the front of their own queue, and an empty
    // queue gives an empty string.
    std::deque<std::string> openResults;
    std::deque<std::string> inputResults;
    std::deque<std::string> folderResults;
    // One entry per call, in call order, so the same index in each pair of vectors belongs to the
    // same call.
    std::vector<std::string> inputPrompts, inputDefaults, folderStarts, folderTitles;
    std::vector<OpenFileRequest> openRequests;
    // Checked after the request is recorded, so a test can still inspect openRequests when the
    // call throws.
    bool failOpenWithBufferError = false;
    std::function<void()> onMessage;  // runs while a message "is shown"

    // Ok-only messages answer Ok without touching the answers queue. Other button sets take the
    // front answer, or Yes when the queue is empty. With answers {No}, two Yes/No questions get No
    // and then Yes.
    MessageAnswer message(const MessageRequest& request) override {
        messages.push_back(request);
        if (onMessage) {
            onMessage();
        }
        if (request.buttons == MessageButtons::Ok) {
            return MessageAnswer::Ok;
        }
        if (answers.empty()) {
            return MessageAnswer::Yes;
        }
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::string openFiles(const OpenFileRequest& request) override {
        openRequests.push_back(request);
        if (failOpenWithBufferError) {
            throw Failure("buffer too small", error::kDialogBufferTooSmall);
        }
        return pop(openResults);
    }
    // The second argument is ignored and not recorded.
    std::string inputBox(const std::string& prompt, const std::string&,
                         const std::string& defaultText) override {
        inputPrompts.push_back(prompt);
        inputDefaults.push_back(defaultText);
        return pop(inputResults);
    }
    std::string browseForFolder(const std::string& title, const std::string& start) override {
        folderTitles.push_back(title);
        folderStarts.push_back(start);
        return pop(folderResults);
    }
    // The text of each recorded message, in the order the messages were shown.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& m : messages) {
            all.push_back(m.text);
        }
        return all;
    }

private:
    // Returns an empty string for an empty queue, so running past the scripted answers gives empty
    // results instead of throwing.
    static std::string pop(std::deque<std::string>& queue) {
        if (queue.empty()) {
            return {};
        }
        std::string value = queue.front();
        queue.pop_front();
        return value;
    }
};

// Keys are the three parts joined with "/": ("app", "sec", "key") is stored as "app/sec/key".
class MemorySettingsStore final : public SettingsStore {
public:
    std::map<std::string, std::string> values;  // "application/section/key"
    bool failWrites = false;
    // Compared only with the key part, whatever the application and section are.
    std::string failReadsOf;  // a key whose reads fail

    // A key that was never written gives back def.
    std::string read(const std::string& a, const std::string& s, const std::string& k,
                     const std::string& def) override {
        if (k == failReadsOf) {
            throw Failure("The settings store could not be read", error::kPathFileAccess);
        }
        const auto it = values.find(a + "/" + s + "/" + k);
        return it == values.end() ? def : it->second;
    }
    // The throw comes before the store, so a failed write leaves values unchanged.
    void write(const std::string& a, const std::string& s, const std::string& k,
               const std::string& v) override {
        if (failWrites) {
            throw Failure("The settings store is not writable", error::kPathFileAccess);
        }
        values[a + "/" + s + "/" + k] = v;
    }
    // Never fails, and removing an absent key changes nothing.
    void remove(const std::string& a, const std::string& s, const std::string& k) override {
        values.erase(a + "/" + s + "/" + k);
    }
};

// The counter goes up before onYield runs, so the first yield passes 1 to it.
class CountingEventLoop final : public EventLoop {
public:
    int yields = 0;
    std::function<void(int)> onYield;  // injects an event at a given yield
    void yield() override {
        ++yields;
        if (onYield) {
            onYield(yields);
        }
    }
};

class FixedClock final : public Clock {
public:
    // secondsSinceMidnight returns this value unchanged, and 3600 is one hour past midnight.
    double seconds = 3600;
    double secondsSinceMidnight() override { return seconds; }
};

class ScriptedRandom final : public RandomSource {
public:
    double value = 0.5;
    // Keeps the last seed passed in, and stays -1 until seed is called.
    double seeded = -1;
    bool fail = false;
    void seed(double s) override { seeded = s; }
    double next() override {
        if (fail) {
            throw Failure("random source failed", error::kInvalidCall);
        }
        return value;
    }
};

class RecordingDesktop final : public Desktop {
public:
    std::vector<std::string> urls, folders;
    bool showsFolders = true;  // false: no file manager
    // openUrl and openWithDefaultApplication always report success, and openFolder reports
    // showsFolders. All three record their path first.
    bool openUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool openFolder(const std::string& path) override {
        folders.push_back(path);
        return showsFolders;
    }
    bool openWithDefaultApplication(const std::string& path, const std::string&) override {
        files.push_back(path);
        return true;
    }
    std::vector<std::string> files;
};

class FakeWindow final : public WindowPointer, public ProgressDisplay {
public:
    Pointer current = Pointer::Default;
    std::vector<Pointer> pointerHistory;
    std::vector<double> positions;
    std::vector<std::string> progressTexts;
    Pointer pointer() const override { return current; }
    // pointer() returns the last value set here, and every set, repeats included, is added to
    // pointerHistory.
    void setPointer(Pointer value) override {
        current = value;
        pointerHistory.push_back(value);
    }
    void setPosition(double percent) override { positions.push_back(percent); }
    void setText(const std::string& text) override { progressTexts.push_back(text); }
};

}  // namespace melvantra::testing

#include "import/host.h"

namespace melvantra::testing {

// A host that cannot be had.
class MissingHost final : public host::Host {
public:
    // Both ways of getting an application throw the same code.
    std::shared_ptr<host::Application> CreateInstance() override {
        throw Failure("Cannot create the host", 429);
    }
    std::shared_ptr<host::Application> AttachRunning() override {
        throw Failure("None running", 429);
    }
};

// A host with a spreadsheet application already running, which attaching finds.
class RunningHost final : public host::Host {
public:
    // Creates one application from inner at construction. AttachRunning returns that same instance
    // every time, while CreateInstance makes a new one from inner on each call.
    explicit RunningHost(host::Host& inner) : m_inner(inner), m_running(inner.CreateInstance()) {}
    std::shared_ptr<host::Application> CreateInstance() override {
        return m_inner.CreateInstance();
    }
    std::shared_ptr<host::Application> AttachRunning() override { return m_running; }

private:
    host::Host& m_inner;
    std::shared_ptr<host::Application> m_running;
};

}  // namespace melvantra::testing
