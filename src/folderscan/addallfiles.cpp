/*
 * Brings a folder's files into the list in two ways: the add-all command asks for an extension and
 * a folder under a guarded routine that reports failing steps, while a drop walks dropped folders
 * plainly and lists dropped files as they are.
 */
#include "folderscan/addallfiles.h"

#include "platform/constants.h"
#include "platform/failure.h"
#include "platform/filesystem.h"

namespace melvantra {

void AddAllFilesInFolder(Settings& settings, FileList& list, WindowPointer& pointer,
                         const WalkContext& context) {
    GuardedRoutine routine(context.dialogs, tag::kAddFolder);
    std::string reply;
    routine.step(100, [&] {
        // Offers the last extension used; an empty reply ends the command at the test below
        // without changing the setting.
        reply = context.dialogs.inputBox(kExtensionPrompt, "", settings.read(setting::kExtension));
        if (!reply.empty()) {
            settings.write(setting::kExtension, reply);
        }
    });
    if (routine.test(102, [&] { return reply.empty(); })) {
        return;
    }
    // The reply becomes the pattern "*." + reply, so "txt" gives "*.txt" and "*" gives "*.*".
    routine.step(104, [&] { settings.write(setting::kExtension, reply); });
    std::string folder;
    routine.step(106, [&] {
        // The picker opens at the last folder chosen.
        folder = BrowseForFolder(context.dialogs, kFolderPickerTitle,
                                 settings.read(setting::kLastFolder));
    });
    if (routine.test(108, [&] { return folder.empty(); })) {
        return;
    }
    std::string lastFolder;
    routine.step(333, [&] { lastFolder = folder; });
    routine.step(334, [&] { settings.write(setting::kLastFolder, lastFolder); });
    routine.step(110, [&] { pointer.setPointer(Pointer::Busy); });
    // The picker gives "/" for the root; the walk adds its own separator.
    AddFolderTreeToList(folder == "/" ? std::string() : folder, "*." + reply, list, context,
                        &routine);
    routine.step(132, [&] { pointer.setPointer(Pointer::Default); });
}

void DropPathsOnList(const std::vector<std::string>& paths, FileList& list,
                     const WalkContext& context) {
    for (const std::string& path : paths) {
        if (!FileExists(path)) {
            continue;  // gone between the drag and the drop
        }
        if (IsFolder(path)) {
            try {
                // A Failure that leaves the walk ends only this path; files of folders already
                // appended stay listed.
                AddFolderTreeToList(path, "*.*", list, context);
            } catch (const Failure&) {
                // The drop has no report of its own: this path ends here, the next goes on.
            }
        } else {
            // Unlike the walk, which cleans each path, a dropped file is neither cleaned nor
            // checked for duplicates.
            AddFileToList(list, path);
        }
    }
}

}  // namespace melvantra
