#include <gtest/gtest.h>

#include "filelist/dragreorder.h"
#include "support/fakes.h"

namespace melvantra {
namespace {

// Items are 20 pixels high; the pointer's screen height is set by the test.
class FakeListView final : public ReorderView {
public:
    explicit FakeListView(const FileList& list) : m_list(list) {}
    int screenY = 335;
    std::vector<int> madeVisible;
    std::vector<bool> dragPointer;
    int hitTest(int, int y) override {
        const int position = y / 20 + 1;
        return position <= m_list.count() ? position : 0;
    }
    void ensureVisible(int position) override { madeVisible.push_back(position); }
    int pointerScreenY() override { return screenY; }
    void showDragPointer(bool dragging) override { dragPointer.push_back(dragging); }

private:
    const FileList& m_list;
};

struct Drag {
    FileList list;
    FakeListView view{list};
    testing::FakeWindow window;
    DragReorder drag{list, view, window};

    explicit Drag(std::vector<std::string> items) {
        for (auto& item : items) {
            AddFileToList(list, item);
        }
    }
    void press(int position) {
        list.select(position);
        drag.MouseDown();
        drag.ItemClick(position);
    }
    void moveTo(int position) { drag.MouseMove(5, (position - 1) * 20 + 10); }
};

TEST(DragReorder, ASlowDragWalksThePathOnePlaceAtATime) {
    Drag d({"A", "B", "C", "D"});
    d.press(1);
    for (int p = 2; p <= 4; ++p) {
        d.moveTo(p);
    }
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"B", "C", "D", "A"}));
    EXPECT_EQ(d.list.selected(), 4);
    d.drag.MouseUp();
    EXPECT_EQ(d.view.dragPointer, (std::vector<bool>{true, false}));  // arrow after release
}

TEST(DragReorder, HoldsBackWhileBusyAndFollowsItsItemThroughRemovals) {
    Drag d({"A", "B", "C", "D"});
    d.press(3);
    d.window.setPointer(Pointer::Busy);  // an import reads the list: nothing moves
    d.moveTo(1);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"A", "B", "C", "D"}));
    d.window.setPointer(Pointer::Default);
    d.drag.MouseUp();

    // An item above the held one goes: the held item is still "C", now at 2.
    d.list.remove(1);
    d.drag.itemRemoved(1);
    EXPECT_EQ(d.drag.dragItem(), 2);
    d.drag.MouseDown();  // a press below the items: the item clicked last is dragged
    d.moveTo(3);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"B", "D", "C"}));
    // The held item itself goes: nothing is held.
    d.list.remove(3);
    d.drag.itemRemoved(3);
    EXPECT_EQ(d.drag.dragItem(), 0);
    d.moveTo(1);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"B", "D"}));
}

TEST(DragReorder, AJumpSwapsOnlyTheTwoEnds) {
    Drag d({"A", "B", "C", "D"});
    d.press(1);
    d.moveTo(4);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST(DragReorder, DuplicatesOfTheDraggedTextAreNeverExchanged) {
    Drag d({"A", "B", "A"});
    d.press(1);
    d.moveTo(2);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"B", "A", "A"}));
    d.moveTo(3);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"B", "A", "A"}));
    EXPECT_EQ(d.drag.dragItem(), 2);
}

TEST(DragReorder, NothingMovesWithTheButtonUpOrWithoutAClickedItem) {
    Drag d({"A", "B", "C"});
    d.moveTo(2);  // no click yet, button up
    d.drag.MouseDown();
    d.moveTo(3);  // pressed, but no item was clicked
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"A", "B", "C"}));
    d.press(1);
    d.drag.MouseUp();
    d.moveTo(3);
    EXPECT_EQ(d.list.items(), (std::vector<std::string>{"A", "B", "C"}));
    // The window's pointer goes back to the arrow on every move, unless it is busy.
    d.window.current = Pointer::Custom;
    d.moveTo(2);
    EXPECT_EQ(d.window.current, Pointer::Default);
    d.window.current = Pointer::Busy;
    d.moveTo(2);
    EXPECT_EQ(d.window.current, Pointer::Busy);
}

TEST(DragReorder, ScrollsByAbsoluteScreenThresholds) {
    struct Case {
        int screenY;
        std::vector<int> visible;  // after dragging item 2 onto item 3
    };
    const Case cases[] = {
        {0, {2}}, {304, {2}}, {305, {}}, {335, {}}, {364, {}}, {365, {4}}, {1079, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenY);
        Drag d({"A", "B", "C", "D"});
        d.view.screenY = c.screenY;
        d.press(2);
        d.moveTo(3);
        EXPECT_EQ(d.view.madeVisible, c.visible);
    }
    // At the ends there is nothing further to bring into view.
    Drag top({"A", "B"});
    top.view.screenY = 10;
    top.press(2);
    top.moveTo(1);
    EXPECT_TRUE(top.view.madeVisible.empty());
}

}  // namespace
}  // namespace melvantra
