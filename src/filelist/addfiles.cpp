/*
 * Asks the user for text files through a multi-select open dialog and adds each to the list,
 * running every step under a GuardedRoutine with its own number. The dialog returns either a
 * single path or a folder followed by file names, separated by NUL characters. A buffer-too-small
 * failure shows a message instead, and an empty result ends the routine.
 */
#include "filelist/addfiles.h"

#include <vector>

#include "platform/constants.h"
#include "platform/failure.h"
#include "platform/guardedroutine.h"

namespace melvantra {

void AddTextFiles(Dialogs& dialogs, FileList& list) {
    GuardedRoutine routine(dialogs, tag::kAddFiles);
    const OpenFileRequest request{kAddFilesTitle, kAddFilesFilter, true};
    std::string fileName;
    bool tooMany = false;
    routine.step(108, [&] {
        try {
            fileName = dialogs.openFiles(request);
        } catch (const Failure& failure) {
            if (failure.number != error::kDialogBufferTooSmall) {
                throw;
            }
            tooMany = true;
        }
    });
    if (tooMany) {
        dialogs.message({kTooManyFilesMessage, MessageButtons::Ok, MessageIcon::None, ""});
        return;
    }
    if (routine.test(110, [&] { return fileName.empty(); })) {
        return;
    }
    std::vector<std::string> parts;
    routine.step(112, [&] {
        std::size_t start = 0;
        while (true) {
            const std::size_t nul = fileName.find('\0', start);
            // On the last part, nul is npos, so the length is huge and substr takes the rest of
            // the string.
            parts.push_back(fileName.substr(start, nul - start));
            if (nul == std::string::npos) {
                break;
            }
            start = nul + 1;
        }
    });
    // A single part is a whole path, while more parts mean parts[0] is the folder and the rest are
    // names inside it.
    if (parts.size() == 1) {
        routine.step(118, [&] { AddFileToList(list, parts[0]); });
        return;
    }
    for (std::size_t k = 1; k < parts.size(); ++k) {
        routine.step(132, [&] { AddFileToList(list, CleanPath(parts[0] + "/" + parts[k])); });
    }
}

}  // namespace melvantra
