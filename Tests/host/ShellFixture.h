// The add-on shell inside the simulated host: a fresh host and HOME per test, the add-on's
// resources attached, the process-wide settings back at their defaults, and a recording opener
// (xdg-open) first on PATH.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Settings/Settings.h"
#include "TestSeams.h"
#include "TestSupport.h"
#include "TriggerFilePoller/TriggerFilePoller.h"

namespace shelltest {

namespace fs = std::filesystem;

inline void ResetSettings() {
    Vantagefield::Settings& s = Vantagefield::Settings::Get();
    const Vantagefield::Settings defaults;
    s.webAppUrl = defaults.webAppUrl;
    s.apiBaseUrl = defaults.apiBaseUrl;
    s.lastLoginEmail = defaults.lastLoginEmail;
    s.extract = defaults.extract;
    s.modelExport = defaults.modelExport;
    s.ClearAuthToken();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The message part of a log line ("<time> [LEVEL] message").
inline std::string Message(const std::string& line) {
    const size_t p = line.find("] ");
    return p == std::string::npos ? line : line.substr(p + 2);
}

class ShellTest : public vftest::HostTest {
protected:
    void SetUp() override {
        vftest::HostTest::SetUp();
        Vantagefield::Logger::Get().Shutdown();  // the next Init resolves this test's HOME
        ResetSettings();
        opener.emplace(root);
        AttachAddOnResources();
    }

    void TearDown() override {
        Vantagefield::TriggerFilePoller::Stop();
        host().RunUntilIdle();
        Vantagefield::MainThreadDispatcher::DrainNow();
        Vantagefield::Logger::Get().Shutdown();
        seams.Reset();
        ResetSettings();
        opener.reset();
        vftest::HostTest::TearDown();
    }

    // The host's start-up sequence, in-process, with the phases the host keeps.
    void StartAddOn() {
        API_EnvirParams envir;
        ASSERT_EQ(CheckEnvironment(&envir), APIAddon_Preload);
        host().SetAddOnPhase(vfsim::AddOnPhase::RegisterInterface);
        ASSERT_EQ(RegisterInterface(), NoError);
        host().SetAddOnPhase(vfsim::AddOnPhase::Initialize);
        ASSERT_EQ(Initialize(), NoError);
        host().SetAddOnPhase(vfsim::AddOnPhase::Running);
    }
    // The add-on's FreeData as the host calls it: afterwards the add-on is unhooked.
    GSErrCode FreeData() {
        const GSErrCode e = ::FreeData();
        host().SetAddOnPhase(vfsim::AddOnPhase::Freed);
        return e;
    }
    // A fresh host for the next row of a table (this test's HOME stays).
    void FreshHost() {
        Vantagefield::TriggerFilePoller::Stop();
        Vantagefield::Logger::Get().Shutdown();
        Vantagefield::MainThreadDispatcher::DrainNow();
        ResetSettings();
        vfsim::HostConfig cfg;
        cfg.tempFolder = root / "hosttmp";
        host().Reset(cfg);
        AttachAddOnResources();
    }

    // What the recording opener was called with, one argument list per call.
    std::vector<std::vector<std::string>> OpenCalls() const { return opener->Calls(); }
    void FailOpener() { opener->ExitWith(1); }

    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        for (const auto& l : SplitLines(vftest::ReadFile(LogFolder() / "vantagefield.log")))
            out.push_back(Message(l));
        return out;
    }
    std::vector<std::string> LogLines() const {
        return SplitLines(vftest::ReadFile(LogFolder() / "vantagefield.log"));
    }
    size_t CountLog(const std::string& message) const {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m == message;
        return n;
    }
    bool ReportContains(const std::string& text) const {
        for (const auto& t : ReportTexts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    GSFlags ItemFlags(GSResID menu, int item) const {
        auto m = vfsim::Host::Get().Menu(menu);
        if (!m || item < 1 || static_cast<size_t>(item) > m->items.size()) return 0xFFFFFFFFu;
        return m->items[static_cast<size_t>(item - 1)].flags;
    }
    bool Checked(GSResID menu, int item) const {
        return (ItemFlags(menu, item) & API_MenuItemChecked) != 0;
    }
    fs::path SettingsFile() const { return SettingsFolder() / "settings.cfg"; }

    std::optional<vftest::RecordingOpener> opener;
    // What the test puts in place of the add-on's parts; the product's again at TearDown.
    vftest::TestSeams seams;
};

}  // namespace shelltest
