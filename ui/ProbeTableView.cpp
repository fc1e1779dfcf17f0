#include "ui/ProbeTableView.h"

namespace quorvex {

QModelIndex ProbeTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // QTableView goes to the first or last row on Ctrl+Home and Ctrl+End; the selection follows
    // the key's own modifiers, not these.
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

}  // namespace quorvex
