/*
 * Computes what the chart shows. add() stores each sample as a point, and also as a mark when the
 * state changes. It then trims points older than the window from time_scale(), which follows
 * latest_ and first_ms_. The value axes come from value_scale over the largest value among the
 * points that carry one.
 */
#include "core/live_chart.h"

#include "core/fixed_point.h"

namespace {

// The time axis: two minutes in steps of 20 seconds, labelled in seconds.
constexpr int64_t TIME_STEP_MS = 20000;
constexpr int MS_DECIMALS = 3;

int64_t power_of_ten(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Used only with a >= 1 and b > 0, where it rounds up.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The scale of the largest value of the points that have one.
template <class Value>
ChartScale scale_of(const std::deque<ChartPoint>& points, int unit_decimals, Value value) {
    int64_t max = 0;
    for (const ChartPoint& p : points) {
        int64_t v = 0;
        if (value(p, &v) && v > max) max = v;
    }
    return value_scale(max, unit_decimals);
}

}  // namespace

std::string scale_label(const ChartScale& scale, int64_t value) {
    char b[32];
    // div drops the unit decimals the label does not show. Example: the counter (unit 2) with step
    // 50 has label_decimals 1, so div is 10 and 150 reads "1.5".
    const int64_t div = power_of_ten(scale.unit_decimals - scale.label_decimals);
    return format_fixed(b, sizeof b, value / div, 0, scale.label_decimals);
}

ChartScale value_scale(int64_t max, int unit_decimals) {
    ChartScale s;
    s.unit_decimals = unit_decimals;
    // An axis of nothing but zeros still spans one whole unit.
    if (max < 1) max = power_of_ten(unit_decimals);
    static const int64_t MANTISSA[] = {1, 2, 5};
    // The loop always returns, since a large enough step needs at most CHART_TICKS_MAX steps.
    // Example: max 1234 hundredths fails every step up to 200 (7 steps), so step 500 gives hi
    // 1500. Its two trailing zeros give label_decimals 0 and labels 0, 5, 10, 15.
    for (int64_t decade = 1;; decade *= 10) {
        for (int64_t m : MANTISSA) {
            const int64_t step = m * decade;
            if (ceil_div(max, step) > CHART_TICKS_MAX) continue;
            s.step = step;
            s.hi = ceil_div(max, step) * step;
            int zeros = 0;
            for (int64_t t = step; t % 10 == 0; t /= 10) ++zeros;
            s.label_decimals = zeros >= unit_decimals ? 0 : unit_decimals - zeros;
            return s;
        }
    }
}

void LiveChart::clear() {
    points_.clear();
    marks_.clear();
    latest_ = LiveSample();
    first_ms_ = 0;
    filling_ = FillingWatch();
    frozen_ = false;
}

bool LiveChart::add(const LiveSample& s) {
    if (frozen_) {
        if (!filling_active(s.state)) return false;
        // After clear() the sample is taken below as the first point of the new picture.
        clear();  // a new filling: a new picture
    }
    if (points_.empty()) first_ms_ = s.at_ms;
    // frozen_ is set only after the end sample is stored and trimmed, so that sample stays in the
    // picture.
    const bool ended = filling_.ended(s.state);
    if (points_.empty() || points_.back().state != s.state) marks_.push_back({s.at_ms, s.state});
    points_.push_back({s.at_ms, s.state, s.counter_valid, s.counter, s.flow, s.mass_flow, s.pressure});
    // latest_ must be set before the trimming, since time_scale() places the window from
    // latest_.at_ms.
    latest_ = s;
    // Only what the two minutes show is kept, and of the points before them
    // the last one, where the line enters the picture.
    const int64_t left = time_scale().lo;
    while (points_.size() >= 2 && since_start(points_[1].at_ms) < left) points_.pop_front();
    while (points_.size() > CHART_POINTS_MAX) points_.pop_front();
    while (!marks_.empty() && since_start(marks_.front().at_ms) < left) marks_.pop_front();
    if (ended) frozen_ = true;
    return true;
}

ChartScale LiveChart::time_scale() const {
    ChartScale s;
    s.unit_decimals = MS_DECIMALS;
    s.label_decimals = 0;
    s.step = TIME_STEP_MS;
    // since_start subtracts in uint32, so a clock wrap still gives the right span: first
    // 4294967000 and latest 296 give 592.
    const int64_t last = points_.empty() ? 0 : since_start(latest_.at_ms);
    // Example: latest at 150000 ms gives lo 30000 and hi 150000. Up to 120000 ms the axis stays at
    // 0..120000.
    s.lo = last > int64_t(CHART_SPAN_MS) ? last - int64_t(CHART_SPAN_MS) : 0;
    s.hi = s.lo + int64_t(CHART_SPAN_MS);
    return s;
}

ChartScale LiveChart::counter_scale() const {
    // Only points with a valid counter count toward the largest value, in hundredths.
    return scale_of(points_, 2, [](const ChartPoint& p, int64_t* v) {
        *v = p.counter;
        return p.counter_valid;
    });
}

ChartScale LiveChart::flow_scale() const {
    // Flow and pressure count only on points where the cycle read them, both in tenths.
    return scale_of(points_, 1, [](const ChartPoint& p, int64_t* v) {
        *v = p.mass_flow;
        return p.flow;
    });
}

ChartScale LiveChart::pressure_scale() const {
    return scale_of(points_, 1, [](const ChartPoint& p, int64_t* v) {
        *v = p.pressure;
        return p.flow;
    });
}
