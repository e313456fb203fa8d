// Fl_LiveChart: the "Load" tab's chart of the watched side, drawn from its
// model (core/live_chart.h), which holds the points and picks the scales.
//
// The counter is drawn against the left axis; on a mass-meter controller
// the mass flow and the pressure each against an axis of their own on the
// right. State changes are marked on the time axis with the state's text,
// and the newest values stand above the plot as numbers. The widget asks to
// be drawn only when a sample comes: at once when it shows a new value or
// state, once a second while the samples repeat the same values (an idle
// pump), and when the chart is cleared.
#pragma once
#include <FL/Fl_Widget.H>

#include "core/live_chart.h"

class Fl_LiveChart : public Fl_Widget {
public:
    Fl_LiveChart(int x, int y, int w, int h, const char* label = nullptr);

    // Takes a sample; drawn again when the picture changed.
    void add(const LiveSample& s);
    // Empty again.
    void clear();
    const LiveChart& model() const { return model_; }

protected:
    void draw() override;

private:
    static constexpr uint32_t QUIET_REDRAW_MS = 1000;
    LiveChart model_;
    uint32_t drawn_ms_ = 0;  // time of the last sample drawn
};
