// The web app panel inside the simulated host with Debian's Chromium and the page served by
// vfservice on loopback. Three figures, each a median beside its peer measured in the same run:
//   - open: the panel's menu item to the page's document ready, with a Chromium started cold
//     (new process, fresh profile), beside Chromium alone started and loading the same page;
//   - event: the add-on's progress event (ExecuteJS of window.postMessage) to the page's message
//     handler, by the wall clock on both sides, beside the same script run by the engine directly;
//   - call: window.vantagefield.log(text) to its resolved promise (the add-on's log line written
//     on the way), timed in the page, beside the bridge's round trip for an object that is not
//     registered (the same pipe and main thread, no add-on work).
//
//   bench_panel [opens] [trips]      (defaults 5 and 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "Browser/Panels.h"
#include "Core/SimHost.h"
#include "Logger/Logger.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppPalette.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using Vantagefield::WebAppPalette;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double NowWallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json Eval(const std::string& js) {
    std::string out, err;
    if (!vfsim::panels::Engine()->Evaluate(js, &out, &err, std::chrono::seconds(60))) {
        std::fprintf(stderr, "page: %s\n", err.c_str());
        std::exit(1);
    }
    return json::parse(out);
}

// The engine alone: started cold and loading `url` to its end.
struct BareClient : vfsim::BrowserEngine::Client {
    bool done = false;
    void LoadingStateChanged(bool isLoading) override { done = done || !isLoading; }
    void DocumentCommitted(std::uint64_t, const std::string&) override {}
    void PageCalled(std::uint64_t, const std::string&, const std::string&,
                    const vfsim::BridgeValue&, Reply reply) override {
        reply(false, {}, "no object");
    }
};

double BareOpenMs(const std::string& url) {
    const auto t0 = Clock::now();
    std::string error;
    auto engine = vfsim::StartChromium("", &error);
    if (!engine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    BareClient client;
    engine->SetClient(&client);
    engine->Load(url);
    vfsim::Host::Get().RunUntil([&] { return client.done; }, std::chrono::seconds(60));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double PanelOpenMs() {
    const auto t0 = Clock::now();
    vfsim::Host::Get().InvokeMenu(32500, 1);
    vfsim::Host::Get().RunUntil(
        [] {
            return WebAppPalette::HasInstance() && WebAppPalette::GetInstance().IsDocumentReady();
        },
        std::chrono::seconds(60));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sends `trips` events one after another, each by `send(i)`, and returns the delays the page saw.
std::vector<double> EventTrips(int trips, const std::function<void(int)>& send) {
    Eval(
        "window.__benchT=[];if(!window.__benchOn){window.__benchOn=1;window.addEventListener("
        "'message',function(e){var d=e.data&&e.data.data;if(d&&typeof d.status==='string'&&"
        "d.status.indexOf('bench ')===0)window.__benchT.push(performance.timeOrigin+"
        "performance.now());});}");
    std::vector<double> sent;
    for (int i = 0; i < trips; ++i) {
        sent.push_back(NowWallMs());
        send(i);
        while (Eval("window.__benchT.length").get<int>() <= i) {
        }
    }
    const json seen = Eval("window.__benchT");
    std::vector<double> d;
    for (int i = 0; i < trips; ++i)
        d.push_back(seen[static_cast<size_t>(i)].get<double>() - sent[static_cast<size_t>(i)]);
    return d;
}

std::vector<double> CallTrips(int trips, const std::string& call) {
    const json d = Eval("(async function(){var d=[];for(var i=0;i<" + std::to_string(trips) +
                        ";i++){var t=performance.now();try{await " + call +
                        ";}catch(e){}d.push(performance.now()-t);}return d;})()");
    return d.get<std::vector<double>>();
}

}  // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const fs::path root =
        fs::temp_directory_path() / ("vf-bench-panel-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    vftest::ServiceProcess svc(VF_VFSERVICE_PATH, "bench-token", root / "store",
                               {"--webapp", std::string(VF_SOURCE_DIR) + "/Service/webapp"});
    if (!svc.ok()) {
        std::fprintf(stderr, "vfservice did not start\n");
        return 1;
    }
    vfsim::Host& host = vfsim::Host::Get();
    vfsim::HostConfig cfg;
    cfg.tempFolder = root / "hosttmp";
    host.Reset(cfg);
    vfsim::SetBrowserSettings({"chromium", ""});
    std::string error;
    if (!host.AttachAddOn(fs::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json",
                          &error)) {
        std::fprintf(stderr, "add-on resources: %s\n", error.c_str());
        return 1;
    }
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    if (RegisterInterface() != NoError || Initialize() != NoError) {
        std::fprintf(stderr, "the add-on did not start\n");
        return 1;
    }
    const std::string url = svc.Base() + "/?embed=archicad";
    Vantagefield::Settings::Get().webAppUrl = url;

    std::vector<double> open, bare;
    for (int i = 0; i < opens; ++i) {
        bare.push_back(BareOpenMs(url));
        open.push_back(PanelOpenMs());
        if (i + 1 < opens) host.SendProjectEvent(APINotify_Quit);  // the next open is cold again
    }
    std::printf(
        "open to document ready (cold Chromium), median of %d: %.0f ms; Chromium alone "
        "loading the page: %.0f ms; ratio %.2f; goal <= 2000 ms\n",
        opens, Median(open), Median(bare), Median(open) / Median(bare));

    WebAppPalette& palette = WebAppPalette::GetInstance();
    const auto viaAddOn = EventTrips(trips, [&](int i) {
        palette.PushExtractionProgress(Vantagefield::ExtractionKind::View, 50,
                                       GS::UniString("bench " + std::to_string(i)));
    });
    const std::uint64_t shown = vfsim::panels::List().front().document;
    const auto viaEngine = EventTrips(trips, [&](int i) {
        vfsim::panels::Engine()->Execute(
            "window.postMessage({\"action\":\"extractionProgress\",\"data\":{\"progress\":50,"
            "\"status\":\"bench " +
                std::to_string(i) + "\",\"kind\":\"view\",\"source\":\"ArchiCAD\"}},\"*\");",
            shown);
    });
    std::printf(
        "event to the page's handler, median of %d: %.3f ms; the engine running the same "
        "script: %.3f ms; ratio %.2f; goal <= 5 ms\n",
        trips, Median(viaAddOn), Median(viaEngine), Median(viaAddOn) / Median(viaEngine));

    const auto log = CallTrips(trips, "window.vantagefield.log('bench call')");
    const auto floor = CallTrips(trips, "window.__vfBridge.call('unregistered','f','x')");
    std::printf(
        "page call vantagefield.log to its answer (log line written), median of %d: %.3f "
        "ms; the bridge's round trip without add-on work: %.3f ms; ratio %.2f; goal <= 5 "
        "ms\n",
        trips, Median(log), Median(floor), Median(log) / Median(floor));

    host.SendProjectEvent(APINotify_Quit);
    FreeData();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
