// Saving the 3D window as a picture: each format read back by an independent decoder at the
// window's size times the display scale, the BMP and JPEG forms, replacing and failing cleanly,
// and the picture faults that go beyond error codes.
#include "ViewFixture.h"

namespace {

using vftest::Raster;

class ViewPictureTest : public vftest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        Apply(161, 97, vfsim::FitZoom(161, 97));
    }
};

double MeanAbsDiff(const Raster& a, const Raster& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

TEST_F(ViewPictureTest, EachFormatDecodesAtTheWindowSizeTimesTheScale) {
    struct Row {
        const char* what;
        API_FTypeID type;
        vfsim::PictureForm form;
        const char* ext;
    } rows[] = {
        {"BMP 24-bit bottom-up", APIFType_BMPFile, {}, "bmp"},
        {"BMP 32-bit bit fields", APIFType_BMPFile, {true, false, false, false}, "bmp"},
        {"BMP 24-bit top-down", APIFType_BMPFile, {false, true, false, false}, "bmp"},
        {"BMP 32-bit top-down", APIFType_BMPFile, {true, true, false, false}, "bmp"},
        {"PNG", APIFType_PNGFile, {}, "png"},
        {"JPEG baseline", APIFType_JPEGFile, {}, "jpg"},
        {"JPEG progressive with APP1", APIFType_JPEGFile, {false, false, true, true}, "jpg"},
    };
    for (int scale : {1, 2}) {
        ASSERT_TRUE(vfsim::view::SetDisplayScale(scale));
        vfsim::view::SetPictureForm({});
        const Raster reference = Picture();
        ASSERT_EQ(reference.width, 161 * scale);
        ASSERT_EQ(reference.height, 97 * scale);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + " scale " + std::to_string(scale));
            vfsim::view::SetPictureForm(r.form);
            const auto file = root / (std::string("pic.") + r.ext);
            ASSERT_EQ(Save(r.type, file), NoError);
            const std::string bytes = vftest::ReadFile(file);
            Raster got;
            if (r.type == APIFType_BMPFile) {
                ASSERT_TRUE(vftest::ReadBmp(bytes, &got));
                EXPECT_EQ(static_cast<UChar>(bytes[28]), r.form.bmp32 ? 32 : 24);
                EXPECT_EQ(static_cast<Int32>(vftest::Le32(bytes, 22)) < 0, r.form.bmpTopDown);
                if (!r.form.bmp32) {
                    const size_t stride = (static_cast<size_t>(got.width) * 3 + 3) / 4 * 4;
                    EXPECT_EQ(bytes.size(), 54 + stride * got.height) << "rows padded to 4 bytes";
                }
                EXPECT_EQ(got.rgb, reference.rgb);
            } else if (r.type == APIFType_PNGFile) {
                ASSERT_TRUE(vftest::ReadPng(bytes, &got));
                EXPECT_EQ(got.rgb, reference.rgb);
            } else {
                vftest::JpegInfo info;
                ASSERT_TRUE(vftest::ReadJpeg(bytes, &got, &info));
                EXPECT_EQ(info.progressive, r.form.jpegProgressive);
                EXPECT_EQ(info.app1, r.form.jpegApp1);
                ASSERT_EQ(got.rgb.size(), reference.rgb.size());
                EXPECT_LT(MeanAbsDiff(got, reference), 12.0) << "the same picture, lossy";
            }
            EXPECT_EQ(got.width, 161 * scale);
            EXPECT_EQ(got.height, 97 * scale);
        }
    }
}

TEST_F(ViewPictureTest, ASaveReplacesTheFileOrFailsCleanly) {
    const auto file = root / "view.png";
    vftest::WriteFile(file, "an older file");
    ASSERT_EQ(Save(APIFType_PNGFile, file), NoError);
    Raster r;
    EXPECT_TRUE(vftest::ReadPng(vftest::ReadFile(file), &r));

    EXPECT_EQ(Save(APIFType_PNGFile, root / "no-such-folder" / "x.png"), APIERR_GENERAL);
    EXPECT_FALSE(std::filesystem::exists(root / "no-such-folder"));
    EXPECT_EQ(Save(static_cast<API_FTypeID>(18), root / "x.tif"), APIERR_BADPARS);
    IO::Location loc{GS::UniString((root / "y.png").string())};
    API_FileSavePars fsp;
    fsp.fileTypeID = APIFType_PNGFile;
    fsp.file = &loc;
    API_SavePars_Picture pp;
    pp.colorDepth = static_cast<API_ColorDepthID>(4);
    EXPECT_EQ(ACAPI_ProjectOperation_Save(&fsp, &pp), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_ProjectOperation_Save(nullptr, &pp), APIERR_BADPARS);
    fsp.file = nullptr;
    pp.colorDepth = APIColorDepth_MiC;
    EXPECT_EQ(ACAPI_ProjectOperation_Save(&fsp, &pp), APIERR_BADPARS);
    EXPECT_FALSE(std::filesystem::exists(root / "y.png"));

    vfsim::Fault f;
    f.op = "ACAPI_ProjectOperation_Save";
    f.code = APIERR_GENERAL;
    host().PlanFault(f);
    EXPECT_EQ(Save(APIFType_PNGFile, root / "z.png"), APIERR_GENERAL);
    EXPECT_FALSE(std::filesystem::exists(root / "z.png"));
    EXPECT_EQ(Save(APIFType_PNGFile, root / "z.png"), NoError);
}

TEST_F(ViewPictureTest, PictureFaultsSpoilTheNextSave) {
    const auto jpg = root / "f.jpg";
    const auto bmp = root / "f.bmp";
    Raster r;
    vfsim::view::PlanPictureFault(vfsim::PictureFault::EmptyFile);
    ASSERT_EQ(Save(APIFType_JPEGFile, jpg), NoError);
    EXPECT_EQ(std::filesystem::file_size(jpg), 0u);

    vfsim::view::PlanPictureFault(vfsim::PictureFault::TruncatedFile);
    ASSERT_EQ(Save(APIFType_BMPFile, bmp), NoError);
    const std::string cut = vftest::ReadFile(bmp);
    EXPECT_GT(cut.size(), 54u);
    EXPECT_FALSE(vftest::ReadBmp(cut, &r));

    vfsim::view::PlanPictureFault(vfsim::PictureFault::WrongFormat);
    ASSERT_EQ(Save(APIFType_JPEGFile, jpg), NoError);
    EXPECT_FALSE(vftest::ReadJpeg(vftest::ReadFile(jpg), &r));
    EXPECT_TRUE(vftest::ReadPng(vftest::ReadFile(jpg), &r));

    vfsim::view::PlanPictureFault(vfsim::PictureFault::NarrowerByOne);
    ASSERT_EQ(Save(APIFType_BMPFile, bmp), NoError);
    ASSERT_TRUE(vftest::ReadBmp(vftest::ReadFile(bmp), &r));
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.height, 97);
    ASSERT_EQ(Save(APIFType_BMPFile, bmp), NoError);
    ASSERT_TRUE(vftest::ReadBmp(vftest::ReadFile(bmp), &r));
    EXPECT_EQ(r.width, 161) << "only the next picture";

    vfsim::view::PlanPictureFault(vfsim::PictureFault::ResizedAfter);
    ASSERT_EQ(Save(APIFType_BMPFile, bmp), NoError);
    ASSERT_TRUE(vftest::ReadBmp(vftest::ReadFile(bmp), &r));
    EXPECT_EQ(r.width, 161);
    ASSERT_EQ(Save(APIFType_BMPFile, bmp), NoError);
    ASSERT_TRUE(vftest::ReadBmp(vftest::ReadFile(bmp), &r));
    EXPECT_EQ(r.width, 160) << "the window was resized between the two saves";
    EXPECT_EQ(r.height, 96);
    API_3DWindowInfo w;
    ASSERT_EQ(ACAPI_View_Get3DWindowSets(&w), NoError);
    EXPECT_EQ(w.hSize, 160);
}

// vfsim's save-window on the demo house: a picture a person recognises, kept under build/.
TEST_F(ViewPictureTest, VfsimSavesTheDemoHouse) {
    const auto out = std::filesystem::path(VF_BUILD_DIR) / "artifacts";
    std::filesystem::create_directories(out);
    const auto picture = out / "demo-house.png";
    std::filesystem::remove(picture);
    const auto script = root / "save.vfsim";
    vftest::WriteFile(script, "save-window " + picture.string() + "\n");
    const std::string cmd = std::string(VF_VFSIM_PATH) + " --addon " + VF_BUNDLE_PATH +
                            " --project " + VF_SOURCE_DIR + "/Samples/demo-house.json --script " +
                            script.string() + " > " + (root / "out.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << vftest::ReadFile(root / "out.txt");
    Raster r;
    ASSERT_TRUE(vftest::ReadPng(vftest::ReadFile(picture), &r));
    EXPECT_EQ(r.width, 1600);
    EXPECT_EQ(r.height, 1000);
    const API_RGBColor sky = project->View().render.image.bkgSkyRGB,
                       earth = project->View().render.image.bkgEarthRGB;
    auto near = [](const UChar* p, const API_RGBColor& c) {
        return std::abs(p[0] - c.f_red * 255) < 8 && std::abs(p[1] - c.f_green * 255) < 8 &&
               std::abs(p[2] - c.f_blue * 255) < 8;
    };
    size_t model = 0;
    for (Int32 y = 0; y < r.height; ++y)
        for (Int32 x = 0; x < r.width; ++x)
            if (!near(r.At(x, y), sky) && !near(r.At(x, y), earth)) ++model;
    EXPECT_GT(model, static_cast<size_t>(r.width) * r.height / 2) << "the model fills the view";
}

}  // namespace
