// The view capture tests' fixture: the demo house open in the simulated 3D window, the add-on's
// log read back, the simulator's call journal and restore point at hand, and the simulator's own
// renders to judge captures by (decoded by stb_image, not by the add-on's codecs).
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ACAPI_View.h"
#include "Core/SimHost.h"
#include "ImageOracle.h"
#include "Logger/Logger.h"
#include "Project/ProjectFile.h"
#include "Settings/Settings.h"
#include "TestSupport.h"
#include "ViewExtractor/ViewExtractor.h"

namespace vftest {

class ViewCaptureTest : public LoggedHostTest {
protected:
    void SetUp() override {
        LoggedHostTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        project = vfsim::LoadProject(
            std::filesystem::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
        ASSERT_TRUE(project) << error;
        host().SetProject(project);
        host().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
        vfsim::view::ClearJournal();
    }

    // The window as a user sizes it (the framing kept).
    void SetWindow(Int16 h, Int16 v) {
        std::string error;
        ASSERT_TRUE(vfsim::view::SetWindowSize(h, v, &error)) << error;
    }
    API_3DWindowInfo Window() const {
        API_3DWindowInfo w;
        EXPECT_EQ(ACAPI_View_Get3DWindowSets(&w), NoError);
        return w;
    }
    void SetZoom(const vfsim::ZoomBlock& zoom) {
        API_3DWindowInfo w = Window();
        w.setZoom = true;
        PutZoom(w, zoom);
        ASSERT_EQ(ACAPI_View_Change3DWindowSets(&w), NoError);
        ASSERT_EQ(ACAPI_Database_RebuildCurrentDatabase(), NoError);
    }

    // The capture, with the restore point checked around it once its file is gone.
    Vantagefield::ExtractedView Extract(const Vantagefield::ExtractOptions& options,
                                        RgbImage* picture = nullptr,
                                        std::vector<uint8_t>* jpeg = nullptr) {
        const auto before = host().TakeRestorePoint();
        Vantagefield::ExtractedView view = Vantagefield::ExtractCurrentView(options);
        if (!view.imagePath.IsEmpty()) {
            const std::filesystem::path file(view.imagePath.ToUtf8());
            lastName = file.filename().string();
            const std::string bytes = ReadFile(file);
            if (jpeg != nullptr) jpeg->assign(bytes.begin(), bytes.end());
            if (picture != nullptr) {
                EXPECT_TRUE(
                    DecodeIndependent(std::vector<uint8_t>(bytes.begin(), bytes.end()), *picture));
            }
            std::filesystem::remove(file);
        }
        EXPECT_TRUE(host().VerifyRestored(before, "ExtractCurrentView"));
        return view;
    }

    static Vantagefield::ExtractOptions Options(Int32 longEdge) {
        Vantagefield::ExtractOptions o;
        o.highResLongEdge = longEdge;
        return o;
    }

    // What the window would show at n times its size with the same framing: the render tiles
    // must stitch into, saved by the simulator itself as a PNG.
    RgbImage RenderTimes(Int32 n) {
        const API_3DWindowInfo w = Window();
        API_3DWindowInfo big = w;
        big.setWindowSize = big.setZoom = true;
        big.hSize = static_cast<Int16>(w.hSize * n);
        big.vSize = static_cast<Int16>(w.vSize * n);
        const vfsim::ZoomBlock z = ZoomOf(w);
        PutZoom(big, {z.scaleH * n, z.scaleV * n, z.offsetH * n, z.offsetV * n});
        RgbImage out;
        EXPECT_EQ(ACAPI_View_Change3DWindowSets(&big), NoError);
        EXPECT_EQ(ACAPI_Database_RebuildCurrentDatabase(), NoError);
        const auto file = root / "times.png";
        std::string error;
        EXPECT_TRUE(vfsim::view::SaveWindow(file, &error)) << error;
        const std::string bytes = ReadFile(file);
        EXPECT_TRUE(DecodeIndependent(std::vector<uint8_t>(bytes.begin(), bytes.end()), out));
        std::filesystem::remove(file);
        API_3DWindowInfo back = w;
        back.setWindowSize = back.setZoom = true;
        EXPECT_EQ(ACAPI_View_Change3DWindowSets(&back), NoError);
        EXPECT_EQ(ACAPI_Database_RebuildCurrentDatabase(), NoError);
        return out;
    }

    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(LogFolder() / "vantagefield.log"));
        for (std::string l; std::getline(in, l);) {
            const size_t p = l.find("] ");
            out.push_back(p == std::string::npos ? l : l.substr(p + 2));
        }
        return out;
    }
    // The log lines (without time stamp, with the level tag) that start with prefix.
    std::vector<std::string> LogWith(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(LogFolder() / "vantagefield.log"));
        for (std::string l; std::getline(in, l);) {
            const size_t p = l.find(" [");
            const std::string rest = p == std::string::npos ? l : l.substr(p + 1);
            const size_t m = rest.find("] ");
            if (m != std::string::npos && rest.compare(m + 2, prefix.size(), prefix) == 0)
                out.push_back(rest);
        }
        return out;
    }
    bool Logged(const std::string& message) const {
        for (const auto& m : LogMessages())
            if (m == message) return true;
        return false;
    }
    std::vector<vfsim::ViewCall> Calls(const std::string& op) const {
        std::vector<vfsim::ViewCall> out;
        for (const auto& c : vfsim::view::Journal())
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::vector<std::filesystem::path> TempFiles() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(host().TempFolder(), ec))
            out.push_back(e.path());
        return out;
    }
    // The number in "VFD_scene_<n>.<ext>".
    static int SceneNumber(const std::string& name) {
        return std::stoi(name.substr(10, name.find('.') - 10));
    }

    std::shared_ptr<vfsim::Project> project;
    std::string lastName;  // file name of the last capture
};

}  // namespace vftest
