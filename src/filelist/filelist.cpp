/*
 * Keeps the ordered paths and the 1-based selection, and tells the observer around every change:
 * an "about to" call before the vector changes and a matching call after it, so a view can follow
 * along. The free functions add a path, tidy one, and look one up.
 */
#include "filelist/filelist.h"

#include <algorithm>
#include <stdexcept>

namespace melvantra {

void FileList::setText(int position, std::string text) {
    // at() throws std::out_of_range for a position outside 1..count(); 0 becomes a huge index and
    // is refused too, and the observer then hears nothing.
    m_items.at(index(position)) = std::move(text);
    if (m_observer != nullptr) {
        m_observer->textChanged(position);
    }
}

void FileList::append(std::string path) {
    const int position = count() + 1;
    if (m_observer != nullptr) {
        m_observer->aboutToInsert(position, 1);
    }
    m_items.push_back(std::move(path));
    if (m_observer != nullptr) {
        m_observer->inserted();
    }
}

void FileList::append(std::vector<std::string> paths) {
    if (paths.empty()) {
        return;
    }
    if (m_observer != nullptr) {
        // One notice covers the whole batch: with 3 items and 2 paths, the view hears of positions
        // 4 and 5 at once.
        m_observer->aboutToInsert(count() + 1, static_cast<int>(paths.size()));
    }
    m_items.insert(m_items.end(), std::make_move_iterator(paths.begin()),
                   std::make_move_iterator(paths.end()));
    if (m_observer != nullptr) {
        m_observer->inserted();
    }
}

void FileList::remove(int position) {
    if (position < 1 || position > count()) {
        throw std::out_of_range("list position");
    }
    if (m_observer != nullptr) {
        m_observer->aboutToRemove(position);
    }
    m_items.erase(m_items.begin() + (position - 1));
    if (m_observer != nullptr) {
        m_observer->removed();
    }
    // The item that moved up into the place is selected next, so Delete can be pressed again.
    if (m_selected >= position) {
        // The selected number is kept, clamped to the new count: with 5 items and item 5 selected,
        // removing it selects the new last item, 4; removing the only item leaves 0.
        select(std::min(m_selected, count()));
    }
}

void FileList::clear() {
    if (m_observer != nullptr) {
        m_observer->aboutToReset();
    }
    m_items.clear();
    // No selectionChanged is sent here; the observer learns of the change from reset.
    m_selected = 0;
    if (m_observer != nullptr) {
        m_observer->reset();
    }
}

void FileList::select(int position) {
    // Any position outside 1..count(), 0 included, means no selection.
    m_selected = (position >= 1 && position <= count()) ? position : 0;
    if (m_observer != nullptr) {
        m_observer->selectionChanged(m_selected);
    }
}

void AddFileToList(FileList& list, std::string path) {
    list.append(std::move(path));
}

std::string CleanPath(std::string_view path) {
    std::string clean;
    clean.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        clean += path[i];
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') {
            // So "a////b" yields "a//b".
            ++i;  // the pair becomes one; the scan goes on after it
        }
    }
    return clean;
}

bool IsFileListed(const FileList& list, std::string_view path) {
    // A linear scan, so each check costs as much as the list is long.
    return std::any_of(list.items().begin(), list.items().end(),
                       [&](const std::string& item) { return item == path; });
}

}  // namespace melvantra
