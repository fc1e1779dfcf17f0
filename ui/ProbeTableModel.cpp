/*
 * Holds the main window's rows as cached text. It keeps a tooltip note for each row, stored in
 * notes_, which always has one entry per row in rows_. AppendRow adds a row with only its target
 * filled in. RewriteStatistics then overwrites every row's five figure cells and its note, and
 * sends one dataChanged for the figures plus one for the changed tooltips. data and RowsText read
 * the cached strings without calling back into the probes.
 */
#include "ui/ProbeTableModel.h"

#include <QTextDocument>

#include <algorithm>

namespace quorvex {

ProbeTableModel::ProbeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ProbeTableModel::AppendRow(const std::string& hostText) {
    // The new row's index is the current size, so appending always inserts at the end.
    const int row = static_cast<int>(rows_.size());
    beginInsertRows({}, row, row);
    rows_.push_back({QString::fromStdString(hostText)});
    // Keeps notes_ in step with rows_ so that notes_[row] is valid for every row.
    notes_.emplace_back();
    endInsertRows();
}

void ProbeTableModel::RewriteStatistics(const std::function<Statistics(int row)>& statisticsOf,
                                        const std::function<QString(int row)>& noteOf) {
    // Without this early return, index(rowCount() - 1, ...) would name row -1 for an empty model.
    if (rows_.empty()) return;
    // Starting with first at rowCount() and last at -1 means lastNoted stays negative when no note
    // changed, so no tooltip signal is sent.
    int firstNoted = rowCount(), lastNoted = -1;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const Statistics texts = statisticsOf(static_cast<int>(row));
        // Most figures read the same as a second ago; keeping those cells spares 10 000 rows
        // tens of thousands of allocations a tick.
        for (std::size_t column = 0; column < texts.size(); ++column) {
            // The figures go in columns 1 to 5, because column 0 holds the target written by
            // AppendRow.
            QString& cell = rows_[row][column + 1];
            // Each byte of the statistics text becomes one character, and the comparison below
            // runs without building a new QString.
            const QLatin1String fresh(texts[column].data(),
                                      static_cast<qsizetype>(texts[column].size()));
            if (cell != fresh) cell = fresh;
        }
        // When noteOf is not given, the notes keep whatever they held before.
        if (!noteOf) continue;
        QString note = noteOf(static_cast<int>(row));
        if (note == notes_[row]) continue;
        notes_[row] = std::move(note);
        // The reported range runs from the first changed note to the last one, so unchanged rows
        // between them are included in it.
        firstNoted = std::min(firstNoted, static_cast<int>(row));
        lastNoted = static_cast<int>(row);
    }
    // Sent for every figure cell on each call, whether or not its text changed.
    emit dataChanged(index(0, 1), index(rowCount() - 1, kColumnCount - 1), {Qt::DisplayRole});
    if (lastNoted >= 0)
        emit dataChanged(index(firstNoted, 0), index(lastNoted, 0), {Qt::ToolTipRole});
}

QString ProbeTableModel::RowsText(QList<int> rows) const {
    // `rows` is taken by value so it can be sorted here, giving output in row order whatever order
    // the caller passes.
    std::sort(rows.begin(), rows.end());
    QString text;
    for (int row : rows) {
        // Indices out of range are skipped and add no line.
        if (row < 0 || row >= rowCount()) continue;
        const auto& cells = rows_[static_cast<std::size_t>(row)];
        for (int column = 0; column < kColumnCount; ++column) {
            if (column > 0) text += QLatin1Char('\t');
            text += cells[column];
        }
        text += QLatin1Char('\n');
    }
    return text;
}

int ProbeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProbeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ProbeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QString& text = rows_[static_cast<std::size_t>(index.row())][index.column()];
    switch (role) {
        case Qt::DisplayRole:
            return text;
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ToolTipRole:
            // A tooltip takes text that looks like markup as rich text; a target is shown
            // exactly as written, spaces included, however it looks.
            if (index.column() != 0) return {};
            {
                const QString& note = notes_[static_cast<std::size_t>(index.row())];
                // The text is escaped and its whitespace kept, so a target such as "<a>  b" shows
                // literally with both spaces; the note goes on its own line under it.
                return Qt::convertFromPlainText(note.isEmpty() ? text : text + '\n' + note,
                                                Qt::WhiteSpacePre);
            }
        default:
            return {};
    }
}

QVariant ProbeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers carry data, so rows have no header text.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    switch (role) {
        case Qt::DisplayRole:
            return ColumnTitles()[static_cast<std::size_t>(section)];
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::AccessibleTextRole: {
            // Both arrays hold kColumnCount entries, and the range check above keeps `section`
            // within them.
            const QString names[kColumnCount] = {tr("Host"),          tr("Average delay"),
                                                 tr("Current delay"), tr("Highest delay"),
                                                 tr("Lowest delay"),  tr("Loss rate")};
            return names[section];
        }
        case Qt::AccessibleDescriptionRole: {
            const QString descriptions[kColumnCount] = {
                tr("The IP address or host name, as written in config.ini"),
                tr("Average round-trip delay of all replies so far, in milliseconds"),
                tr("Round-trip delay of the latest reply, in milliseconds"),
                tr("Highest round-trip delay so far, in milliseconds"),
                tr("Lowest round-trip delay so far, in milliseconds"),
                tr("Share of echo requests that got no reply, in percent")};
            return descriptions[section];
        }
        default:
            return {};
    }
}

Qt::ItemFlags ProbeTableModel::flags(const QModelIndex& index) const {
    // Selectable rows, never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace quorvex
