// The port field of the "Main" tab: an input with a list. Any port name can
// be typed -- a serial device, TCPC_<a.b.c.d>:<port>, TCPS_<port>, a path --
// and the list offers the ports there are now: it is built anew from its
// source every time it is opened, so an adapter plugged in after the start
// is offered without a restart. The list opens with the mouse only, so that
// nothing opens it without a scan.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <FL/Fl_Input_Choice.H>

class PortField : public Fl_Input_Choice {
public:
    PortField(int x, int y, int w, int h);
    // Where the list's entries come from; asked every time it opens.
    void choices(std::function<std::vector<std::string>()> source) { source_ = std::move(source); }
    // Builds the list anew from the source; entries are shown as they are.
    void rescan();
    // The index of the entry whose text is name, -1 when none is.
    int find(const char* name) const;
    int handle(int event) override;

private:
    std::function<std::vector<std::string>()> source_;
};
