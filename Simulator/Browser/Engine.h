// The page side of a simulated browser control: one interface, two engines. Chromium runs the page
// in Debian's headless Chromium over the DevTools pipe; the recording engine runs no page and
// records what the add-on asked of it, for fast host tests. The host's DG::Browser drives an
// engine; the engine reports back only through its Client, always on the host's main thread
// (through the event loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vfsim {

// A value crossing the bridge, as JSON text restricted to what the bridge carries: a string,
// number or boolean; anything else (object, array, function, null, missing) is "undefined".
struct BridgeValue {
    enum Kind { Undefined, Bool, Number, String } kind = Undefined;
    bool b = false;
    double number = 0.0;
    std::string text;  // UTF-8
};

class BrowserEngine {
public:
    // What the engine tells the browser control that owns it. Main thread only.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void LoadingStateChanged(bool isLoading) = 0;
        // A new document replaced the previous one (navigation committed); `document` counts
        // documents from 1.
        virtual void DocumentCommitted(std::uint64_t document, const std::string& url) = 0;
        // The page of `document` called window.<object>.<function>(arg); `document` is 0 for a
        // call from anything else (a frame inside the page, a page already replaced). `reply`
        // settles the caller's promise: resolved with the value, or rejected with the error text.
        using Reply = std::function<void(bool ok, const BridgeValue& value, const std::string&)>;
        virtual void PageCalled(std::uint64_t document, const std::string& object,
                                const std::string& function, const BridgeValue& arg,
                                Reply reply) = 0;
    };

    virtual ~BrowserEngine() = default;
    void SetClient(Client* client) { client_ = client; }

    // ---- What the add-on drives (through DG::Browser) ----
    // Documents are those of the top frame only, numbered from 1 in the order they commit; frames
    // inside a page have none. `shown` is the document the control last heard of (0: none yet),
    // so nothing reaches a document that replaced it meanwhile.
    virtual void Load(const std::string& url) = 0;
    // Runs `script` in document `shown`; false when that is not the one in the top frame.
    virtual bool Execute(const std::string& script, std::uint64_t shown) = 0;
    // Places window.<object> with `functions` in document `shown`, and when `alsoNext`, in the
    // document that follows it as well; never in a frame inside a page.
    virtual void InstallObject(const std::string& object, const std::vector<std::string>& functions,
                               std::uint64_t shown, bool alsoNext) = 0;
    virtual void SetZoomLevel(double level) = 0;
    virtual void DisableZooming() = 0;
    virtual void SetViewSize(int width, int height) = 0;
    virtual int DebugPort() const { return 0; }

    // ---- What the user and the tests do (the simulator's side) ----
    // Evaluates `expression` in the page, awaiting a promise; the result as JSON text.
    virtual bool Evaluate(const std::string& expression, std::string* json, std::string* error,
                          std::chrono::milliseconds timeout) = 0;
    // Trusted input at view coordinates. `ctrl` holds the Control key.
    virtual bool MouseMove(double x, double y) = 0;
    virtual bool Click(double x, double y, int clickCount) = 0;
    virtual bool Wheel(double x, double y, double deltaY, bool ctrl) = 0;
    // Types `text` into the focused element, as a keyboard would.
    virtual bool InsertText(const std::string& text) = 0;
    virtual bool Screenshot(const std::filesystem::path& png, std::string* error) = 0;
    virtual std::string Url() const = 0;
    virtual const char* Kind() const = 0;

protected:
    Client* client_ = nullptr;
};

// The engines. Chromium: an empty path looks for "chromium" on PATH; nullptr with *error set when
// it cannot be started.
std::unique_ptr<BrowserEngine> StartChromium(const std::string& executable, std::string* error);

// The recording engine, with what a test needs to play the page's part.
class RecordingEngine : public BrowserEngine {
public:
    struct Installed {
        std::uint64_t document;
        std::string object;
        std::vector<std::string> functions;
    };

    void Load(const std::string& url) override;
    bool Execute(const std::string& script, std::uint64_t shown) override;
    void InstallObject(const std::string& object, const std::vector<std::string>& functions,
                       std::uint64_t shown, bool alsoNext) override;
    void SetZoomLevel(double level) override { zoomLevels.push_back(level); }
    void DisableZooming() override { zoomingDisabled = true; }
    void SetViewSize(int width, int height) override {
        viewWidth = width;
        viewHeight = height;
    }
    bool Evaluate(const std::string& expression, std::string* json, std::string* error,
                  std::chrono::milliseconds timeout) override;
    // Input reaches no page; it is recorded as "move X Y", "click X Y N", "wheel X Y DY CTRL".
    bool MouseMove(double x, double y) override;
    bool Click(double x, double y, int clickCount) override;
    bool Wheel(double x, double y, double deltaY, bool ctrl) override;
    bool InsertText(const std::string&) override { return false; }
    bool Screenshot(const std::filesystem::path&, std::string* error) override;
    std::string Url() const override { return url_; }
    const char* Kind() const override { return "recording"; }

    // ---- The page's part, played by a test (main thread) ----
    // Fires the loading states of a load of the last requested address: started (a new document
    // commits) and finished.
    void FireLoadStarted();
    void FireLoadFinished();
    // Both of the above, for the address `url` (a navigation inside the page when it differs).
    void FireLoad(const std::string& url);
    // The page calls window.<object>.<function>(arg); runs through the event loop until settled.
    // False when the function is not in the document (the page would get a TypeError).
    bool CallPage(const std::string& object, const std::string& function, const BridgeValue& arg,
                  BridgeValue* result, std::string* rejected);
    bool HasObject(const std::string& object) const;

    std::vector<std::string> scripts;  // every script run, in order
    std::vector<std::string> loads;    // every address asked for
    std::vector<Installed> installs;
    std::vector<std::string> inputs;
    std::vector<double> zoomLevels;
    bool zoomingDisabled = false;
    int viewWidth = 0, viewHeight = 0;
    std::uint64_t document = 0;  // the document shown; 0 before the first commit

private:
    std::string url_;
    std::string pending_;  // the address being loaded
    struct Obj {
        std::string name;
        std::vector<std::string> functions;
    };
    std::vector<Obj> shown_, next_;
};

}  // namespace vfsim
