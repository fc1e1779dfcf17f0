// The rows of the main window: one per probe, in probe order, six text columns. Column 0 (the
// target) is written once when the row is added; columns 1 to 5 are rewritten together on every
// refresh tick, and the view is told once per tick.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "i18n/Translation.h"

namespace quorvex {

class ProbeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kColumnCount = quorvex::kColumnCount;
    using Statistics = std::array<std::string, 5>;

    explicit ProbeTableModel(QObject* parent = nullptr);

    // Adds a row whose column 0 is `hostText` (raw bytes, shown as UTF-8) and the others empty.
    void AppendRow(const std::string& hostText);
    // Rewrites columns 1 to 5 of every row with statisticsOf(row), and the line that column 0's
    // tooltip adds below the target with noteOf(row) (empty: none), when given.
    void RewriteStatistics(const std::function<Statistics(int row)>& statisticsOf,
                           const std::function<QString(int row)>& noteOf = {});

    // The rows `rows` (in any order, each once) as text: in row order, one line per row ending
    // in "\n", its six cells as shown, separated by tabs. Empty for no rows.
    QString RowsText(QList<int> rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Shown text and alignment; column 0's tooltip holds the whole target, as plain text, and
    // the row's note below it.
    QVariant data(const QModelIndex& index, int role) const override;
    // Titles in the installed language, and a name and description for assistive tools.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<std::array<QString, kColumnCount>> rows_;
    std::vector<QString> notes_;  // per row, for column 0's tooltip
};

}  // namespace quorvex
