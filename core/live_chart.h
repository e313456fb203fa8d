// What the "Load" tab's chart shows, without any drawing: the samples of the
// last two minutes, the state changes among them, and the scales of the
// time axis and of the three value axes (the counter; on mass-meter
// controllers the mass flow and the pressure, each on its own axis). The
// widget (ui/live_chart_view.h) only turns this into pixels.
//
// The chart starts empty (clear()) and takes every sample until the watched
// filling ends: the sample with the end state is taken, and then the
// picture stays as it is, so the filling can be looked at. The next filling
// that starts clears it and begins again.
//
// Scales start at 0 and end at the first step at or above the largest value
// held; the step is 1, 2 or 5 times a power of ten of the value's unit, the
// smallest that needs at most CHART_TICKS_MAX steps. Values are kept in
// their own units: hundredths of the counter, tenths of flow and pressure,
// milliseconds of time (shown in seconds since the chart began).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/live_sample.h"
#include "core/status_reply.h"

constexpr uint32_t CHART_SPAN_MS = 120000;  // two minutes
constexpr size_t CHART_POINTS_MAX = 4096;
constexpr int CHART_TICKS_MAX = 5;

struct ChartPoint {
    uint32_t at_ms;
    uint8_t state;
    bool counter_valid;
    uint32_t counter;  // hundredths
    bool flow;
    uint16_t mass_flow;  // tenths
    uint16_t pressure;   // tenths
};

// A state change: the first sample of a new state.
struct ChartMark {
    uint32_t at_ms;
    uint8_t state;
};

// An axis from lo to hi in steps, in the value's unit (a unit has
// unit_decimals decimals: 2 for hundredths); its labels need label_decimals.
struct ChartScale {
    int64_t lo = 0;
    int64_t hi = 0;
    int64_t step = 0;
    int unit_decimals = 0;
    int label_decimals = 0;
};

// The tick label of value on the scale: "12.5", "20".
std::string scale_label(const ChartScale& scale, int64_t value);
// The scale from 0 to at least max (in the unit), as described above.
ChartScale value_scale(int64_t max, int unit_decimals);

class LiveChart {
public:
    void clear();
    // Takes the next sample of the watched nozzle. false when the chart
    // keeps its picture instead (a filling ended and no new one started).
    bool add(const LiveSample& s);

    bool empty() const { return points_.empty(); }
    bool frozen() const { return frozen_; }
    // The controller has mass meters: flow and pressure have axes.
    bool mass_meter() const { return latest_.mass_meter; }
    // Oldest first, all within the span shown.
    const std::deque<ChartPoint>& points() const { return points_; }
    const std::deque<ChartMark>& marks() const { return marks_; }
    // The newest sample taken (meaningless while empty).
    const LiveSample& latest() const { return latest_; }

    // Milliseconds since the first sample of a sample time.
    int64_t since_start(uint32_t at_ms) const { return int64_t(uint32_t(at_ms - first_ms_)); }
    // The time axis in milliseconds since the first sample: the two minutes
    // shown, from the first sample on until they are full, then the last two.
    ChartScale time_scale() const;
    ChartScale counter_scale() const;
    ChartScale flow_scale() const;
    ChartScale pressure_scale() const;

private:
    std::deque<ChartPoint> points_;
    std::deque<ChartMark> marks_;
    LiveSample latest_;
    uint32_t first_ms_ = 0;
    FillingWatch filling_;
    bool frozen_ = false;
};
