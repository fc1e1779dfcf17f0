// The Prometheus text exposition format (version 0.0.4) of a MetricsSnapshot.
//
// Per target (label target="the line as the terminal view shows it"): requests sent, replies
// recorded and requests lost as counters; the last, smallest, largest and average delay as gauges
// in seconds, to the microsecond; the delays as a histogram (quorvex_delay_seconds, the probes'
// buckets as le bounds in seconds); whether the target is up (quorvex_up) and how often it went
// down (quorvex_outages_total). And the probes' socket kind as quorvex_socket_info{kind="..."} 1.
// A target line that appears again in the list gets occurrence="2", "3", ... on its later series,
// so every series stays unique and the first keeps its labels when a list gains a duplicate.
#pragma once

#include <string>
#include <string_view>

#include "metrics/MetricsSnapshot.h"

namespace quorvex {

// The media type of WriteExposition's text, for the Content-Type header.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// The whole exposition, every family with its # HELP and # TYPE lines. A target's delay gauges
// are left out until its first reply is recorded.
std::string WriteExposition(const MetricsSnapshot& snapshot);

// The label value Prometheus keeps for the text `raw` (a target line): ShownText(raw), well-formed
// UTF-8 without a control character, different for different texts.
std::string LabelValueOf(std::string_view raw);

// `value` as the inside of a quoted label value in the exposition: backslash, double quote and
// line feed escaped.
std::string EscapeLabelValue(std::string_view value);

}  // namespace quorvex
