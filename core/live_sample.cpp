/*
 * Writes samples as CSV or JSON lines and records them to a file. values_of makes the one ordered
 * list of name, kind and text for each sample, and both writers walk it, so names and order match.
 * SampleRecorder opens an output stream and writes the header. It then appends one line per
 * sample, timed from the first sample it records, and any failed append closes the stream.
 */
#include "core/live_sample.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <vector>

#include "core/fixed_point.h"
#include "core/status_reply.h"

namespace {

enum ValueKind { VALUE_NUMBER, VALUE_TEXT, VALUE_MISSING };

struct Value {
    const char* name;
    ValueKind kind;
    std::string text;
};

std::string fixed(int64_t v, int decimals) {
    char b[32];
    return format_fixed(b, sizeof b, v, 0, decimals);
}

// The values of a sample in their order; the one list both forms are made of.
std::vector<Value> values_of(const LiveSample& s, uint32_t t0_ms, bool mass_columns) {
    char state_text[96];
    format_state_text(s.state, state_text, sizeof state_text);
    // t_ms is a uint32 difference, so a wrap of the millisecond clock between samples still gives
    // the true span.
    std::vector<Value> v = {
        {"t_ms", VALUE_NUMBER, std::to_string(uint32_t(s.at_ms - t0_ms))},
        {"address", VALUE_NUMBER, std::to_string(s.address)},
        {"nozzle", VALUE_NUMBER, std::to_string(s.nozzle)},
        {"state", VALUE_NUMBER, std::to_string(s.state)},
        {"state_text", VALUE_TEXT, state_text},
        {"counter", s.counter_valid ? VALUE_NUMBER : VALUE_MISSING, fixed(s.counter, 2)},
    };
    // CSV takes this choice from its caller; JSON takes it from the sample's own mass_meter.
    if (mass_columns) {
        const ValueKind k = s.flow ? VALUE_NUMBER : VALUE_MISSING;
        v.push_back({"mass_flow", k, fixed(s.mass_flow, 1)});
        v.push_back({"pressure", k, fixed(s.pressure, 1)});
    }
    return v;
}

std::string csv_text(const std::string& t) {
    std::string q = "\"";
    for (char c : t) {
        // A quote is doubled: a"b becomes "a""b".
        if (c == '"') q += '"';
        // A line break would split the record; a text has none, a catalog could.
        q += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return q + "\"";
}

}  // namespace

std::string sample_csv_header(bool mass_columns) {
    std::string line;
    // Only the names of a default sample are used, so the header follows whatever values_of lists.
    for (const Value& v : values_of(LiveSample(), 0, mass_columns)) {
        if (!line.empty()) line += ',';
        line += v.name;
    }
    return line + "\n";
}

std::string sample_csv_line(const LiveSample& s, uint32_t t0_ms, bool mass_columns) {
    std::string line;
    bool first = true;
    for (const Value& v : values_of(s, t0_ms, mass_columns)) {
        if (!first) line += ',';
        first = false;
        // A missing value writes nothing, which leaves an empty field between its commas.
        if (v.kind == VALUE_NUMBER) line += v.text;
        else if (v.kind == VALUE_TEXT) line += csv_text(v.text);
    }
    return line + "\n";
}

std::string sample_json_line(const LiveSample& s, uint32_t t0_ms) {
    cJSON* o = cJSON_CreateObject();
    for (const Value& v : values_of(s, t0_ms, s.mass_meter)) {
        // The number texts go in raw, so "12.34" appears as a JSON number, not a string.
        if (v.kind == VALUE_NUMBER) cJSON_AddRawToObject(o, v.name, v.text.c_str());
        else if (v.kind == VALUE_TEXT) cJSON_AddStringToObject(o, v.name, v.text.c_str());
        else cJSON_AddNullToObject(o, v.name);
    }
    char* text = cJSON_PrintUnformatted(o);
    // When printing gives nullptr, the result is an empty string, not a line.
    std::string line = text ? std::string(text) + "\n" : std::string();
    cJSON_free(text);
    cJSON_Delete(o);
    return line;
}

int SampleRecorder::start(const char* path, bool mass_columns, int* os_error) {
    // Any recording already open is closed first; stopping a closed stream does nothing more.
    stop();
    int r = open_output_stream(path, &stream_, os_error);
    if (r != FILE_OK) return r;
    path_ = path;
    mass_columns_ = mass_columns;
    // Cleared so the new recording times from its own first sample.
    started_ = false;
    const std::string header = sample_csv_header(mass_columns);
    r = append_output_stream(&stream_, header.data(), header.size(), os_error);
    // The header is written whole or not at all, so a failure here closes the stream.
    if (r != FILE_OK) stop();
    return r;
}

int SampleRecorder::record(const LiveSample& s, int* os_error) {
    // When not recording, this returns FILE_ERR_WRITE without setting *os_error.
    if (!recording()) return FILE_ERR_WRITE;
    if (!started_) {
        started_ = true;
        t0_ = s.at_ms;
    }
    const std::string line = sample_csv_line(s, t0_, mass_columns_);
    const int r = append_output_stream(&stream_, line.data(), line.size(), os_error);
    // After a failure, recording() is false, and later calls return FILE_ERR_WRITE.
    if (r != FILE_OK) stop();
    return r;
}

// No os_error is passed, so a failure reported at close is not returned to the caller.
void SampleRecorder::stop() { close_output_stream(&stream_); }
