#pragma once

#include "filelist/filelist.h"
#include "platform/windowstate.h"

namespace melvantra {

// What reordering needs of the list control and the screen.
class ReorderView {
public:
    virtual ~ReorderView() = default;
    // The 1-based position of the item at (x, y) in the list's coordinates, or 0.
    virtual int hitTest(int x, int y) = 0;
    virtual void ensureVisible(int position) = 0;
    // The pointer's vertical position on the screen, in pixels.
    virtual int pointerScreenY() = 0;
    // The drag picture while an item is held, the arrow otherwise.
    virtual void showDragPointer(bool dragging) = 0;
};

// Reordering by dragging: the held path swaps texts with each item it passes, and the list
// scrolls by fixed screen thresholds. Driven by the list's click, press, move and release.
class DragReorder {
public:
    static constexpr int kScrollUpBelow = 305;
    static constexpr int kScrollDownAbove = 364;

    DragReorder(FileList& list, ReorderView& view, WindowPointer& window)
        : m_list(list), m_view(view), m_window(window) {}

    void ItemClick(int position);
    void MouseDown() { m_mouseIsDown = true; }
    void MouseMove(int x, int y);
    void MouseUp();
    // The dragged item is an item, not a place: it follows the list when another item is
    // removed, and is gone only when it leaves the list itself.
    void itemRemoved(int position);
    void forgetDragItem() { m_dragItem = 0; }  // the list was cleared

    int dragItem() const { return m_dragItem; }

private:
    FileList& m_list;
    ReorderView& m_view;
    WindowPointer& m_window;
    int m_dragItem = 0;
    bool m_mouseIsDown = false;
};

}  // namespace melvantra
