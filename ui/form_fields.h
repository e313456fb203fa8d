// A table that ties text fields of a form to the fields of a record byte
// image (core/records.h): the same row shows a field and parses it back, so
// the two directions cannot drift apart. A row names the widget, the field's
// offset and width in the record, and how its text is written.
//
// Used by the "Main settings" and "Extra settings" tabs (ui/settings_tabs.cpp);
// a tab that shows more kinds of fields adds its format here.
#pragma once
#include <cstdint>

class Fl_Input_;

enum FieldFormat : uint8_t {
    FIELD_DECIMAL,  // unsigned decimal of field x factor; parsed / factor, low bits kept
    FIELD_TENTHS,   // "%d.%d" of field / 10, field % 10; parsed x 10
    FIELD_DENSITY,  // "%.4f" of ten-thousandths (16 bits)
    FIELD_HEATER,   // "%.1f" of signed tenths (16 bits)
    FIELD_HEX,      // "0x%X" (16 bits)
    FIELD_QUAD,     // "%u.%u.%u.%u" of four bytes; a missing part keeps its byte
};

struct FormField {
    Fl_Input_* widget;  // may be null (a partial window): the row is skipped
    uint16_t offset;    // of the field in the record
    uint8_t width;      // bytes: 1, 2 or 4
    FieldFormat format;
    uint8_t factor;     // FIELD_DECIMAL: the unit of the stored value (1, 10, 100)
};

// Writes each row's field of record into its widget.
void show_fields(const FormField* rows, int count, const void* record);
// Parses each row's widget text into its field of record; fields without a
// row keep their bytes.
void parse_fields(const FormField* rows, int count, void* record);
