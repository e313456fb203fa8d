// totals and diagnostics, and the report of a service visit that gathers
// them with the identity, settings, meters and password state.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "core/meter_rows.h"
#include "core/passwords.h"
#include "core/records.h"
#include "core/service_text.h"
#include "workflow/service.h"
#include "workflow/settings.h"

using namespace workflow;

namespace {

// The magnitude is computed as -(v+1)+1 so that INT64_MIN does not overflow when negated. For
// example, -5 gives "-0.05" and 12345 gives "123.45".
std::string hundredths(int64_t v) {
    char b[40];
    const uint64_t mag = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
    snprintf(b, sizeof b, "%s%llu.%02llu", v < 0 ? "-" : "", (unsigned long long)(mag / 100),
             (unsigned long long)(mag % 100));
    return b;
}

// Litres and hundredths are separate fields, and the hundredths are zero-padded to two digits:
// litres 12 with hundredths 7 gives "12.07".
std::string volume_text(const NozzleTotals& t) {
    char b[32];
    snprintf(b, sizeof b, "%lu.%02u", (unsigned long)t.volume_litres, unsigned(t.volume_hundredths));
    return b;
}

// Only prints; root stays owned by the caller, and the printed text is freed here.
void print_json(cJSON* root, FILE* out) {
    char* t = cJSON_Print(root);
    fprintf(out, "%s\n", t);
    cJSON_free(t);
}

// What a controller gives for the report and the two service commands.
struct Visit {
    // Filled by identify_target before the per-controller function runs.
    IdentifyInfo info;
    // The address that answered, copied from info after identification.
    uint8_t address = 0;
    // Filled by the per-command reader; each section carries its own result code.
    ControllerRecord rec;
    // With several controllers their JSON documents are gathered here and
    // printed as one array, so that --json output is always one document.
    cJSON* json_list = nullptr;
};

// One controller's JSON document on out (root is taken over).
void emit_json(const Visit& v, cJSON* root, FILE* out) {
    // In both branches root is given away: either the array owns it or it is deleted here, so the
    // caller must not use it afterwards.
    if (v.json_list) {
        cJSON_AddItemToArray(v.json_list, root);
        return;
    }
    print_json(root, out);
    cJSON_Delete(root);
}

// The worst exit code of the results that were asked for.
int code_of(int worst, int res) { return worse(worst, exit_code_of(res)); }

// Prints an error only on failure; RES_OK maps to CLI_OK.
int main_read_code(CliContext& c, Visit* v) {
    if (v->rec.main_result != RES_OK)
        c.error("address %u: the main settings could not be read (result %d)", v->address, v->rec.main_result);
    return exit_code_of(v->rec.main_result);
}

// Gives CLI_OK when the controller reports no nozzles, because the loop then never runs.
int totals_code(const Visit& v) {
    int worst = CLI_OK;
    for (int k = 0; k < v.rec.totals_count; ++k) worst = code_of(worst, v.rec.totals[k].result);
    return worst;
}

// Slot side 0 takes side A's address from the main settings, and any other side takes side B's.
// Volume and amount are added only for RES_OK readings, and mass only on a DEVICE_TYPE_MASS
// controller.
cJSON* totals_json(const Visit& v) {
    cJSON* list = cJSON_CreateArray();
    for (int k = 0; k < v.rec.totals_count; ++k) {
        const TotalsReading& t = v.rec.totals[k];
        cJSON* e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "address", t.slot.side == 0 ? v.rec.main.side_a_addr : v.rec.main.side_b_addr);
        cJSON_AddStringToObject(e, "side", t.slot.side == 0 ? "A" : "B");
        cJSON_AddNumberToObject(e, "nozzle", t.slot.nozzle);
        cJSON_AddNumberToObject(e, "result", t.result);
        if (t.result == RES_OK) {
            cJSON_AddStringToObject(e, "volume", volume_text(t.record).c_str());
            cJSON_AddStringToObject(e, "amount", hundredths(t.record.amount).c_str());
            if (v.info.ident.type == DEVICE_TYPE_MASS)
                cJSON_AddStringToObject(e, "mass", hundredths(t.record.mass).c_str());
        }
        cJSON_AddItemToArray(list, e);
    }
    return list;
}

// format_totals_line writes the address, nozzle, result and volume. Amount and mass are appended
// here under the same conditions as in totals_json.
void totals_text(const Visit& v, FILE* out) {
    for (int k = 0; k < v.rec.totals_count; ++k) {
        const TotalsReading& t = v.rec.totals[k];
        char line[160];
        format_totals_line(t.slot.side == 0 ? v.rec.main.side_a_addr : v.rec.main.side_b_addr, t.slot.nozzle,
                           t.result, t.record.volume_litres, t.record.volume_hundredths, line, sizeof line);
        fputs(line, out);
        if (t.result == RES_OK) {
            fprintf(out, ", amount %s", hundredths(t.record.amount).c_str());
            if (v.info.ident.type == DEVICE_TYPE_MASS) fprintf(out, ", mass %s", hundredths(t.record.mass).c_str());
        }
        fputc('\n', out);
    }
}

// The worst code is taken over both the single-register reads and the counter-array reads.
int diagnostics_code(const Visit& v) {
    int worst = CLI_OK;
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) worst = code_of(worst, v.rec.diag.byte_result[k]);
    for (int a = 0; a < DIAG_ARRAY_COUNT; ++a) worst = code_of(worst, v.rec.diag.array_result[a]);
    return worst;
}

// Register addresses are written as "0x%02X" strings, and a value appears only when its read
// returned RES_OK.
cJSON* diagnostics_json(const Visit& v) {
    cJSON* d = cJSON_CreateObject();
    cJSON* bytes = cJSON_AddArrayToObject(d, "registers");
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) {
        cJSON* e = cJSON_CreateObject();
        char a[8];
        snprintf(a, sizeof a, "0x%02X", DIAG_BYTE_ADDRS[k]);
        cJSON_AddStringToObject(e, "address", a);
        cJSON_AddNumberToObject(e, "result", v.rec.diag.byte_result[k]);
        if (v.rec.diag.byte_result[k] == RES_OK) cJSON_AddNumberToObject(e, "value", v.rec.diag.bytes[k]);
        cJSON_AddItemToArray(bytes, e);
    }
    // The names follow arrays 0, 1 and 2, so this list and DIAG_ARRAY_COUNT must stay in step.
    static const char* const NAMES[DIAG_ARRAY_COUNT] = {"A", "B", "AB"};
    cJSON* counters = cJSON_AddObjectToObject(d, "counters");
    for (int a = 0; a < DIAG_ARRAY_COUNT; ++a) {
        cJSON* arr = cJSON_AddArrayToObject(counters, NAMES[a]);
        for (int i = 0; i < DIAG_COUNTERS; ++i)
            cJSON_AddItemToArray(arr, cJSON_CreateNumber(diag_counter(v.rec.diag.arrays[a], i)));
    }
    return d;
}

// Prints one line per register, then one line per counter index that shows the three arrays side
// by side.
void diagnostics_text(const Visit& v, FILE* out) {
    char line[160];
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) {
        format_diag_byte(DIAG_BYTE_ADDRS[k], v.rec.diag.byte_result[k], v.rec.diag.bytes[k], line, sizeof line);
        fprintf(out, "%s\n", line);
    }
    for (int i = 0; i < DIAG_COUNTERS; ++i) {
        format_diag_counters(i, v.rec.diag.arrays[0], v.rec.diag.arrays[1], v.rec.diag.arrays[2], line, sizeof line);
        fprintf(out, "%s\n", line);
    }
}

using PerController = int (*)(CliContext&, const Options&, Visit*);

// Runs one command on every address: identification first, then the command.
int for_each_controller(const Options& o, FILE* out, FILE* err, const char* name, PerController f) {
    // The context is opened once for all addresses; with no --address given, only address 1 is
    // asked.
    CliContext s(out, err, name);
    int code = s.open(o);
    if (code != CLI_OK) return code;
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    // Reports written to files are a document each; on standard output
    // several controllers make one array.
    cJSON* list = o.json && addresses.size() > 1 && o.output.empty() ? cJSON_CreateArray() : nullptr;
    int worst = CLI_OK;
    for (uint8_t a : addresses) {
        Visit v;
        v.json_list = list;
        // A failed identification skips f for that address, but the loop goes on to the next one.
        // The exit code is the worst over all addresses.
        code = identify_target(s, a, true, &v.info);
        v.address = v.info.ident.address;
        if (code == CLI_OK) code = f(s, o, &v);
        worst = worse(worst, code);
    }
    if (list) {
        print_json(list, out);
        cJSON_Delete(list);
    }
    return s.finish(worst);
}

// Main settings come first, because read_totals needs them and every line names a side address
// taken from them. A failed main read returns before any totals are read.
int totals_one(CliContext& s, const Options& o, Visit* v) {
    v->rec.main_result = read_main(s.session, s.callbacks);
    v->rec.main = s.session.main_read;
    int code = main_read_code(s, v);
    if (code != CLI_OK) return code;
    v->rec.totals_count = read_totals(s.session.pump(), v->rec.main, v->rec.totals);
    code = totals_code(*v);
    if (o.json) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "address", v->address);
        cJSON_AddItemToObject(root, "totals", totals_json(*v));
        emit_json(*v, root, s.out);
    } else {
        totals_text(*v, s.out);
    }
    // The error message does not change the exit code: with no nozzles, totals_code gives CLI_OK.
    if (v->rec.totals_count == 0) s.error("address %u: the controller reports no nozzles", v->address);
    return code;
}

// The address is added after diagnostics_json has built the object, so in JSON it follows the
// counters.
int diagnostics_one(CliContext& s, const Options& o, Visit* v) {
    read_diagnostics_dump(s.session.pump(), &v->rec.diag);
    if (o.json) {
        cJSON* root = diagnostics_json(*v);
        cJSON_AddNumberToObject(root, "address", v->address);
        emit_json(*v, root, s.out);
    } else {
        fprintf(s.out, "address %u:\n", v->address);
        diagnostics_text(*v, s.out);
    }
    return diagnostics_code(*v);
}

// --- report -------------------------------------------------------------------------

void add_keys(cJSON* obj, const SettingsKey* keys, int n, const void* rec) {
    // key_get reads each key's field out of rec, and the key's name becomes the JSON member name.
    for (int i = 0; i < n; ++i) cJSON_AddNumberToObject(obj, keys[i].name, key_get(rec, keys[i]));
}

// Fields of the blocks that no image carries, by name too.
void add_main_rest(cJSON* obj, const MainSettings& m) {
    cJSON_AddNumberToObject(obj, "baud_main", m.baud_main);
    cJSON_AddNumberToObject(obj, "marker", m.marker);
    cJSON_AddNumberToObject(obj, "side_a_addr", m.side_a_addr);
    cJSON_AddNumberToObject(obj, "side_b_addr", m.side_b_addr);
    cJSON_AddNumberToObject(obj, "baud_periph", m.baud_periph);
}
void add_extra_rest(cJSON* obj, const ExtraSettings& e) {
    cJSON_AddNumberToObject(obj, "heater_on", e.heater_on);
    cJSON_AddNumberToObject(obj, "heater_off", e.heater_off);
}

// The time is local with a numeric UTC offset. The main and extra sections appear only when read
// with RES_OK, and the extra block is written under "mass_setts".
cJSON* report_json(const Visit& v) {
    cJSON* r = cJSON_CreateObject();
    char when[40];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", localtime(&now));
    cJSON_AddStringToObject(r, "time", when);
    cJSON_AddNumberToObject(r, "address", v.address);
    cJSON_AddNumberToObject(r, "device_type", v.info.ident.type);
    cJSON_AddStringToObject(r, "identifier", escape_controls(v.info.text_utf8).c_str());
    if (v.rec.main_result == RES_OK) {
        cJSON* m = cJSON_AddObjectToObject(r, "main_setts");
        add_main_rest(m, v.rec.main);
        add_keys(m, MAIN_KEYS, MAIN_KEY_COUNT, &v.rec.main);
    }
    if (v.rec.extra_result == RES_OK) {
        cJSON* e = cJSON_AddObjectToObject(r, "mass_setts");
        add_keys(e, MASS_KEYS, MASS_KEY_COUNT, &v.rec.extra);
        add_extra_rest(e, v.rec.extra);
    }
    cJSON* meters = cJSON_AddArrayToObject(r, "meters");
    for (int i = 0; i < v.rec.meter_count; ++i) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "meter", i);
        // Meters alternate sides: even indexes are side A and odd are side B, two to a nozzle. For
        // example, meter 3 is side B of nozzle 2.
        cJSON_AddStringToObject(e, "side", i % 2 ? "B" : "A");
        cJSON_AddNumberToObject(e, "nozzle", i / 2 + 1);
        cJSON_AddNumberToObject(e, "result", v.rec.meter_result[i]);
        if (v.rec.meter_result[i] == RES_OK) {
            cJSON_AddNumberToObject(e, "type", meter_type_shown(v.rec.meters[i]));
            cJSON_AddNumberToObject(e, "phase", v.rec.meters[i].phase);
            char coef[32];
            // "%f" gives six decimals, and it is stored as a string rather than a JSON number.
            snprintf(coef, sizeof coef, "%f", meter_coefficient(v.rec.meters[i]));
            cJSON_AddStringToObject(e, "coefficient", coef);
            cJSON_AddNumberToObject(e, "calibration_count", v.rec.meters[i].cal_count);
        }
        cJSON_AddItemToArray(meters, e);
    }
    cJSON_AddItemToObject(r, "totals", totals_json(v));
    cJSON_AddItemToObject(r, "diagnostics", diagnostics_json(v));
    if (v.rec.password_result == RES_OK) {
        cJSON* p = cJSON_AddObjectToObject(r, "passwords");
        // State byte 0 tells which passwords are set, and byte 1 tells which entries are locked.
        cJSON_AddBoolToObject(p, "admin_set", admin_password_set(v.rec.password_state[0]));
        cJSON_AddBoolToObject(p, "admin_locked", admin_entry_locked(v.rec.password_state[1]));
        cJSON_AddBoolToObject(p, "calibration_set", calibration_password_set(v.rec.password_state[0]));
        cJSON_AddBoolToObject(p, "calibration_locked", calibration_entry_locked(v.rec.password_state[1]));
    }
    if (v.rec.counts_result == RES_OK) {
        cJSON_AddNumberToObject(r, "factory_clear_count", v.rec.counts.factory_clear_count);
        cJSON_AddNumberToObject(r, "reprogram_count", v.rec.counts.reprogram_count);
    }
    return r;
}

// Gives an empty text for RES_OK.
const char* read_error(int res) { return res == RES_OK ? "" : "read error"; }

// Holds the same content as report_json, in text form, with an unreadable section marked "read
// error" instead of being left out.
void report_text(const Visit& v, FILE* out) {
    char when[40];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", localtime(&now));
    fprintf(out, "Service report, %s\n", when);
    fprintf(out, "Controller at address %u, device type %s\n", v.address,
            device_type_name(v.info.ident.type).c_str());
    fprintf(out, "Identifier: %s\n", escape_controls(v.info.text_utf8).c_str());
    fprintf(out, "\nPasswords: ");
    if (v.rec.password_result != RES_OK) {
        fprintf(out, "%s\n", read_error(v.rec.password_result));
    } else {
        const uint8_t f = v.rec.password_state[0], l = v.rec.password_state[1];
        fprintf(out, "admin %s%s, calibration %s%s\n", admin_password_set(f) ? "set" : "not set",
                admin_entry_locked(l) ? " (entry locked)" : "", calibration_password_set(f) ? "set" : "not set",
                calibration_entry_locked(l) ? " (entry locked)" : "");
    }
    if (v.rec.counts_result == RES_OK)
        fprintf(out, "Factory clears %u, reprogrammings %u\n", v.rec.counts.factory_clear_count,
                v.rec.counts.reprogram_count);
    fprintf(out, "\nMain settings%s\n", v.rec.main_result == RES_OK ? ":" : ": read error");
    if (v.rec.main_result == RES_OK) {
        fprintf(out, "  %-22s %u\n  %-22s %u\n  %-22s %u\n  %-22s %u\n  %-22s %u\n", "baud_main",
                v.rec.main.baud_main, "marker", v.rec.main.marker, "side_a_addr", v.rec.main.side_a_addr, "side_b_addr",
                v.rec.main.side_b_addr, "baud_periph", v.rec.main.baud_periph);
        for (int i = 0; i < MAIN_KEY_COUNT; ++i)
            fprintf(out, "  %-22s %u\n", MAIN_KEYS[i].name, key_get(&v.rec.main, MAIN_KEYS[i]));
    }
    fprintf(out, "\nExtra settings%s\n", v.rec.extra_result == RES_OK ? ":" : ": read error");
    if (v.rec.extra_result == RES_OK) {
        for (int i = 0; i < MASS_KEY_COUNT; ++i)
            fprintf(out, "  %-22s %u\n", MASS_KEYS[i].name, key_get(&v.rec.extra, MASS_KEYS[i]));
        fprintf(out, "  %-22s %d\n  %-22s %d\n", "heater_on", v.rec.extra.heater_on, "heater_off", v.rec.extra.heater_off);
    }
    fprintf(out, "\nMeters:\n");
    for (int i = 0; i < v.rec.meter_count; ++i) {
        fprintf(out, "  meter %d (nozzle %d%c): ", i, i / 2 + 1, i % 2 ? 'B' : 'A');
        if (v.rec.meter_result[i] != RES_OK) {
            fprintf(out, "read error\n");
            continue;
        }
        const MeterRecord& m = v.rec.meters[i];
        fprintf(out, "type %u, phase %s, coefficient %f, calibrations %u\n", meter_type_shown(m),
                m.phase < PHASE_COUNT ? PHASE_ITEMS[m.phase] : "?", meter_coefficient(m), m.cal_count);
    }
    fprintf(out, "\nTotals:\n");
    totals_text(v, out);
    fprintf(out, "\nDiagnostics:\n");
    diagnostics_text(v, out);
}

// read_controller_record fills every section. The exit code is the worst of all their results, and
// it is returned even when the report itself is written.
int report_one(CliContext& s, const Options& o, Visit* v) {
    read_controller_record(s.session, &v->rec);
    int worst = main_read_code(s, v);
    worst = code_of(code_of(code_of(worst, v->rec.extra_result), v->rec.password_result), v->rec.counts_result);
    for (int i = 0; i < v->rec.meter_count; ++i) worst = code_of(worst, v->rec.meter_result[i]);
    worst = worse(worst, totals_code(*v));
    worst = worse(worst, diagnostics_code(*v));

    if (o.output.empty()) {
        if (o.json) emit_json(*v, report_json(*v), s.out);
        else report_text(*v, s.out);
        return worst;
    }
    // A report file is made whole in memory and replaces the old one in one
    // step: a full disk leaves the old report, never half of a new one.
    const std::string name = output_name(o.output, v->address);
    char* text = nullptr;
    size_t len = 0;
    // text and len are set by the stream and are valid only after fclose below.
    FILE* mem = open_memstream(&text, &len);
    if (!mem) {
        s.error("cannot write %s: %s", name.c_str(), strerror(errno));
        return worse(worst, CLI_FAILURE);
    }
    if (o.json) {
        cJSON* root = report_json(*v);
        print_json(root, mem);
        cJSON_Delete(root);
    } else {
        report_text(*v, mem);
    }
    // A failed fclose is treated as a write error, and the file is never touched.
    const bool made = fclose(mem) == 0;
    int os_error = 0;
    const int r = made ? replace_file(name.c_str(), text, len, &os_error) : FILE_ERR_WRITE;
    // Freed on both paths, because replace_file has already finished with the buffer.
    free(text);
    if (r != FILE_OK) {
        s.error("cannot write %s: %s", name.c_str(), file_result_text(r, os_error).c_str());
        return worse(worst, CLI_FAILURE);
    }
    // The confirmation goes to out, since the report itself went to the file.
    fprintf(s.out, tr_format("address %u: report written to %s\n"), v->address, name.c_str());
    return worst;
}

}  // namespace

int cmd_totals(const Options& o, FILE* out, FILE* err) {
    return for_each_controller(o, out, err, "totals", totals_one);
}

int cmd_diagnostics(const Options& o, FILE* out, FILE* err) {
    return for_each_controller(o, out, err, "diagnostics", diagnostics_one);
}

int cmd_report(const Options& o, FILE* out, FILE* err) {
    // Several addresses writing to one fixed name would each replace the last. This is refused
    // before any port is opened.
    if (o.addresses.size() > 1 && !o.output.empty() && o.output.find("%a") == std::string::npos) {
        fprintf(err, "%s", tr("vantorix_cli report: several addresses need %a in the --output name\n"));
        return CLI_BAD_INPUT;
    }
    return for_each_controller(o, out, err, "report", report_one);
}
