#include "filelist/dragreorder.h"

namespace melvantra {

void DragReorder::ItemClick(int position) {
    m_view.showDragPointer(true);
    m_dragItem = position;
}

void DragReorder::MouseMove(int x, int y) {
    if (!m_window.isBusy()) {
        m_window.setPointer(Pointer::Default);
    }
    // While a command is busy the list stays as it was listed: an import reads it.
    if (!m_mouseIsDown || m_window.isBusy()) {
        return;
    }
    const int hit = m_view.hitTest(x, y);
    if (hit == 0 || m_dragItem == 0 || m_dragItem > m_list.count() ||
        m_list.text(hit) == m_list.text(m_dragItem)) {
        return;  // nothing under the pointer, nothing held, or the same text: no exchange
    }
    std::string kept = m_list.text(m_dragItem);
    m_list.setText(m_dragItem, m_list.text(hit));
    m_list.setText(hit, std::move(kept));
    m_list.select(hit);
    m_dragItem = hit;
    const int screenY = m_view.pointerScreenY();
    if (screenY < kScrollUpBelow && hit >= 2) {
        m_view.ensureVisible(hit - 1);
    } else if (screenY > kScrollDownAbove && hit < m_list.count()) {
        m_view.ensureVisible(hit + 1);
    }
}

void DragReorder::itemRemoved(int position) {
    if (position == m_dragItem) {
        m_dragItem = 0;
    } else if (position < m_dragItem) {
        --m_dragItem;
    }
}

void DragReorder::MouseUp() {
    m_mouseIsDown = false;
    m_view.showDragPointer(false);
}

}  // namespace melvantra
