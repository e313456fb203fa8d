// The factory settings window: a pump type with its preset text, the side
// and nozzle layout of a new controller, and the apply button whose
// operation is xMainForm::apply_factory_settings (settings/factory_settings.cpp).
#pragma once
#include <FL/Fl_Double_Window.H>

class Fl_Widget;

class xFactorySet : public Fl_Double_Window {
public:
    xFactorySet(int w, int h, const char* title = nullptr);

    // Puts the preset text of the chosen pump type into the parameters text.
    void show_preset_text();
    // Keeps the side B group and the address tables in step with the side
    // count and nozzle count lists.
    void on_layout_choice(Fl_Widget* list);
};
