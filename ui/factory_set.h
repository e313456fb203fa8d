// The factory-settings window: a pump type with its preset text, the side
// and nozzle layout of a new controller, and the apply button. The apply
// (controller clear, meter phases and types, a complete main settings block,
// for the CNG dispenser also the extra settings block, restart and a new
// identification) is the workflow workflow/factory.h; the main window's
// apply_factory_settings (below, with open_factory_dialog) reads this
// window into its choice. The records it writes are core/factory_presets.
//
// One window for the whole run, built hidden right after the main window
// (build_factory_window) and shown by the main window's "Factory settings"
// button. It keeps what the user typed between uses and holds no settings
// of its own.
#pragma once
#include <FL/Fl_Double_Window.H>

class Fl_Box;
class Fl_Button;
class Fl_Choice;
class Fl_Group;
class Fl_Int_Input;
class Fl_Multiline_Input;
class Fl_Progress;
class Fl_StringTable;
class Fl_Widget;
class xMainForm;

class xFactorySet : public Fl_Double_Window {
public:
    // Builds every widget.
    xFactorySet(int w, int h, const char* title = nullptr);
    ~xFactorySet() override;

    // Members in declaration order; texts are catalog keys.
    Fl_Group* left_group = nullptr;
    Fl_Group* right_group = nullptr;
    Fl_Choice* pump_type_list = nullptr;      // "Zivu", "Shelf", "General pumps", "C4000"
    Fl_Box* pump_type_caption = nullptr;      // "Pump type"
    Fl_Group* side_count_group = nullptr;     // "Side count"
    Fl_Choice* side_count_list = nullptr;     // "One side", "Two sides"
    Fl_Group* nozzle_count_group = nullptr;   // "Nozzle count"
    Fl_Choice* nozzle_count_list = nullptr;   // "1" .. "5"
    Fl_Group* side_a_group = nullptr;         // "Side A"
    Fl_Group* side_b_group = nullptr;         // "Side B"
    Fl_Int_Input* side_a_address_field = nullptr;  // "Side address"
    Fl_Int_Input* side_b_address_field = nullptr;  // "Side address"
    Fl_StringTable* side_a_table = nullptr;   // "Zivu addresses"
    Fl_StringTable* side_b_table = nullptr;   // "Zivu addresses"
    Fl_Progress* progress_bar = nullptr;
    Fl_Button* apply_button = nullptr;        // "Factory settings"
    Fl_Multiline_Input* parameters_text = nullptr;
    Fl_Box* parameters_caption = nullptr;     // "Device parameters"

    // The main window, whose apply_factory_settings the button runs.
    xMainForm* main_window = nullptr;

    // The preset text of the chosen pump type into the parameters text.
    void show_preset_text();
    // The side count list (de)activates the side B group; the nozzle count
    // list gives both tables one column per nozzle, numbered side A first.
    void on_layout_choice(Fl_Widget* list);
private:
    static void pump_type_cb(Fl_Widget* w, void* data);
    static void layout_cb(Fl_Widget* w, void* data);
    static void apply_cb(Fl_Widget* w, void* data);
};

// Builds the window for main (width 707, height 377, title "Factory
// settings", placed at 381, 308, resizable), hidden, and gives it the
// reference to main, which keeps it as its factory_window. A window built
// before is deleted first.
xFactorySet* build_factory_window(xMainForm* main);
