// The live view of a pump side without a window or a line: the states that
// make a filling, the written form of a sample (CSV and JSON), the
// recording's file (whole lines, also when the disk is full), and the
// chart's model (the points it holds, the marks, the scales it picks, and
// the picture kept after a filling).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/live_chart.h"
#include "core/live_sample.h"
#include "core/status_reply.h"
#include "tests/support/files.h"

namespace {

using testsupport::FileSizeLimit;
using testsupport::TempCwd;

// Builds a sample at address 3, nozzle 2, with a valid counter, so each expected CSV line below
// begins with its time, then 3, then 2. The mass-meter fields stay off unless they are passed in.
LiveSample sample(uint32_t at_ms, uint8_t state, uint32_t counter, bool mass = false, bool flow = false,
                  uint16_t mass_flow = 0, uint16_t pressure = 0) {
    LiveSample s;
    s.at_ms = at_ms;
    s.address = 3;
    s.nozzle = 2;
    s.state = state;
    s.counter_valid = true;
    s.counter = counter;
    s.mass_meter = mass;
    s.flow = flow;
    s.mass_flow = mass_flow;
    s.pressure = pressure;
    return s;
}

// Reads the whole file in binary mode so the tests compare the exact bytes written, every newline
// included.
std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// --- states and counters of the status reply -----------------------------------

TEST(LiveView, TheCounterIsANumberOnlyWhenEveryDigitIsDecimal) {
    // Each case gives three counter bytes, two decimal digits per byte. For example 0x00, 0x12,
    // 0x34 reads as 001234, which is 1234 hundredths. A nibble above 9 (the A in 0x1A, the F in
    // 0xF0) makes the counter no number.
    const struct {
        uint8_t bytes[3];
        bool valid;
        uint32_t hundredths;
    } cases[] = {
        {{0x00, 0x12, 0x34}, true, 1234},
        {{0x99, 0x99, 0x99}, true, 999999},
        {{0x00, 0x00, 0x00}, true, 0},
        {{0x00, 0x1A, 0x34}, false, 0},
        {{0xF0, 0x00, 0x00}, false, 0},
    };
    for (const auto& c : cases) {
        StatusReply r = {};
        memcpy(r.counter, c.bytes, 3);
        // v starts at 77 so that a value never written would show. It is checked only for valid
        // bytes, so nothing is asserted about v after a refusal.
        uint32_t v = 77;
        EXPECT_EQ(status_counter(r, &v), c.valid) << int(c.bytes[1]);
        if (c.valid) {
            EXPECT_EQ(v, c.hundredths);
        }
    }
}

TEST(LiveView, AFillingEndsAtTheFirstStateAfterItThatIsNoFilling) {
    // Suspends are part of the filling; a stop code or the nozzle hung up
    // ends it, once.
    const struct {
        std::vector<uint8_t> states;
        // In the second case 0x46 and 0x47 come between 0x30 states and do not end the filling.
        // Only the 0x53 at index 5 ends it.
        int ends_at;  // index of the state that ends it, -1: none
    } cases[] = {
        {{0x00, 0x21, 0x30, 0x30, 0x40, 0x40, 0x00}, 4},
        {{0x30, 0x46, 0x30, 0x47, 0x30, 0x53}, 5},
        {{0x30, 0x00}, 1},                // finished without showing it
        {{0x00, 0x10, 0x20, 0x40, 0x00}, -1},  // no filling seen running
        {{0x21, 0x30, 0x46}, -1},
    };
    for (const auto& c : cases) {
        // A fresh watch for each sequence, so no state carries over from the previous case.
        FillingWatch w;
        int ended = -1;
        // Trace of the first case. 0x00 and 0x21 end nothing. 0x30 shows the filling running and
        // the repeated 0x30 keeps it. The 0x40 at index 4 ends it, and the later 0x40 and 0x00
        // must not report an end again.
        for (size_t i = 0; i < c.states.size(); ++i)
            if (w.ended(c.states[i])) {
                // ended() may be true only once per filling; a second true fails here.
                EXPECT_EQ(ended, -1) << "told once";
                ended = int(i);
            }
        EXPECT_EQ(ended, c.ends_at);
    }
}

// --- the written form -------------------------------------------------------------

TEST(LiveView, ASampleIsOneCsvLineUnderItsHeader) {
    // The mass_flow and pressure columns appear only when mass columns are asked for. Each line
    // below must match its header column for column.
    EXPECT_EQ(sample_csv_header(false), "t_ms,address,nozzle,state,state_text,counter\n");
    EXPECT_EQ(sample_csv_header(true), "t_ms,address,nozzle,state,state_text,counter,mass_flow,pressure\n");
    const struct {
        const char* name;
        LiveSample s;
        bool mass_columns;
        // Counter hundredths print with two decimals: 1234 gives 12.34 and 5 gives 0.05. mass_flow
        // 123 and pressure 45 print with one decimal, 12.3 and 4.5. A meter that is present but
        // not flowing leaves both columns empty. Unknown state 0x5A prints as status=5A, and an
        // invalid counter leaves its column empty.
        const char* line;
    } cases[] = {
        {"pulse", sample(1500, 0x30, 1234), false, "500,3,2,48,\"Loading\",12.34\n"},
        {"mass_loading", sample(1000, 0x30, 5, true, true, 123, 45), true,
         "0,3,2,48,\"Loading\",0.05,12.3,4.5\n"},
        {"mass_not_read", sample(1000, 0x00, 0, true), true, "0,3,2,0,\"Free\",0.00,,\n"},
        {"unknown_code", sample(1000, 0x5A, 100), false, "0,3,2,90,\"status=5A\",1.00\n"},
        {"no_number", [] {
             LiveSample s = sample(1000, 0x30, 0);
             s.counter_valid = false;
             return s;
         }(),
         false, "0,3,2,48,\"Loading\",\n"},
        // The clock wraps between the first sample and this one.
        {"wrapped_clock", sample(99, 0x40, 100000), false, "199,3,2,64,\"Finished\",1000.00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // t_ms is the sample time minus t0. With t0 = 1000, a sample at 1500 gives 500. For the
        // wrapped case t0 = 0xFFFFFF9C, which is 100 ms before the 32-bit clock wraps, so 99 - t0
        // modulo 2^32 gives 199.
        const uint32_t t0 = std::string(c.name) == "wrapped_clock" ? 0xFFFFFF9Cu : 1000;
        EXPECT_EQ(sample_csv_line(c.s, t0, c.mass_columns), c.line);
    }
}

TEST(LiveView, ASampleIsOneJsonObjectWithTheSameValues) {
    struct Case {
        LiveSample s;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {sample(1250, 0x30, 1234), {"t_ms", "address", "nozzle", "state", "state_text", "counter"}},
        {sample(1250, 0x30, 1234, true, true, 123, 45),
         {"t_ms", "address", "nozzle", "state", "state_text", "counter", "mass_flow", "pressure"}},
        {sample(1250, 0x00, 0, true, false),
         {"t_ms", "address", "nozzle", "state", "state_text", "counter", "mass_flow", "pressure"}},
    };
    for (const Case& c : cases) {
        // t0 is 1000 and every sample is at 1250, so every object must carry t_ms 250.
        const std::string line = sample_json_line(c.s, 1000);
        ASSERT_EQ(line.back(), '\n');
        // The only newline is the last character, so one sample is exactly one line of output.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        cJSON* o = cJSON_Parse(line.c_str());
        ASSERT_TRUE(cJSON_IsObject(o)) << line;
        std::vector<std::string> keys;
        // Walks the members in document order, so the comparison checks both which keys appear and
        // their order.
        for (cJSON* k = o->child; k; k = k->next) keys.push_back(k->string);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(cJSON_GetObjectItem(o, "t_ms")->valuedouble, 250);
        EXPECT_EQ(cJSON_GetObjectItem(o, "state")->valueint, c.s.state);
        // The cases use only states 0x30 and 0x00, so a nonzero state expects "Loading".
        EXPECT_STREQ(cJSON_GetObjectItem(o, "state_text")->valuestring, c.s.state ? "Loading" : "Free");
        // JSON carries the counter as hundredths divided by 100, so 1234 becomes 12.34.
        EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(o, "counter")->valuedouble, c.s.counter / 100.0);
        // With a meter present but no flow, the keys stay in the object with null values, where
        // CSV leaves its columns empty.
        if (c.s.mass_meter) {
            cJSON* flow = cJSON_GetObjectItem(o, "mass_flow");
            cJSON* pressure = cJSON_GetObjectItem(o, "pressure");
            if (c.s.flow) {
                EXPECT_DOUBLE_EQ(flow->valuedouble, 12.3);
                EXPECT_DOUBLE_EQ(pressure->valuedouble, 4.5);
            } else {
                EXPECT_TRUE(cJSON_IsNull(flow));
                EXPECT_TRUE(cJSON_IsNull(pressure));
            }
        }
        cJSON_Delete(o);
    }
}

// --- the recording's file ---------------------------------------------------------

TEST(LiveView, ARecordingHoldsTheHeaderAndEverySampleAsItComes) {
    TempCwd dir;
    ASSERT_TRUE(dir.ok);
    const std::string path = dir.file("fill.csv");
    // Fills the path with old text first, so the test shows that start() with true replaces the
    // file instead of appending to it.
    std::ofstream(path) << "an older file the user chose to replace\n";
    SampleRecorder r;
    int err = 0;
    // On failure start() stores the OS error in err, which strerror turns into the failure
    // message.
    ASSERT_EQ(r.start(path.c_str(), true, &err), FILE_OK) << strerror(err);
    EXPECT_TRUE(r.recording());
    // start() writes the header at once, before any sample arrives.
    EXPECT_EQ(contents(path), sample_csv_header(true));
    ASSERT_EQ(r.record(sample(5000, 0x21, 0, true), &err), FILE_OK);
    // On the disk at once, not when the recording ends.
    EXPECT_EQ(contents(path), sample_csv_header(true) + "0,3,2,33,\"Load start\",0.00,,\n");
    // The first recorded sample sets time zero: the sample at 5000 is written as 0, and this one
    // at 5200 as 200.
    ASSERT_EQ(r.record(sample(5200, 0x30, 50, true, true, 300, 150), &err), FILE_OK);
    r.stop();
    EXPECT_FALSE(r.recording());
    // stop() must also release the file, not just clear the recording flag.
    EXPECT_FALSE(testsupport::file_is_open(path));
    EXPECT_EQ(contents(path), sample_csv_header(true) + "0,3,2,33,\"Load start\",0.00,,\n" +
                                  "200,3,2,48,\"Loading\",0.50,30.0,15.0\n");
    // After stop() every record() is refused with FILE_ERR_WRITE.
    EXPECT_EQ(r.record(sample(5400, 0x30, 100), &err), FILE_ERR_WRITE) << "nothing after the stop";
}

TEST(LiveView, AFullDiskStopsTheRecordingAfterTheLastWholeLine) {
    TempCwd dir;
    ASSERT_TRUE(dir.ok);
    const std::string path = dir.file("fill.csv");
    const std::string header = sample_csv_header(false);
    // The recorder takes its first sample's time as zero, and every sample here is at time 0. So
    // each recorded line equals this one line exactly.
    const std::string line = sample_csv_line(sample(0, 0x30, 1234), 0, false);
    SampleRecorder r;
    int err = 0;
    std::string kept;
    {
        // Room for the header, two lines and part of a third.
        FileSizeLimit full(header.size() + 2 * line.size() + line.size() / 2);
        ASSERT_TRUE(full.ok);
        ASSERT_EQ(r.start(path.c_str(), false, &err), FILE_OK);
        int result = FILE_OK;
        int lines = 0;
        // The counter also increments after the failing call, so 3 means two writes succeeded and
        // the third failed.
        for (; lines < 10 && result == FILE_OK; ++lines) result = r.record(sample(0, 0x30, 1234), &err);
        EXPECT_EQ(result, FILE_ERR_WRITE);
        // EFBIG is the errno a write gets when it exceeds the process file size limit.
        EXPECT_EQ(err, EFBIG);
        EXPECT_EQ(lines, 3);
        EXPECT_FALSE(r.recording()) << "a failed write ends the recording";
        kept = contents(path);
    }
    // The partial bytes of the third line must be removed, leaving only whole lines after the
    // header.
    EXPECT_EQ(kept, header + line + line) << "the cut line is gone";
}

TEST(LiveView, ARecordingGoesOnlyToARegularFileAndNeverWaits) {
    TempCwd dir;
    ASSERT_TRUE(dir.ok);
    // A FIFO with no reader would make a plain open for writing block. The case expects start() to
    // refuse it at once.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {dir.file("fifo"), FILE_ERR_OPEN},  // nobody reads it: refused at once
        {dir.file("folder"), FILE_ERR_OPEN},
        {"/dev/null", FILE_ERR_NOT_REGULAR},
        {dir.file("missing/fill.csv"), FILE_ERR_OPEN},
        {"", FILE_ERR_OPEN},
    };
    // Descriptors are counted before the loop, so a refused start() that leaves one open is caught
    // at the end.
    const int open_before = testsupport::open_descriptors();
    for (const auto& c : cases) {
        SampleRecorder r;
        int err = 0;
        EXPECT_EQ(r.start(c.path.c_str(), false, &err), c.result) << c.path;
        EXPECT_FALSE(r.recording());
        // Every failure code, paired with its errno, must produce some message text.
        EXPECT_FALSE(file_result_text(c.result, err).empty());
    }
    EXPECT_EQ(testsupport::open_descriptors(), open_before);
}

// --- the chart's model --------------------------------------------------------------

TEST(LiveView, ScalesStartAtZeroAndEndAtTheFirstStepAboveTheLargestValue) {
    const struct {
        int64_t max;
        int decimals;
        int64_t hi, step;
        int label_decimals;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 2, 100, 20, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},  // nothing yet: one unit
        {1234, 2, 1500, 500, 0, {"0", "5", "10", "15"}},                  // 12.34
        {100, 2, 100, 20, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {5, 2, 5, 1, 2, {"0.00", "0.01", "0.02", "0.03", "0.04", "0.05"}},
        {99999, 2, 100000, 20000, 0, {"0", "200", "400", "600", "800", "1000"}},
        {462, 1, 500, 100, 0, {"0", "10", "20", "30", "40", "50"}},  // mass flow 46.2
        {1, 1, 1, 1, 1, {"0.0", "0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        // Trace of the 1234 case with 2 decimals (12.34): the step is 500 (5.00) and hi is 1500,
        // the first multiple of the step at or above the maximum. A maximum of 0 is drawn as one
        // whole unit, 100 hundredths. A maximum that is already a multiple, such as 100, is kept
        // as hi.
        const ChartScale s = value_scale(c.max, c.decimals);
        EXPECT_EQ(s.lo, 0);
        EXPECT_EQ(s.hi, c.hi);
        EXPECT_EQ(s.step, c.step);
        // The number of intervals must stay within CHART_TICKS_MAX.
        EXPECT_LE((s.hi - s.lo) / s.step, CHART_TICKS_MAX);
        // Label decimals follow the step: whole-unit steps print none (500 gives "5"), 0.2 steps
        // print one, and 0.01 steps print two.
        EXPECT_EQ(s.label_decimals, c.label_decimals);
        std::vector<std::string> labels;
        // Labels run from lo to hi inclusive, one per step.
        for (int64_t v = s.lo; v <= s.hi; v += s.step) labels.push_back(scale_label(s, v));
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(LiveView, TheChartHoldsTheLastTwoMinutesAndMarksEachStateChange) {
    LiveChart c;
    EXPECT_TRUE(c.empty());
    // An empty chart's time axis spans 0 to 120000 ms, which is the two-minute window.
    EXPECT_EQ(c.time_scale().lo, 0);
    EXPECT_EQ(c.time_scale().hi, 120000);
    // A pump standing free for three minutes, a sample every 200 ms.
    const uint32_t t0 = 4000000000u;  // the clock wraps on the way
    uint32_t t = t0;
    for (int i = 0; i < 900; ++i, t += 200) ASSERT_TRUE(c.add(sample(t, 0x00, 0)));
    const uint32_t last = t - 200;
    // 899 intervals of 200 ms give 179800.
    EXPECT_EQ(c.since_start(last), 179800);
    // The window keeps the last 120000 ms, so lo is 179800 - 120000 = 59800.
    EXPECT_EQ(c.time_scale().lo, 59800);
    EXPECT_EQ(c.time_scale().hi, 179800);
    // Time labels are whole seconds, so 60000 ms shows as "60".
    EXPECT_EQ(scale_label(c.time_scale(), 60000), "60");
    // The 601 points of the two minutes, and the one where the line enters them.
    EXPECT_EQ(c.points().size(), 602u);
    // One point before lo is kept so the line can be drawn from the chart's left edge.
    EXPECT_LT(c.since_start(c.points().front().at_ms), 59800);
    EXPECT_GE(c.since_start(c.points()[1].at_ms), 59800);
    // The only mark was set by the first sample at time 0, which is now outside the window.
    EXPECT_TRUE(c.marks().empty()) << "the first state's mark has left the picture";
    // Every counter was zero, so the counter scale falls back to one unit, 100 hundredths, as in
    // the scale test.
    EXPECT_EQ(c.counter_scale().hi, 100);
    EXPECT_FALSE(c.mass_meter());

    // A filling on a mass meter: every change of state is marked.
    c.clear();
    EXPECT_TRUE(c.empty());
    t = 1000;
    const uint8_t states[] = {0x00, 0x21, 0x30, 0x30, 0x46, 0x30, 0x30};
    uint32_t counter = 0;
    for (uint8_t st : states) {
        // Only the 0x30 samples flow. Each adds 150 to the counter, and four of them reach 600.
        // Flow is 300 + counter/10, ending at 360 (36.0), and pressure is 150 (15.0).
        const bool loading = st == 0x30;
        if (loading) counter += 150;
        ASSERT_TRUE(c.add(sample(t, st, counter, true, loading, uint16_t(loading ? 300 + counter / 10 : 0),
                                 uint16_t(loading ? 150 : 0))));
        t += 250;
    }
    std::vector<uint8_t> marked;
    for (const ChartMark& m : c.marks()) marked.push_back(m.state);
    // A repeated 0x30 adds no mark, but the return to 0x30 after 0x46 does.
    EXPECT_EQ(marked, (std::vector<uint8_t>{0x00, 0x21, 0x30, 0x46, 0x30}));
    EXPECT_EQ(c.since_start(c.marks()[1].at_ms), 250);
    EXPECT_TRUE(c.mass_meter());
    EXPECT_EQ(c.points().size(), 7u);
    // The counter maximum is 600, which is already a multiple of the chosen step of 200, so hi
    // stays 600.
    EXPECT_EQ(c.counter_scale().hi, 600);  // 6.00
    EXPECT_EQ(c.counter_scale().step, 200);
    EXPECT_EQ(c.flow_scale().hi, 400);     // 36.0 from 0 in steps of 10.0
    EXPECT_EQ(c.flow_scale().step, 100);
    // The pressure maximum of 150 is itself a step multiple, so hi is 150.
    EXPECT_EQ(c.pressure_scale().hi, 150);
    EXPECT_EQ(c.latest().counter, 600u);
    // Only 1500 ms have passed, less than the window, so the window still starts at zero.
    EXPECT_EQ(c.time_scale().lo, 0) << "the first two minutes fill from the left";
}

TEST(LiveView, TheChartKeepsAFinishedFillingUntilTheNextOneStarts) {
    LiveChart c;
    uint32_t t = 0;
    // Each call first advances t by 200. add() reports whether the sample changed the picture.
    auto add = [&](uint8_t state, uint32_t counter) { return c.add(sample(t += 200, state, counter)); };
    EXPECT_TRUE(add(0x00, 0));
    EXPECT_TRUE(add(0x21, 0));
    EXPECT_TRUE(add(0x30, 500));
    // 0x40 ends the filling, as in the FillingWatch test. That sample is still drawn, and then the
    // chart freezes.
    EXPECT_TRUE(add(0x40, 1000)) << "the end itself is drawn";
    EXPECT_TRUE(c.frozen());
    const size_t held = c.points().size();
    // Finished, hung up, free: the picture stays.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(add(i < 500 ? 0x40 : 0x00, 1000));
    EXPECT_EQ(c.points().size(), held);
    EXPECT_EQ(c.latest().state, 0x40);
    EXPECT_EQ(c.counter_scale().hi, 1000);
    // The next filling starts a new picture.
    EXPECT_TRUE(add(0x21, 0));
    EXPECT_FALSE(c.frozen());
    EXPECT_EQ(c.points().size(), 1u);
    EXPECT_EQ(c.since_start(c.latest().at_ms), 0);
    EXPECT_EQ(c.marks().size(), 1u);
}

TEST(LiveView, TheChartHoldsABoundedNumberOfPoints) {
    LiveChart c;
    // A controller answering far faster than any line allows.
    for (uint32_t i = 0; i < 3 * CHART_POINTS_MAX; ++i) c.add(sample(i * 2, 0x30, i % 1000));
    // The oldest points are dropped to stay at the cap, and the newest sample is still kept.
    EXPECT_EQ(c.points().size(), CHART_POINTS_MAX);
    EXPECT_EQ(c.latest().counter, (3 * CHART_POINTS_MAX - 1) % 1000);
}

}  // namespace
