#pragma once

#include <string>

#include "filelist/filelist.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/settings.h"

namespace melvantra {

inline constexpr char kScrambleKey[] = "brimlace";
inline constexpr char kOpenSamplesQuestion[] =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";
inline constexpr char kSamplesNotShown[] =
    "The samples folder could not be shown: no file manager is set up on this desktop. The "
    "sample files are in this folder:";

struct SampleContext {
    Settings& settings;
    EventLoop& events;
    std::string programFolder;
};

// Records the paths of the files in the samples folder, scrambled, as "Snapshot".
void RecordSampleFiles(const SampleContext& context);

// Lists the recorded samples that exist and are not listed yet, then offers to open their
// folder.
void LoadSampleFiles(const SampleContext& context, FileList& list, Dialogs& dialogs,
                     Desktop& desktop);

}  // namespace melvantra
