#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace melvantra {

// The ordered list of files to import. Positions are 1-based; duplicates are allowed; each
// path keeps its exact bytes.
class FileList {
public:
    // Told of every change, so a view can follow the list.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void aboutToInsert(int first, int count) = 0;
        virtual void inserted() = 0;
        virtual void aboutToRemove(int position) = 0;
        virtual void removed() = 0;
        virtual void aboutToReset() = 0;
        virtual void reset() = 0;
        virtual void textChanged(int position) = 0;
        virtual void selectionChanged(int position) = 0;
    };

    void setObserver(Observer* observer) { m_observer = observer; }

    int count() const { return static_cast<int>(m_items.size()); }
    const std::string& text(int position) const { return m_items.at(index(position)); }
    void setText(int position, std::string text);
    const std::vector<std::string>& items() const { return m_items; }

    void append(std::string path);
    void append(std::vector<std::string> paths);
    void remove(int position);
    void clear();

    // 0 when nothing is selected.
    int selected() const { return m_selected; }
    void select(int position);

private:
    std::size_t index(int position) const { return static_cast<std::size_t>(position - 1); }

    std::vector<std::string> m_items;
    int m_selected = 0;
    Observer* m_observer = nullptr;
};

// Appends one item; checks and tidies nothing.
void AddFileToList(FileList& list, std::string path);

// Replaces each pair of "/" by one, in one left-to-right pass, so three become two.
std::string CleanPath(std::string_view path);

// Exact, case-sensitive comparison with every item.
bool IsFileListed(const FileList& list, std::string_view path);

}  // namespace melvantra
