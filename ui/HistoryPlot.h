// The history window's plot of delay over time, drawn with QPainter.
//
//   exchanges (the last 10 minutes): a line through the delays of the replies, broken where a
//   request was lost, and a red mark above the plot at each lost request's time
//   summaries (the last 3 or 24 hours): per minute or five a grey band from the smallest to the
//   largest delay (SmokePing's "smoke", from the three figures a summary keeps) and the median
//   as a bar coloured by the share of requests lost; a span without any reply gets the red mark
//
// The time axis runs in local wall-clock time, the delay axis from 0 up to a round value above
// the largest delay shown; a legend below names the marks. The data is set whole on every
// refresh; the plot only draws it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvex {

// What the plot shows. Times are wall-clock milliseconds since the epoch.
struct HistoryPlotData {
    enum class Kind : std::uint8_t { Exchanges, Summaries };
    struct Point {
        std::int64_t atMs = 0;
        std::optional<std::uint32_t> delayUs;  // none: lost
    };
    struct Band {
        std::int64_t startMs = 0, endMs = 0;
        std::uint32_t sent = 0, lost = 0;
        std::uint32_t minUs = 0, medianUs = 0, maxUs = 0;  // of the replies; 0 without one
    };

    Kind kind = Kind::Exchanges;
    std::int64_t fromMs = 0, toMs = 0;  // the time axis
    std::vector<Point> points;          // Exchanges
    std::vector<Band> bands;            // Summaries
};

class HistoryPlot : public QWidget {
    Q_OBJECT

public:
    // A tick on an axis: where (ms since the epoch, or microseconds of delay) and its label.
    struct Tick {
        std::int64_t value = 0;
        QString text;
    };

    explicit HistoryPlot(QWidget* parent = nullptr);

    // Replaces what is shown, and repaints.
    void SetData(HistoryPlotData data);
    const HistoryPlotData& Data() const { return data_; }

    // Where the plot draws, at its present size: the area inside the axes, the x of a time, the
    // y of a delay, and the axes' ticks.
    QRect PlotArea() const { return layout_.area; }
    int XOf(std::int64_t ms) const;
    int YOf(std::uint32_t delayUs) const;
    std::vector<Tick> TimeTicks() const;
    std::vector<Tick> DelayTicks() const;

    // The colour of a lost request's mark, and of a summary's median by the share it lost: none,
    // up to 5 %, up to 20 %, more.
    static QColor LossMarkColor();
    static QColor MedianColor(std::uint32_t sent, std::uint32_t lost);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LegendItem {
        enum class Swatch : std::uint8_t { Line, LossMark, Band, Median } swatch;
        QColor color;
        QString text;
    };
    std::vector<LegendItem> Legend() const;
    // The legend's items in lines that fit `width`; each line lists item indexes.
    std::vector<std::vector<std::size_t>> LegendLines(const std::vector<LegendItem>& items,
                                                      int width) const;
    int LegendItemWidth(const LegendItem& item) const;
    // Works out the scale and the plot area for the data and the size.
    void Relayout();
    void DrawExchanges(QPainter& painter) const;
    void DrawSummaries(QPainter& painter) const;
    void DrawLossMark(QPainter& painter, int x) const;

    struct Layout {
        QRect area;                  // inside the axes
        std::uint32_t stepUs = 200;  // between the delay axis' ticks
        std::uint32_t topUs = 1000;  // the delay at the top of the area
    };

    HistoryPlotData data_;
    Layout layout_;
};

}  // namespace quorvex
