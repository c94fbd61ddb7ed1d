/*
 * Moves a position to the edge of the data in one direction. Inside a run of filled cells it goes
 * to the run's last cell, otherwise to the next filled cell ahead, or to the grid's edge if there
 * is none. Line gathers the blocks that cross the position's row or column as stretches sorted by
 * start, and answers whether a place is filled by asking that block's store for the cell type.
 */
#include "bookview/cellnavigation.h"

#include <algorithm>
#include <vector>

namespace melvantra::bookwindow {
namespace {

// The blocks crossing one row or column, as stretches along it.
class Line {
public:
    // Only blocks that span index are kept, each as the range it covers along the line, plus the
    // block to ask.
    Line(const SheetCells& cells, bool vertical, long index)
        : m_vertical(vertical), m_index(index) {
        for (const Block& b : cells.blocks()) {
            const long from = vertical ? b.at.column : b.at.row;
            const long to = vertical ? b.at.lastColumn() : b.at.lastRow();
            if (index >= from && index <= to) {
                m_stretches.push_back({vertical ? b.at.row : b.at.column,
                                       vertical ? b.at.lastRow() : b.at.lastColumn(), &b});
            }
        }
        std::sort(m_stretches.begin(), m_stretches.end(),
                  [](const Stretch& a, const Stretch& b) { return a.first < b.first; });
    }

    bool filled(long at) const {
        // Only the stretch with the greatest start not past at is looked at. For example, with
        // stretches starting at 0 and 10, at = 12 finds the one at 10, and at = 5 finds the one at
        // 0; either is filled only if at lies within it and the cell is not empty.
        const auto it = std::upper_bound(m_stretches.begin(), m_stretches.end(), at,
                                         [](long p, const Stretch& s) { return p < s.first; });
        if (it == m_stretches.begin()) {
            return false;
        }
        const Stretch& s = *(it - 1);
        return at <= s.last && filledIn(s, at);
    }

    // The first filled place after `at` going by `step`, or -1.
    long nextFilled(long at, int step) const {
        if (step > 0) {
            for (const Stretch& s : m_stretches) {
                // Each stretch is scanned from whichever comes later, its start or the place after
                // at; a stretch that ends before at gives an empty loop.
                for (long p = std::max(at + 1, s.first); p <= s.last; ++p) {
                    if (filledIn(s, p)) {
                        return p;
                    }
                }
            }
        } else {
            for (auto it = m_stretches.rbegin(); it != m_stretches.rend(); ++it) {
                for (long p = std::min(at - 1, it->last); p >= it->first; --p) {
                    if (filledIn(*it, p)) {
                        return p;
                    }
                }
            }
        }
        return -1;
    }

private:
    struct Stretch {
        long first;
        long last;
        const Block* block;
    };
    // The sheet position maps into the store as its offset from the block's corner plus the
    // block's own start in the store.
    bool filledIn(const Stretch& s, long at) const {
        const Block& b = *s.block;
        const long row = m_vertical ? at : m_index;
        const long column = m_vertical ? m_index : at;
        return b.store->type(row - b.at.row + b.storeRow, column - b.at.column + b.storeColumn) !=
               CellType::Empty;
    }

    bool m_vertical;
    long m_index;
    std::vector<Stretch> m_stretches;
};

}  // namespace

void DataEdge(const SheetCells& cells, const GridSize& grid, Direction direction, long& row,
              long& column) {
    const bool vertical = direction == Direction::Up || direction == Direction::Down;
    const int step = direction == Direction::Down || direction == Direction::Right ? 1 : -1;
    long& at = vertical ? row : column;
    // The last row or column of the grid going forward, and 0 going back.
    const long limit = step > 0 ? (vertical ? grid.rows : grid.columns) - 1 : 0;
    if (at == limit) {
        return;
    }
    const Line line(cells, vertical, vertical ? column : row);
    // Inside a run, where this cell and the next are both filled, go to the run's last cell: with
    // rows 3 to 7 filled, moving down from 4 stops at 7.
    if (line.filled(at) && line.filled(at + step)) {
        while (at != limit && line.filled(at + step)) {
            at += step;
        }
        return;
    }
    const long next = line.nextFilled(at, step);
    // Otherwise jump to the next filled cell, or to the edge if none is ahead: with rows 3 to 7
    // and 20 filled, moving down from 7 goes to 20, and from 20 to the last grid row.
    at = next < 0 ? limit : next;
}

}  // namespace melvantra::bookwindow
