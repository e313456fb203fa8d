// Fixture of the workflow tests: the simulator on a fresh pty or a loopback
// TCP port (the test's parameter), the tool's real port layer opened to it,
// a fresh session addressed to pump 1, and a scripted user who answers the
// workflows' questions from queues and keeps everything they told it.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "tests/protocol/sim_link.h"
#include "tests/support/files.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

// The user at the other end of the callbacks.
struct ScriptedUser {
    std::vector<std::string> log;        // every log line, as given
    std::vector<std::string> alerts;
    std::vector<std::string> questions;
    std::vector<std::string> prompts;    // password prompts
    std::vector<std::string> filters;    // file choosers, by their filter
    std::vector<SessionChange> changes;
    std::vector<uint32_t> offsets_sent;  // progress: flash offset of each block sent
    int acknowledged = 0;                // progress: blocks acknowledged
    int passes = 0;
    int log_clears = 0;
    std::deque<bool> answers;            // to questions; none left: "No" (the default)
    bool yes_to_all = false;             // none left: "Yes" (for suites about what follows the question)
    std::deque<std::string> passwords;   // none left: cancelled
    std::deque<std::string> files;       // none left: cancelled

    Callbacks callbacks() {
        Callbacks cb;
        cb.on_log = [this](const char* l) { log.push_back(l); };
        cb.on_clear_log = [this] { ++log_clears; };
        cb.on_alert = [this](const char* t) { alerts.push_back(t); };
        cb.on_ask = [this](const char* q) {
            questions.push_back(q);
            if (answers.empty()) return yes_to_all;
            const bool yes = answers.front();
            answers.pop_front();
            return yes;
        };
        cb.on_password = [this](const char* p, std::string* typed) {
            prompts.push_back(p);
            if (passwords.empty()) return false;
            *typed = passwords.front();
            passwords.pop_front();
            return true;
        };
        cb.on_choose_file = [this](const char*, const char* filter, bool, std::string* path) {
            filters.push_back(filter ? filter : "");
            if (files.empty()) return false;
            *path = files.front();
            files.pop_front();
            return true;
        };
        cb.on_pass = [this] { ++passes; };
        cb.on_progress = [this](uint32_t, uint32_t, uint32_t offset, bool ack) {
            if (ack)
                ++acknowledged;
            else
                offsets_sent.push_back(offset);
        };
        cb.on_change = [this](SessionChange c) { changes.push_back(c); };
        return cb;
    }
    // Forgets what was said (the queues stay).
    void clear() {
        log.clear();
        alerts.clear();
        questions.clear();
        prompts.clear();
        filters.clear();
        changes.clear();
        offsets_sent.clear();
        passes = log_clears = acknowledged = 0;
    }
    bool logged(const std::string& text) const {
        for (const std::string& l : log)
            if (l == text) return true;
        return false;
    }
};

class WorkflowTest : public ::testing::TestWithParam<Transport> {
protected:
    void TearDown() override { link.reset(); }

    // The simulator with the scenario and the session's port to it.
    void start(const zsim::Scenario& sc = zsim::Scenario()) {
        s = Session();  // a case of a table starts afresh
        backups = testsupport::keep_backups_in(data_home.path);
        link = std::make_unique<SimLink>(sc);
        ASSERT_TRUE(link->open(GetParam()));
        s.zove_device.port = link->port;
        s.connection_settings.pump_address = 1;
    }
    zsim::Simulator& sim() { return link->sim; }
    // Forgets what happened so far: what the user was told, the trace, the counters.
    void begin() {
        user.clear();
        sim().clear_trace();
        sim().reset_counters();
    }
    std::vector<uint8_t> memory(int area, uint32_t address, int n, int ctrl = 0) {
        return sim().read_memory(ctrl, area, address, n);
    }

    testsupport::TempDir data_home;
    std::string backups;  // where the backups before writes go
    Session s;
    ScriptedUser user;
    Callbacks cb = user.callbacks();
    std::unique_ptr<SimLink> link;
};

// Every workflow suite runs over both transports.
#define WORKFLOW_SUITE(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Transports, Suite, ::testing::Values(Transport::Pty, Transport::Tcp), \
                             transport_name)
