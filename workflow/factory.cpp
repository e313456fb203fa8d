#include "workflow/factory.h"

#include <cstdio>
#include <string>

#include "core/catalog.h"
#include "workflow/backup.h"
#include "workflow/blocks.h"
#include "workflow/identify.h"
#include "workflow/meters.h"
#include "workflow/passwords.h"
#include "workflow/safety.h"
#include "workflow/settings.h"

namespace workflow {

namespace {

// A meter block that was answered: true when the records show it kept.
bool meters_kept(Session& s, const Callbacks& cb, int meters, const uint8_t* phases, const uint16_t* types) {
    std::string missing;
    const int v = verify_meter_blocks(s, meters, phases, types, &missing);
    if (v == RES_OK) return true;
    if (v == RES_NOT_KEPT)
        cb.alert((std::string(tr("The controller did not keep these settings:")) + "\n" + missing).c_str());
    else
        cb.alert(tr("The settings were written, but could not be read back"));
    return false;
}

}  // namespace

void apply_factory_settings(Session& s, const Callbacks& cb, const FactoryChoice& c) {
    const MainSettings record = factory_main_settings(c);
    uint8_t phases[2 * NOZZLES_MAX];
    uint8_t types[4 * NOZZLES_MAX];
    const int meters = factory_meter_blocks(c.pump_type, c.nozzle_entry + 1, phases, types);

    // The apply clears the controller before anything else: asked first,
    // and what the controller holds is kept.
    char question[256];
    snprintf(question, sizeof question, tr_format("Put the controller into the factory state of %s?"),
             tr(pump_type_name(c.pump_type)));
    if (!ask_about_pump(s, cb, question)) return;
    if (!backup_before_write(s, cb)) return;
    if (!ensure_admin_access(s, cb, false)) return;

    const int r = write_block(s.pump(), BLOCK_CONTROLLER_CLEAR, &CONTROLLER_CLEAR_BYTE, 1);
    if (r != RES_OK) {
        cb.alertf(tr_format("Controller clear result=%d"), r);
        return;
    }
    if (write_block(s.pump(), BLOCK_PHASES, phases, meters) != RES_OK) {
        cb.alert(tr("Write meter phase error\n(all fillings must be finished)"));
        return;
    }
    if (!meters_kept(s, cb, meters, phases, nullptr)) return;
    if (write_block(s.pump(), BLOCK_TYPES, types, 2 * meters) != RES_OK) {
        cb.alert(tr("Write meter types error"));
        return;
    }
    uint16_t type_values[METER_RECORD_COUNT];
    for (int i = 0; i < meters; ++i) type_values[i] = factory_meter_type(c.pump_type);
    if (!meters_kept(s, cb, meters, nullptr, type_values)) return;
    for (int i = 0; i < meters; ++i) s.meter_records[i].meter_type = type_values[i];

    MainSettings back;
    const WriteReport w = write_record(s.pump(), BLOCK_MAIN, MAIN_FIELDS, MAIN_FIELD_COUNT, &record, &back);
    if (!w.written) {
        cb.alert(tr("Main settings write error"));
        return;
    }
    if (w.result != RES_OK) {
        alert_not_kept(cb, w);
        return;
    }
    const uint8_t old_side_a = s.main_read.side_a_addr;
    s.main_read = record;
    // The extra block goes before the restart: the controller then still
    // answers at the address and with the login of this apply, and takes the
    // whole factory state with the one restart.
    if (factory_has_extra(c.pump_type)) {
        const ExtraSettings extra = factory_extra_settings();
        ExtraSettings extra_back;
        const WriteReport x = write_record(s.pump(), BLOCK_EXTRA, EXTRA_FIELDS, EXTRA_FIELD_COUNT, &extra, &extra_back);
        if (!x.written) {
            cb.alert(tr("Extra settings write error"));
            return;
        }
        if (x.result != RES_OK) {
            alert_not_kept(cb, x);
            return;
        }
        s.extra_settings = extra;
        cb.changed(CHANGE_EXTRA_SETTINGS);
    }
    restart_controller(s, cb);
    cb.alert(tr("All ok"));
    // After the restart the controller answers at its new side A address.
    if (record.side_a_addr != old_side_a) set_pump_address(s, cb, record.side_a_addr);
    get_identifier(s, cb);
}

}  // namespace workflow
