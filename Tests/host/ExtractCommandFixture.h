// The extract command inside the simulated host against vfservice on loopback: the add-on started
// in-process, a fresh service per test, the token set in Settings as the sign-in panel will, a
// stand-in palette that records the web app's events, and, where a test needs a capture or a mask
// that the 3D window cannot be made to give, views and masks of its own put in through the seams
// (files in the host's temporary folder, which the command must remove).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Extract/RatioMask.h"
#include "ExtractCommand/ExtractCommand.h"
#include "SendModelFixture.h"
#include "ViewExtractor/ViewExtractor.h"
#include "service_harness.h"

namespace extracttest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using sendtest::RecordingPalette;
using Vantagefield::CameraParams;
using Vantagefield::ExtractedView;
using Vantagefield::ExtractOptions;
using Vantagefield::MaskOptions;
using Vantagefield::MaskResult;
using Vantagefield::PaletteState;

inline constexpr const char* kToken = "vf-test-token-1";
inline constexpr const char* kFreshToken = "vf-test-token-2";
inline constexpr const char* kComplete =
    "Vantagefield: upload complete. The new scene will appear in the panel.";
inline constexpr const char* kNotSignedIn =
    "Vantagefield: please sign in via the Vantagefield panel before extracting.";
inline constexpr const char* kAlreadyRunning =
    "Vantagefield: an extraction is already in progress.";
inline constexpr PaletteState kSignedInPalette{true, true, true};

// A view as the capture hands it over: its JPEG (jpegWidth x jpegHeight) saved in the host's
// temporary folder, on a canvas of its own size unless told otherwise.
struct CaptureAnswer {
    int jpegWidth = 320;
    int jpegHeight = 200;
    int canvasWidth = 0;  // 0: the JPEG's
    int canvasHeight = 0;
    bool safeFramePending = false;
    int renderWidth = 0;
    int renderHeight = 0;
    GSErrCode err = NoError;
    // The file's bytes instead of the JPEG; "" with emptyFile for a file of no bytes.
    std::string bytes;
    bool emptyFile = false;
    bool noFile = false;
};

// A mask as the renderer hands it over: a PNG of white and palette colours of the size it was
// asked for (the canvas, cropped by the safe frame), or a failure.
struct MaskAnswer {
    GSErrCode err = NoError;
    double fraction = 0.25;
    bool throws = false;
    bool noPath = false;
};

class ExtractCommandTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        StartAddOn();
        host().ClearReport();
        VF_REQUIRE_SERVICE(svc);
        Vantagefield::Settings::Get().apiBaseUrl = svc.Base();
        Vantagefield::Settings::Get().SetAuthToken(kToken);
    }
    void TearDown() override {
        EXPECT_TRUE(host().RunUntil([] { return !Vantagefield::IsExtractInProgress(); }, 60s))
            << "the extract flag is left set";
        host().RunUntilIdle();
        for (const char* token : {kToken, kFreshToken}) host().ScanForSecret(home, token);
        seams.Reset();
        EXPECT_EQ(FreeData(), NoError);
        shelltest::ShellTest::TearDown();
    }

    std::shared_ptr<RecordingPalette> UsePalette(PaletteState state) {
        auto p = std::make_shared<RecordingPalette>(state);
        seams.Set([&](Vantagefield::Seams& s) { s.extractWebApp = p; });
        return p;
    }

    // The capture hands over `answer` instead of saving the 3D window.
    void SupplyView(const CaptureAnswer& answer) {
        seams.Set([this, answer](Vantagefield::Seams& s) {
            s.extractView = [this, answer](const ExtractOptions&) {
                ++captures;
                return MakeView(answer);
            };
        });
    }
    // The mask renderer answers by `answer`, and the test keeps what it was asked.
    void SupplyMask(const MaskAnswer& answer) {
        seams.Set([this, answer](Vantagefield::Seams& s) {
            s.renderMask = [this, answer](const CameraParams& camera, const MaskOptions& options) {
                askedCamera = camera;
                askedMask = options;
                ++masks;
                if (answer.throws) throw std::runtime_error("mask stops");
                MaskResult r;
                r.err = answer.err;
                if (answer.err != NoError || answer.noPath) return r;
                int w = camera.canvasWidth;
                int h = camera.canvasHeight;
                if (options.safeFrame.active) {
                    w = options.safeFrame.width;
                    h = options.safeFrame.height;
                }
                const fs::path path = NextTempFile("png");
                const auto png = vftest::EncodeMaskPng(w, h);
                vftest::WriteFile(path, std::string(png.begin(), png.end()));
                r.maskPath = GS::UniString(path.string());
                r.foregroundFraction = answer.fraction;
                r.categoryCount = 3;
                return r;
            };
        });
    }

    ExtractedView MakeView(const CaptureAnswer& answer) {
        ExtractedView v;
        v.err = answer.err;
        if (answer.err != NoError) return v;
        const fs::path path = NextTempFile("jpg");
        if (!answer.noFile) {
            std::string bytes = answer.bytes;
            if (bytes.empty() && !answer.emptyFile) {
                const auto jpeg = vftest::EncodeJpeg(answer.jpegWidth, answer.jpegHeight);
                bytes.assign(jpeg.begin(), jpeg.end());
            }
            vftest::WriteFile(path, bytes);
        }
        v.imagePath = GS::UniString(path.string());
        v.canvasWidth = answer.canvasWidth ? answer.canvasWidth : answer.jpegWidth;
        v.canvasHeight = answer.canvasHeight ? answer.canvasHeight : answer.jpegHeight;
        v.camera.canvasWidth = v.canvasWidth;
        v.camera.canvasHeight = v.canvasHeight;
        v.safeFramePending = answer.safeFramePending;
        v.renderWidth = answer.renderWidth;
        v.renderHeight = answer.renderHeight;
        return v;
    }
    fs::path NextTempFile(const char* extension) {
        return host().TempFolder() /
               ("VFD_scene_test" + std::to_string(++tempFiles) + "." + extension);
    }

    // Runs the command and the event loop until the run is over and its last message is shown;
    // the host must be as before, the temporary files gone.
    GSErrCode ExtractAndWait(const ExtractOptions& options, std::chrono::milliseconds t = 60s) {
        const size_t before = host().Report().size();
        const vfsim::Host::RestorePoint restore = host().TakeRestorePoint();
        const GSErrCode err = Vantagefield::RunExtractAndUpload(options);
        EXPECT_TRUE(host().RunUntil(
            [&] { return !Vantagefield::IsExtractInProgress() && host().Report().size() > before; },
            t));
        host().RunUntilIdle();
        EXPECT_TRUE(host().VerifyRestored(restore, "extract"));
        return err;
    }

    // The scenes the service stored, oldest first.
    json Stored() const { return svc.Status().at("extractions"); }
    bool Logged(const std::string& message) const { return CountLog(message) > 0; }
    size_t CountLogStartingWith(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
    std::string LastReport() const {
        const auto r = vfsim::Host::Get().Report();
        return r.empty() ? std::string() : r.back().text;
    }
    bool LastAlert() const {
        const auto r = vfsim::Host::Get().Report();
        return !r.empty() && r.back().alert;
    }

    vftest::VfService svc{kToken};
    int captures = 0;
    int masks = 0;
    int tempFiles = 0;
    CameraParams askedCamera;
    MaskOptions askedMask;
};

}  // namespace extracttest
