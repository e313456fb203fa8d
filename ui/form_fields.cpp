/*
 * Ties form widgets to record fields through a row table, in both directions. show_fields reads
 * each row's field with key_get and writes it as text in the row's format. parse_fields reads each
 * widget's text and stores it with key_set, except FIELD_QUAD, which goes straight to the record's
 * four bytes. Rows without a widget are skipped both ways.
 */
#include "ui/form_fields.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl_Input_.H>

#include "core/records.h"

namespace {

// The key carries only the row's offset and width; its third member is null.
SettingsKey key_of(const FormField& row) { return SettingsKey{row.offset, row.width, nullptr}; }

// A widget without a value reads as empty text, so no parser gets a null pointer.
const char* text_of(const Fl_Input_* w) { return w->value() ? w->value() : ""; }

}  // namespace

void show_fields(const FormField* rows, int count, const void* record) {
    const uint8_t* rec = static_cast<const uint8_t*>(record);
    for (int i = 0; i < count; ++i) {
        const FormField& row = rows[i];
        if (!row.widget) continue;
        const uint32_t v = key_get(rec, key_of(row));
        char buf[64];
        switch (row.format) {
            case FIELD_DECIMAL:
                // The product is taken in 64 bits, so a 32-bit field times the factor cannot wrap.
                // For example, stored 1234 with factor 10 shows "12340".
                snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v) * row.factor);
                break;
            case FIELD_TENTHS: tenths_to_text(v, buf, sizeof buf); break;
            case FIELD_DENSITY: density_to_text(uint16_t(v), buf, sizeof buf); break;
            // The 16 bits are read as signed, so 0xFFF6 is passed as -10 tenths.
            case FIELD_HEATER: heater_to_text(int16_t(uint16_t(v)), buf, sizeof buf); break;
            case FIELD_HEX: hex_to_text(uint16_t(v), buf, sizeof buf); break;
            // FIELD_QUAD reads the four bytes at the offset directly rather than through the key.
            case FIELD_QUAD: quad_to_text(rec + row.offset, buf, sizeof buf); break;
        }
        row.widget->value(buf);
    }
}

void parse_fields(const FormField* rows, int count, void* record) {
    uint8_t* rec = static_cast<uint8_t*>(record);
    for (int i = 0; i < count; ++i) {
        const FormField& row = rows[i];
        if (!row.widget) continue;
        const char* text = text_of(row.widget);
        // The field's size in bits bounds the decimal and tenths parsers; width 2 gives 16.
        const int bits = 8 * row.width;
        switch (row.format) {
            case FIELD_DECIMAL: key_set(rec, key_of(row), field_from_text(text, row.factor, bits)); break;
            case FIELD_TENTHS: key_set(rec, key_of(row), tenths_from_text(text, bits)); break;
            case FIELD_DENSITY: key_set(rec, key_of(row), density_from_text(text)); break;
            case FIELD_HEATER: key_set(rec, key_of(row), uint16_t(heater_from_text(text))); break;
            case FIELD_HEX: key_set(rec, key_of(row), hex_from_text(text)); break;
            case FIELD_QUAD: quad_from_text(text, rec + row.offset); break;
        }
    }
}
