#include "ui/live_chart_view.h"

#include <string>

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include "core/catalog.h"
#include "core/fixed_point.h"
#include "core/status_reply.h"

namespace {

constexpr int FONT_SIZE = 10;
constexpr int LEGEND_H = 16;  // the line of the newest values
constexpr int TIME_H = 14;    // the time labels under the plot
constexpr int LEFT_W = 44;    // the counter's labels
constexpr int RIGHT_W = 40;   // each right axis's labels
constexpr int MARK_GAP = 4;   // between two state texts on the time axis
constexpr int MARK_ROWS = 2;

Fl_Color counter_color() { return fl_rgb_color(0, 70, 200); }
Fl_Color flow_color() { return fl_rgb_color(200, 40, 0); }
Fl_Color pressure_color() { return fl_rgb_color(0, 130, 40); }
Fl_Color grid_color() { return fl_rgb_color(225, 225, 225); }
Fl_Color mark_color() { return fl_rgb_color(150, 150, 150); }

// The plot rectangle and the mapping of times and values into it.
struct Plot {
    int x, y, w, h;
    ChartScale time;
    int px(int64_t t) const { return x + int((t - time.lo) * w / (time.hi - time.lo)); }
    int py(const ChartScale& s, int64_t v) const {
        const int64_t span = s.hi > s.lo ? s.hi - s.lo : 1;
        return y + h - int((v - s.lo) * h / span);
    }
};

std::string fixed(int64_t v, int decimals) {
    char b[32];
    return format_fixed(b, sizeof b, v, 0, decimals);
}

// One value's line: points without the value break it.
template <class Value>
void draw_line(const LiveChart& m, const Plot& p, const ChartScale& s, Fl_Color c, Value value) {
    fl_color(c);
    fl_line_style(FL_SOLID, 2);
    bool open = false;
    for (const ChartPoint& pt : m.points()) {
        int64_t v = 0;
        if (!value(pt, &v)) {
            if (open) fl_end_line();
            open = false;
            continue;
        }
        if (!open) fl_begin_line();
        open = true;
        fl_vertex(p.px(m.since_start(pt.at_ms)), p.py(s, v));
    }
    if (open) fl_end_line();
    fl_line_style(0);
}

// Tick labels of a value axis at x, left- or right-aligned.
void draw_axis(const Plot& p, const ChartScale& s, int x, Fl_Align align, Fl_Color c, bool grid) {
    for (int64_t v = s.lo; v <= s.hi; v += s.step) {
        const int y = p.py(s, v);
        if (grid) {
            fl_color(grid_color());
            fl_line(p.x, y, p.x + p.w, y);
        }
        fl_color(c);
        const std::string label = scale_label(s, v);
        const int tw = int(fl_width(label.c_str()));
        fl_draw(label.c_str(), align == FL_ALIGN_RIGHT ? x - tw : x, y + FONT_SIZE / 2 - 1);
    }
}

}  // namespace

Fl_LiveChart::Fl_LiveChart(int x, int y, int w, int h, const char* label) : Fl_Widget(x, y, w, h, label) {
    box(FL_DOWN_BOX);
    color(FL_BACKGROUND2_COLOR);
}

void Fl_LiveChart::add(const LiveSample& s) {
    const bool had = !model_.empty();
    const LiveSample before = model_.latest();
    if (!model_.add(s)) return;
    // An idle pump's samples only lengthen a flat line by a pixel or two:
    // drawn once a second, the line looks the same, and the program costs
    // nothing while it watches.
    const bool same = had && !model_.empty() && before.state == s.state &&
                      before.counter_valid == s.counter_valid && before.counter == s.counter &&
                      before.flow == s.flow && before.mass_flow == s.mass_flow && before.pressure == s.pressure;
    if (same && s.at_ms - drawn_ms_ < QUIET_REDRAW_MS) return;
    drawn_ms_ = s.at_ms;
    redraw();
}

void Fl_LiveChart::clear() {
    model_.clear();
    redraw();
}

void Fl_LiveChart::draw() {
    draw_box();
    const LiveChart& m = model_;
    const bool mass = m.mass_meter();
    Plot p;
    p.x = x() + LEFT_W;
    p.y = y() + LEGEND_H + FONT_SIZE / 2 + 2;
    p.w = w() - LEFT_W - (mass ? 2 * RIGHT_W : RIGHT_W / 2);
    p.h = h() - LEGEND_H - TIME_H - FONT_SIZE / 2 - 4;
    p.time = m.time_scale();
    if (p.w < 20 || p.h < 20) return;
    fl_push_clip(x() + Fl::box_dx(box()), y() + Fl::box_dy(box()), w() - Fl::box_dw(box()),
                 h() - Fl::box_dh(box()));
    fl_font(FL_HELVETICA, FONT_SIZE);

    const ChartScale counter = m.counter_scale();
    const ChartScale flow = m.flow_scale();
    const ChartScale pressure = m.pressure_scale();
    draw_axis(p, counter, p.x - 3, FL_ALIGN_RIGHT, counter_color(), true);
    if (mass) {
        draw_axis(p, flow, p.x + p.w + 3, FL_ALIGN_LEFT, flow_color(), false);
        draw_axis(p, pressure, p.x + p.w + RIGHT_W + 3, FL_ALIGN_LEFT, pressure_color(), false);
    }
    // The time axis, in seconds since the chart began.
    fl_color(FL_FOREGROUND_COLOR);
    fl_rect(p.x, p.y, p.w + 1, p.h + 1);
    const ChartScale& t = p.time;
    for (int64_t v = (t.lo + t.step - 1) / t.step * t.step; v <= t.hi; v += t.step) {
        const int x = p.px(v);
        fl_line(x, p.y + p.h, x, p.y + p.h + 3);
        const std::string label = scale_label(t, v) + " " + tr("s");
        fl_draw(label.c_str(), x - int(fl_width(label.c_str())) / 2, p.y + p.h + TIME_H);
    }

    fl_push_clip(p.x, p.y - FONT_SIZE, p.w + 1, p.h + FONT_SIZE + 1);
    // State changes: a dotted line and the state's text, in the first of
    // two rows where it fits.
    int text_end[MARK_ROWS];
    for (int& e : text_end) e = p.x - MARK_GAP;
    for (const ChartMark& mk : m.marks()) {
        const int x = p.px(m.since_start(mk.at_ms));
        fl_color(mark_color());
        fl_line_style(FL_DOT);
        fl_line(x, p.y, x, p.y + p.h);
        fl_line_style(0);
        char text[96];
        format_state_text(mk.state, text, sizeof text);
        for (int row = 0; row < MARK_ROWS; ++row) {
            if (x < text_end[row] + MARK_GAP) continue;
            fl_color(FL_FOREGROUND_COLOR);
            fl_draw(text, x + 2, p.y + FONT_SIZE + row * (FONT_SIZE + 2));
            text_end[row] = x + 2 + int(fl_width(text));
            break;
        }
    }
    if (mass) {
        draw_line(m, p, pressure, pressure_color(), [](const ChartPoint& pt, int64_t* v) {
            *v = pt.pressure;
            return pt.flow;
        });
        draw_line(m, p, flow, flow_color(), [](const ChartPoint& pt, int64_t* v) {
            *v = pt.mass_flow;
            return pt.flow;
        });
    }
    draw_line(m, p, counter, counter_color(), [](const ChartPoint& pt, int64_t* v) {
        *v = pt.counter;
        return pt.counter_valid;
    });
    fl_pop_clip();

    // The newest values as numbers, in the colours of their lines.
    int lx = x() + LEFT_W;
    const int ly = y() + LEGEND_H - 3;
    auto legend = [&](Fl_Color c, const std::string& text) {
        fl_color(c);
        fl_draw(text.c_str(), lx, ly);
        lx += int(fl_width(text.c_str())) + 16;
    };
    const LiveSample& last = m.latest();
    legend(counter_color(), std::string(tr("Counter")) + " " + (m.empty() || !last.counter_valid ? "" : fixed(last.counter, 2)));
    if (mass) {
        legend(flow_color(), std::string(tr("Mass flow")) + " " + (last.flow ? fixed(last.mass_flow, 1) : ""));
        legend(pressure_color(), std::string(tr("Pressure")) + " " + (last.flow ? fixed(last.pressure, 1) : ""));
    }
    if (!m.empty()) {
        char text[96];
        format_state_text(last.state, text, sizeof text);
        legend(FL_FOREGROUND_COLOR, text);
    }
    fl_pop_clip();
}
