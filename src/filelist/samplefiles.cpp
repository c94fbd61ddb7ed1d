/*
 * Stores the paths of the sample files as one scrambled, bar-separated setting, and later reads
 * that setting back to list the samples that still exist before offering to open their folder.
 */
#include "filelist/samplefiles.h"

#include "filelist/scrambler.h"
#include "platform/filesystem.h"

namespace melvantra {

void RecordSampleFiles(const SampleContext& context) {
    const std::string folder = context.programFolder + "/Samples/";
    std::string text;
    for (const std::string& name : GetFilesInFolder(context.programFolder + "/Samples", "*.*")) {
        text += folder + name + "|";
    }
    if (!text.empty()) {
        // Drops the bar after the last path; an empty folder gives an empty setting.
        text.pop_back();
    }
    context.settings.write(setting::kSnapshot, ScrambleText(text, kScrambleKey, context.events));
}

void LoadSampleFiles(const SampleContext& context, FileList& list, Dialogs& dialogs,
                     Desktop& desktop) {
    const std::string plain =
        UnscrambleText(context.settings.read(setting::kSnapshot), kScrambleKey, context.events);
    // An empty setting lists nothing, so no empty path is ever tested.
    if (!plain.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t bar = plain.find('|', start);
            // For the last path bar is npos, and substr then takes the rest of the text.
            const std::string path = plain.substr(start, bar - start);
            // Checking against the list as it grows also keeps a path recorded twice from being
            // listed twice.
            if (FileExists(path) && !IsFileListed(list, path)) {
                AddFileToList(list, path);
            }
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
    }
    const MessageAnswer answer =
        dialogs.message({kOpenSamplesQuestion, MessageButtons::YesNo, MessageIcon::None, ""});
    if (answer == MessageAnswer::Yes) {
        const std::string folder = context.programFolder + "/Samples/";
        // When the desktop cannot open it, the folder's path is shown in the message instead.
        if (!desktop.openFolder(folder)) {
            dialogs.message({std::string(kSamplesNotShown) + "\r\n\r\n" + folder,
                             MessageButtons::Ok, MessageIcon::Exclamation, ""});
        }
    }
}

}  // namespace melvantra
