// The history of one target, in a window of its own beside the main window: delay over time with
// the lost requests marked, the recent and lifetime figures to the microsecond, and the outages.
//
//   the main window (a double-click on a row, or Ctrl+H) -> HistoryWindow(probe, clock), owned
//   by the main window and closed with it
//   Refresh, once a second while shown: the probe's history and statistics (copies, never
//   waiting for the worker) -> the range's exchanges or summaries -> HistoryPlot; RecentFigures
//   over 1 minute, 10 minutes and an hour, and the lifetime figures -> the figure labels;
//   Changes -> OutagesOf -> the outage list, newest first
//
// Each window reads its one probe, so the main window's refresh costs the same however many are
// open. Not modal: the main window and the other history windows stay usable.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "probe/DelayTimeProbe.h"
#include "probe/ProbeClock.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace quorvex {

class HistoryPlot;

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // The span the plot shows: every exchange of 10 minutes, one-minute summaries of 3 hours,
    // five-minute summaries of 24 hours.
    enum class Range { TenMinutes, ThreeHours, Day };

    // The figures shown as text: loss and mean over the last minute, 10 minutes and hour, then
    // the lifetime mean, smallest, largest, standard deviation and jitter.
    enum class Figure {
        LossMinute,
        MeanMinute,
        LossTenMinutes,
        MeanTenMinutes,
        LossHour,
        MeanHour,
        Mean,
        Smallest,
        Largest,
        StdDev,
        Jitter,
    };
    static constexpr std::size_t kFigureCount = 11;
    static_assert(static_cast<std::size_t>(Figure::Jitter) + 1 == kFigureCount);

    // The outage list's columns.
    enum OutageColumn { kOutageStart, kOutageEnd, kOutageLength, kOutageColumnCount };

    // A window over `probe`, dated by `clock`; both outlive it. Owned by `owner` (the main
    // window), deleted when closed. Not shown yet; it refreshes while shown.
    HistoryWindow(const DelayTimeProbe& probe, const ProbeClock& clock, QWidget* owner);
    ~HistoryWindow() override;

    const DelayTimeProbe& Probe() const { return probe_; }

    Range CurrentRange() const { return range_; }
    void SetRange(Range range);

    // Reads the probe and rewrites the plot, the figures and the outage list; the window's own
    // timer calls it once a second.
    void Refresh();

    HistoryPlot* Plot() const { return plot_; }
    QLabel* FigureLabel(Figure figure) const { return figures_[static_cast<std::size_t>(figure)]; }
    QTreeWidget* OutageList() const { return outages_; }
    QRadioButton* RangeButton(Range range) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void RefreshPlot(ProbeClock::TimePoint now, ProbeClock::WallTime wallNow);
    void RefreshFigures(ProbeClock::TimePoint now);
    void RefreshOutages(ProbeClock::WallTime wallNow);
    // What assistive tools read for the plot: the range and a summary of what it shows.
    void DescribePlot();

    const DelayTimeProbe& probe_;
    const ProbeClock& clock_;
    Range range_ = Range::TenMinutes;
    HistoryPlot* plot_;
    QButtonGroup* rangeGroup_;
    std::array<QLabel*, kFigureCount> figures_{};
    QTreeWidget* outages_;
    QTimer refreshTimer_;
    // The change count the outage list was last built from, and the start of the outage that
    // goes on, whose length is rewritten on every refresh.
    std::uint64_t listedChanges_ = ~std::uint64_t{0};
    std::optional<ProbeClock::WallTime> ongoingSince_;
};

}  // namespace quorvex
