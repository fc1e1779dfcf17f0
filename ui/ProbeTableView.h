// The main window's table view. Whole rows are selected, so moving along a row shows nothing:
// Home and End go to the first and last row instead, as in a list (Shift extends the selection
// there, Ctrl moves without selecting, as with the arrows).
#pragma once

#include <QTableView>

namespace quorvex {

class ProbeTableView : public QTableView {
    Q_OBJECT

public:
    using QTableView::QTableView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

}  // namespace quorvex
