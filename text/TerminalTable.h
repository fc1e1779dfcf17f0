// The probe table as lines of text: the window's six columns, its titles and its figures
// (FormatStatistics), laid out for a terminal of a given width, or for a log.
//
//   targets (once) -> SafeText per row;   statistics (each refresh) -> SetFigures -> the texts
//   Render(shape) -> column widths for shape.width -> the header and one line per row, appended
//
// Column 0 takes what the five figure columns leave and is elided to fit; the figure columns
// are never cut. They are as wide as their title or the widest figure a probe can show (a delay
// of the reply timeout, 100% loss), and only grow, so the table keeps still from one refresh to
// the next. When the width is short, the space between columns narrows to one, then titles wider
// than their figures are elided; only when even that does not fit are whole columns left out
// from the right.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/Translation.h"
#include "probe/ProbeStatistics.h"
#include "text/Charset.h"
#include "text/SafeText.h"

namespace quorvex {

class TerminalTable {
public:
    static constexpr std::size_t kFigureColumns = kColumnCount - 1;
    // Column 0 keeps at least this many columns (or all its text needs) before the space
    // between columns narrows and the titles give way.
    static constexpr int kFewestTargetColumns = 8;

    struct Shape {
        int width = 0;                    // display columns a line may take; 0: no limit
        int height = 0;                   // lines the table may take, header included; 0: all
        std::string_view lineStart;       // written before every line
        std::string_view lineEnd = "\n";  // written after every line
        bool endLastLine = true;          // false: the last line goes without its lineEnd
    };

    // One row per target text, in order; `titles` are the six column titles.
    TerminalTable(const std::array<QString, kColumnCount>& titles, std::vector<std::string> targets,
                  Charset charset);

    std::size_t RowCount() const { return targets_.size(); }
    // Row `row`'s figures from now on.
    void SetFigures(std::size_t row, const ProbeStatistics& statistics);
    // Appends the header and the rows; when `shape.height` cuts rows off, the last line says how
    // many ("… +N").
    void Render(std::string& out, const Shape& shape);

private:
    struct Layout {
        int separator = 2;                          // spaces between columns
        std::array<int, kColumnCount> widths = {};  // widths[0]: the target column
        std::size_t columns = kColumnCount;         // shown, from the left
    };

    Layout LayoutFor(int width) const;
    // Fits every target into `width` columns, once per width.
    void FitTargets(int width);

    const Charset charset_;
    std::array<SafeText, kColumnCount> titles_;
    const std::vector<SafeText> targets_;
    int widestTarget_ = 0;
    std::vector<std::array<std::string, kFigureColumns>> figures_;  // per row
    std::array<int, kFigureColumns> figureWidths_ = {};  // the widest figure each column needs
    int fittedWidth_ = -1;                               // the width fits_ were made for
    std::vector<Fit> fits_;                              // per row, for fittedWidth_
};

}  // namespace quorvex
