// The probe table as lines of text: the window's six columns and titles with the probes' precise
// figures (PreciseFigures.h), then two of the terminal's own, the loss over the last minute and
// the strip of the most recent exchanges (HistoryStrip.h), laid out for a terminal of a given
// width, or for a log. Under the rows, a line for each of a shown row's notes (why its requests go
// nowhere, where its name moved), as "target: note".
//
//   targets (once) -> SafeText per row
//   each refresh: statistics, the last minute's figures, the newest exchanges -> SetFigures;
//                 the row's note lines (ProbeNoteLines) -> SetNotes
//   Render(shape) -> column widths for shape.width -> the header, one line per row, then the
//                    notes of the rows shown as far as shape.height leaves room, appended
//
// Column 0 takes what the figure columns leave and is elided to fit; the figure columns are never
// cut. They are as wide as their title or the widest figure a probe can show (a delay under a
// millisecond or of the whole reply timeout, 100% loss), and only grow, so the table keeps still
// from one refresh to the next. The strip takes what is left, up to kWidestStrip marks. As the
// width shrinks, the strip narrows first, to kFewestStripMarks; then column 0 is elided for
// those, down to kFewestTargetColumns (a single long name must not cost every row its strip);
// then the strip goes, then the last minute's column, and the six columns follow their own rules:
// the space between columns narrows to one, titles wider than their figures are elided, and only
// when even that does not fit are whole columns left out from the right. A log (no width) gets
// every column and a strip of kLogStripMarks.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/Translation.h"
#include "probe/ProbeHistory.h"
#include "probe/ProbeStatistics.h"
#include "text/Charset.h"
#include "text/HistoryStrip.h"
#include "text/SafeText.h"

namespace quorvex {

class TerminalTable {
public:
    static constexpr std::size_t kFigureColumns = kColumnCount - 1;
    // The terminal's own columns after the window's six.
    static constexpr std::size_t kLastMinuteColumn = kColumnCount;
    static constexpr std::size_t kStripColumn = kColumnCount + 1;
    static constexpr std::size_t kTableColumns = kColumnCount + 2;
    // The span of the recent loss column.
    static constexpr auto kRecentSpan = std::chrono::minutes(1);
    // Column 0 keeps at least this many columns (or all its text needs) before the space
    // between columns narrows and the titles give way.
    static constexpr int kFewestTargetColumns = 8;
    // The strip on a terminal: a minute of exchanges at the fastest rhythm at most (the span of
    // the recent loss), and no strip rather than one of fewer than kFewestStripMarks.
    static constexpr int kWidestStrip = 120;
    static constexpr int kFewestStripMarks = 10;
    // The strip of a log, the same in every table of it: 15 s of a host that answers at once,
    // so a lost request stays in many tables, and 2.5 minutes of one that does not answer.
    static constexpr int kLogStripMarks = 30;

    struct Shape {
        int width = 0;                    // display columns a line may take; 0: no limit (a log)
        int height = 0;                   // lines the table may take, header included; 0: all
        std::string_view lineStart;       // written before every line
        std::string_view lineEnd = "\n";  // written after every line
        bool endLastLine = true;          // false: the last line goes without its lineEnd
    };

    // One row per target text, in order; `titles` are the window's six column titles (the
    // table's own two are translated here).
    TerminalTable(const std::array<QString, kColumnCount>& titles, std::vector<std::string> targets,
                  Charset charset);

    // The titles of the table's own columns in the installed language: the last minute's loss,
    // the strip.
    static std::array<QString, kTableColumns - kColumnCount> OwnTitles();

    std::size_t RowCount() const { return targets_.size(); }
    // Row `row`'s figures from now on: its statistics, the figures of its last kRecentSpan, and
    // its newest exchanges, oldest first (the strip keeps what it may show).
    void SetFigures(std::size_t row, const ProbeStatistics& statistics,
                    const ProbeHistory::Recent& lastMinute = {},
                    std::span<const ProbeHistory::Exchange> newest = {});
    // Row `row`'s notes from now on, each shown under the table as "target: note", cut to the
    // width; none: no line.
    void SetNotes(std::size_t row, const QStringList& notes);
    // The exchanges the strip shows at `width` (0: a log): what SetFigures needs of the newest.
    std::size_t StripMarksAt(int width) const {
        return static_cast<std::size_t>(LayoutFor(width).strip);
    }
    // The rows a table of `height` lines shows (0: all).
    std::size_t RowsShownAt(int height) const;
    // Appends the header and the rows; when `shape.height` cuts rows off, the last line says how
    // many ("… +N"). Then the notes of the rows shown, in row order, as many as the height leaves
    // lines for.
    void Render(std::string& out, const Shape& shape);

private:
    // The figure columns: the window's five, then the last minute's loss.
    static constexpr std::size_t kFigureTexts = kFigureColumns + 1;

    struct Layout {
        int separator = 2;                                   // spaces between columns
        std::array<int, kLastMinuteColumn + 1> widths = {};  // widths[0]: the target column
        std::size_t columns = kLastMinuteColumn + 1;  // shown, from the left, before the strip
        int strip = 0;                                // marks the strip shows; 0: no strip
    };

    Layout LayoutFor(int width) const;
    // Fits every target into `width` columns, once per width.
    void FitTargets(int width);

    const Charset charset_;
    std::array<SafeText, kTableColumns> titles_;
    const std::vector<SafeText> targets_;
    int widestTarget_ = 0;
    std::vector<std::array<std::string, kFigureTexts>> figures_;  // per row
    std::vector<HistoryStrip> strips_;                            // per row
    std::vector<QStringList> noteTexts_;                          // per row, as last set
    std::vector<std::vector<SafeText>> notes_;                    // per row: "target: note"
    std::array<int, kFigureTexts> figureWidths_ = {};  // the widest figure each column needs
    int fittedWidth_ = -1;                             // the width fits_ were made for
    std::vector<Fit> fits_;                            // per row, for fittedWidth_
};

}  // namespace quorvex
