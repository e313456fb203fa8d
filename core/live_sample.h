// One sample of a watched pump side, and its one written form.
//
// A sample is what one cycle of the status monitor found about the watched
// nozzle: the status reply's state and counter and, on a mass-meter
// controller (type 0x24) that is loading, the mass flow and pressure of the
// side from the same cycle. The window's chart and recording and
// vantorix_cli's monitor all take the same samples.
//
// Written form, one sample a line, the values in this order:
//   t_ms        milliseconds since the first sample of the recording or run
//   address     the side's controller address
//   nozzle      the nozzle (1-based)
//   state       the state code of the status reply, a number
//   state_text  its text as the monitor shows it ("Loading", "status=5A")
//   counter     the counter of the filling, a number with two decimals;
//               empty (null) when a digit of the reply was no decimal digit
//   mass_flow   (mass-meter controllers only) the side's mass flow, one
//   pressure    decimal, in the units of the controller's meters; empty
//               (null) when the cycle did not read them (read only while
//               the controller loads) or their read failed
// As CSV: a header line of the names, numbers as they are, the state text
// in double quotes. As JSON: one object a line, the same names and values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_io.h"

struct LiveSample {
    uint32_t at_ms = 0;  // the millisecond clock when the status reply came
    uint8_t address = 0;
    uint8_t nozzle = 0;
    uint8_t state = 0;
    bool counter_valid = false;
    uint32_t counter = 0;     // hundredths
    bool mass_meter = false;  // the controller has mass meters (type 0x24)
    bool flow = false;        // mass_flow and pressure were read in this cycle
    uint16_t mass_flow = 0;   // tenths
    uint16_t pressure = 0;    // tenths
};

// The header line (with its line break) of samples of a controller with
// (mass_columns) or without mass meters.
std::string sample_csv_header(bool mass_columns);
// One sample as a CSV line (with its line break); t0_ms is the time of the
// first sample.
std::string sample_csv_line(const LiveSample& s, uint32_t t0_ms, bool mass_columns);
// One sample as one line of JSON (with its line break); the mass meter's two
// values appear when the sample is of a mass-meter controller.
std::string sample_json_line(const LiveSample& s, uint32_t t0_ms);

// The window's recording: every sample taken goes to a CSV file at once.
class SampleRecorder {
public:
    SampleRecorder() = default;
    ~SampleRecorder() { stop(); }
    SampleRecorder(const SampleRecorder&) = delete;
    SampleRecorder& operator=(const SampleRecorder&) = delete;

    // Creates (or empties) the file at path and writes the header. Returns a
    // FileResult; the reason in *os_error.
    int start(const char* path, bool mass_columns, int* os_error);
    // Appends the sample's line. On a failure the recording has stopped and
    // the file ends with the last whole line.
    int record(const LiveSample& s, int* os_error);
    void stop();
    bool recording() const { return stream_.fd >= 0; }
    const std::string& path() const { return path_; }

private:
    OutputStream stream_;
    std::string path_;
    bool mass_columns_ = false;
    bool started_ = false;  // the first sample was taken: t0_ is its time
    uint32_t t0_ = 0;
};
