#pragma once

#include <string>

namespace melvantra {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Exclamation };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    std::string text;  // CR and CR LF show as line breaks
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    std::string title;  // empty: the application title
};

struct OpenFileRequest {
    std::string title;
    std::string filter;  // "Name (*.a)|*.a|Other|*.*|"
    bool multiSelect = true;
};

// Every modal dialog the program shows goes through here, so a test can answer it.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageAnswer message(const MessageRequest& request) = 0;
    // One chosen file: its full path. Several: the folder, then each name, NUL-separated.
    // Cancel: "". A result larger than the dialog's buffer raises Failure 20476.
    virtual std::string openFiles(const OpenFileRequest& request) = 0;
    // The typed text; Cancel gives "".
    virtual std::string inputBox(const std::string& prompt, const std::string& title,
                                 const std::string& defaultText) = 0;
    // The chosen folder ("/" for the root, others without a trailing "/"); Cancel gives "".
    virtual std::string browseForFolder(const std::string& title,
                                        const std::string& startFolder) = 0;
};

}  // namespace melvantra
