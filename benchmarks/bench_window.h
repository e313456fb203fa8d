// The main window started against the simulator as a user starts it: in a
// working directory of its own whose configuration file names the
// simulator's pty, the pump-address prompt answered "1".
#pragma once
#include <fstream>
#include <memory>
#include <string>

#include <FL/Fl.H>

#include "benchmarks/bench_util.h"
#include "core/config.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"
#include "workflow/session.h"

namespace bench {

struct WindowRun {
    std::unique_ptr<zsim::Simulator> sim;
    Session session;
    xMainForm* form = nullptr;
    WorkDir work;

    WindowRun() = default;
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;
    ~WindowRun() {
        delete form;
        if (session.port()) PortClose(session.port());
        dlg_set_scripted(false);
        if (sim) sim->stop();
    }

    // The simulator of scenario s on a fresh pty; false when it did not start.
    bool start_sim(const zsim::Scenario& s) {
        sim = std::make_unique<zsim::Simulator>(s);
        return sim->start_pty(&pty_) == 0;
    }

    // The main window shown, its line at baud; false without a working
    // directory.
    bool open_window(int baud) {
        if (!work.ok) return false;
        std::ofstream(CONFIG_FILE_NAME) << pty_ << " " << baud << " 8 N 1 38400";
        dlg_set_scripted(true);
        DialogAnswer a;
        a.text = "1";
        dlg_push_answer(a);
        form = build_main_window(session);
        form->show();
        return true;
    }

private:
    std::string pty_;
};

}  // namespace bench
