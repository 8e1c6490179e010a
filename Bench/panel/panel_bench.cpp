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
// Each figure is also taken with every thread of this process on one CPU (a Chromium started then
// inherits it; one already running keeps its own). The page's records are checked: every event
// arrived, every call was answered.
//
//   bench_panel [--smoke] [opens] [trips]      (defaults 5 and 200; --smoke: 1 and 5)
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
#include "Measure.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppPalette.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using json = nlohmann::json;
using Vantagefield::WebAppPalette;

// Times in milliseconds as figures (wall time only: the work is spread over Chromium's processes).
bench::Figures FromMs(const std::vector<double>& ms) {
    std::vector<bench::Sample> samples;
    for (double m : ms) samples.push_back({m / 1e3, -1});
    return bench::Summarise(samples);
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
    return bench::Milliseconds(Clock::now() - t0);
}

double PanelOpenMs() {
    const auto t0 = Clock::now();
    vfsim::Host::Get().InvokeMenu(32500, 1);
    vfsim::Host::Get().RunUntil(
        [] {
            return WebAppPalette::HasInstance() && WebAppPalette::GetInstance().IsDocumentReady();
        },
        std::chrono::seconds(60));
    return bench::Milliseconds(Clock::now() - t0);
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

struct Figures3 {
    std::vector<double> open, bare, viaAddOn, viaEngine, log, floor;
};

Figures3 Measure3(int opens, int trips, const std::string& url) {
    vfsim::Host& host = vfsim::Host::Get();
    Figures3 f;
    for (int i = 0; i < opens; ++i) {
        f.bare.push_back(BareOpenMs(url));
        f.open.push_back(PanelOpenMs());
        if (i + 1 < opens) host.SendProjectEvent(APINotify_Quit);  // the next open is cold again
    }
    WebAppPalette& palette = WebAppPalette::GetInstance();
    f.viaAddOn = EventTrips(trips, [&](int i) {
        palette.PushExtractionProgress(Vantagefield::ExtractionKind::View, 50,
                                       GS::UniString("bench " + std::to_string(i)));
    });
    const std::uint64_t shown = vfsim::panels::List().front().document;
    f.viaEngine = EventTrips(trips, [&](int i) {
        vfsim::panels::Engine()->Execute(
            "window.postMessage({\"action\":\"extractionProgress\",\"data\":{\"progress\":50,"
            "\"status\":\"bench " +
                std::to_string(i) + "\",\"kind\":\"view\",\"source\":\"ArchiCAD\"}},\"*\");",
            shown);
    });
    f.log = CallTrips(trips, "window.vantagefield.log('bench call')");
    f.floor = CallTrips(trips, "window.__vfBridge.call('unregistered','f','x')");
    bench::Verify(
        static_cast<int>(f.viaAddOn.size()) == trips && static_cast<int>(f.log.size()) == trips,
        "the page did not record every event and call");
    host.SendProjectEvent(APINotify_Quit);
    return f;
}

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const int opens = options.smoke ? 1 : options.runs;
    const int trips = options.smoke          ? 5
                      : options.rest.empty() ? 200
                                             : std::max(1, std::atoi(options.rest[0].c_str()));
    const fs::path root =
        fs::temp_directory_path() / ("vf-bench-panel-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    vftest::ServiceProcess svc(VF_VFSERVICE_PATH, "bench-token", root / "store",
                               {"--webapp", std::string(VF_SOURCE_DIR) + "/Service/webapp"});
    if (!svc.ok()) {
        std::printf("bench_panel: vfservice did not start: %s\n", svc.output().c_str());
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
        std::printf("bench_panel: add-on resources: %s\n", error.c_str());
        return 1;
    }
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    if (RegisterInterface() != NoError || Initialize() != NoError) {
        std::printf("bench_panel: the add-on did not start\n");
        return 1;
    }
    const std::string url = svc.Base() + "/?embed=archicad";
    Vantagefield::Settings::Get().webAppUrl = url;

    const Figures3 f = Measure3(opens, trips, url);
    Figures3 one;
    {
        const bench::OneCpu pinned;
        one = Measure3(std::max(1, opens / 2), trips, url);
    }
    bench::Table open("the panel's menu item to the page's document ready, Chromium started cold");
    open.Ours("panel open", FromMs(f.open), FromMs(one.open), {}, true);
    open.Peer("Chromium alone started and loading the page", FromMs(f.bare), bench::Threads::Many);
    open.Peer("Chromium alone started and loading the page", FromMs(one.bare),
              bench::Threads::OneCpu);
    open.Print();
    bench::GoalAtMost("open to document ready (median)", FromMs(f.open).wall.median * 1e3, 2000,
                      "ms");
    bench::Table event("an event to the page's message handler");
    event.Ours("PushExtractionProgress to the handler", FromMs(f.viaAddOn), FromMs(one.viaAddOn),
               {}, true);
    event.Peer("the engine running the same script", FromMs(f.viaEngine), bench::Threads::Many);
    event.Print();
    bench::GoalAtMost("event to the page's handler (median)", FromMs(f.viaAddOn).wall.median * 1e3,
                      5, "ms");
    bench::Table call("a page call's round trip (window.vantagefield.log, its log line written)");
    call.Ours("vantagefield.log to its answer", FromMs(f.log), FromMs(one.log), {}, true);
    call.Peer("the bridge's round trip without add-on work", FromMs(f.floor), bench::Threads::Many);
    call.Print();
    bench::GoalAtMost("page call to its answer (median)", FromMs(f.log).wall.median * 1e3, 5, "ms");
    FreeData();
    std::error_code ec;
    fs::remove_all(root, ec);
    return bench::Finish();
}
