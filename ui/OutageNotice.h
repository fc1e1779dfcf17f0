// What a desktop notification says about the targets that changed within one gathering
// interval: plain functions, so the tests check the texts without a bus.
//
//   changes of one interval (the last per target) + the targets still down
//   -> NoticeFor -> summary (one target: its name; several: counts), body (names, times)
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

#include "probe/ProbeClock.h"

namespace quorvex {

// One target's change, as its notification names it.
struct TargetChange {
    QString name;      // the target as the window's titles show it (TitleText), with "#2", ...
    bool down = true;  // went down; else came back
    ProbeClock::WallTime at;  // down: its first lost request; up: the reply that ended it
    std::optional<std::chrono::microseconds> length;  // up: how long it was down, when known
};

struct OutageNotice {
    // Targets named one by one in a body; beyond them, "and N more".
    static constexpr int kNamedTargets = 5;

    QString summary;       // plain text, one line
    QString body;          // plain text, one line per kind of change; escape it for markup
    bool anyDown = false;  // some target is down after these changes
};

// The notice for `changes` (at least one), beside `stillDown`, the targets that were down
// before and still are.
OutageNotice NoticeFor(const std::vector<TargetChange>& changes, const QStringList& stillDown);

// `text` with &, < and > as the entities of XML, for servers that read a body as markup.
QString EscapeMarkup(const QString& text);

}  // namespace quorvex
