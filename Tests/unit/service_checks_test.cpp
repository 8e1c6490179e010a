// vfservice checks requests with the care of the real service: these tests make sure it refuses
// what the real one would, so that the add-on's tests against it mean something.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Uploader/ExtractionPayload.h"
#include "service_harness.h"

namespace Vantagefield {
namespace {

using nlohmann::json;
using vftest::RawRequest;
using vftest::RawResponse;

json BeginBody() {
    return json{{"phase", "begin"},
                {"source", "archicad"},
                {"file_name", "model.glb"},
                {"triangle_count", 12},
                {"bbox_m", {{"x", 1.5}, {"y", 2}, {"z", 3}}},
                {"original_offset_m", {{"x", 0}, {"y", 0}, {"z", 0}}},
                {"project_name", "P"},
                {"view_name", nullptr},
                {"plugin_version", "0.2.0"},
                {"app_version", "27"}};
}

std::string DataUrl(const std::string& mime, const std::vector<std::uint8_t>& bytes) {
    return "data:" + mime + ";base64," + Uploader::Base64Encode(bytes.data(), bytes.size());
}

json ExtractionBody(int width = 64, int height = 48, bool mask = true) {
    json meta{{"viewName", "3D"},
              {"displayStyle", "CurrentView"},
              {"useCurrentViewSettings", true},
              {"hasMask", mask},
              {"pluginVersion", "0.2.0"},
              {"timestamp", "2026-02-03T09:07:05.0000000Z"}};
    return json{{"viewport", DataUrl("image/jpeg", vftest::EncodeJpeg(width, height))},
                {"mask", mask ? json(DataUrl("image/png", vftest::EncodeMaskPng(width, height)))
                              : json(nullptr)},
                {"source", "ArchiCAD"},
                {"metadata", meta}};
}

class Service : public ::testing::Test {
protected:
    void SetUp() override { VF_REQUIRE_SERVICE(svc); }

    RawResponse PostJson(const std::string& url, const std::string& body, const std::string& token,
                         const std::string& type = "application/json") {
        std::vector<std::string> headers{"Content-Type: " + type};
        if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
        return RawRequest("POST", url, headers, body);
    }
    json Begin() {
        const RawResponse r = PostJson(svc.ModelsUrl(), BeginBody().dump(), svc.token);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    RawResponse Put(const std::string& url, const std::string& body,
                    std::vector<std::string> headers = {"Content-Type: model/gltf-binary"}) {
        return RawRequest("PUT", url, headers, body);
    }
    // Every error answer is JSON with a string "message"; returns it.
    static std::string Message(const RawResponse& r) {
        const json j = json::parse(r.body, nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("message") && j["message"].is_string()) << r.body;
        return j.is_object() ? j.value("message", std::string()) : std::string();
    }

    vftest::VfService svc;
};

TEST_F(Service, ModelUploadRoundTrip) {
    const json begin = Begin();
    const std::string id = begin.at("model_id");
    EXPECT_EQ(begin.at("key"), "models/" + id + "/model.glb");
    const std::string url = begin.at("upload_url");
    EXPECT_EQ(url.rfind(svc.Base() + "/upload/" + id + "?expires=", 0), 0u) << url;

    const json confirm{{"phase", "confirm"}, {"model_id", id}};
    const RawResponse early = PostJson(svc.ModelsUrl(), confirm.dump(), svc.token);
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(Message(early), "the model file has not been uploaded");

    const std::string glb = vftest::MakeGlb(1000);
    const RawResponse put = Put(url, glb);
    EXPECT_EQ(put.status, 200) << put.body;
    const RawResponse done = PostJson(svc.ModelsUrl(), confirm.dump(), svc.token);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(json::parse(done.body).at("key"), begin.at("key"));

    const json model = svc.Status().at("models").at(0);
    EXPECT_TRUE(model.at("stored").get<bool>());
    EXPECT_TRUE(model.at("confirmed").get<bool>());
    EXPECT_EQ(vftest::ReadFile(model.at("path").get<std::string>()), glb);
}

TEST_F(Service, ModelEndpointRefusals) {
    json noSource = BeginBody();
    noSource.erase("source");
    json badName = BeginBody();
    badName["file_name"] = "../x.glb";
    json badCount = BeginBody();
    badCount["triangle_count"] = -1;
    json badBox = BeginBody();
    badBox["bbox_m"] = {{"x", 1}, {"y", "2"}, {"z", 3}};
    struct Row {
        const char* what;
        std::string body;
        std::string token;
        std::string type;
        long status;
        std::string message;
    };
    const Row rows[] = {
        {"no token", BeginBody().dump(), "", "application/json", 401, "missing bearer token"},
        {"wrong token", BeginBody().dump(), "nope", "application/json", 401,
         "invalid or expired sign-in token"},
        {"not JSON type", BeginBody().dump(), svc.token, "text/plain", 415,
         "Content-Type must be application/json"},
        {"not JSON", "{\"phase\":", svc.token, "application/json", 400,
         "body is not a JSON object"},
        {"no phase", "{}", svc.token, "application/json", 400,
         "\"phase\" must be \"begin\" or \"confirm\""},
        {"no source", noSource.dump(), svc.token, "application/json", 400,
         "\"source\" must be a string"},
        {"bad name", badName.dump(), svc.token, "application/json", 400,
         "\"file_name\" must be a plain name ending in .glb"},
        {"negative count", badCount.dump(), svc.token, "application/json", 400,
         "\"triangle_count\" must be a whole number"},
        {"text in bbox", badBox.dump(), svc.token, "application/json", 400,
         "\"bbox_m\" and \"original_offset_m\" must hold numbers x, y and z"},
        {"unknown model", R"({"phase":"confirm","model_id":"mdl_0"})", svc.token,
         "application/json", 404, "unknown model_id"},
    };
    for (const Row& r : rows) {
        const RawResponse res = PostJson(svc.ModelsUrl(), r.body, r.token, r.type);
        EXPECT_EQ(res.status, r.status) << r.what;
        EXPECT_EQ(Message(res), r.message) << r.what;
    }
    EXPECT_TRUE(svc.Status().at("models").empty());
}

TEST_F(Service, SignedUploadRefusals) {
    const json begin = Begin();
    const std::string url = begin.at("upload_url");
    const std::string glb = vftest::MakeGlb(64);
    std::string tampered = url;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    struct Row {
        const char* what;
        std::string url;
        std::vector<std::string> headers;
        std::string body;
        long status;
        std::string message;
    };
    const Row rows[] = {
        {"with Authorization",
         url,
         {"Content-Type: model/gltf-binary", "Authorization: Bearer " + svc.token},
         glb,
         400,
         "a signed upload address takes no Authorization header"},
        {"tampered signature",
         tampered,
         {"Content-Type: model/gltf-binary"},
         glb,
         403,
         "signature does not match"},
        {"no signature",
         svc.Url("/upload/" + begin.at("model_id").get<std::string>()),
         {"Content-Type: model/gltf-binary"},
         glb,
         403,
         "signature does not match"},
        {"wrong type",
         url,
         {"Content-Type: application/octet-stream"},
         glb,
         415,
         "Content-Type must be model/gltf-binary"},
        {"not a GLB",
         url,
         {"Content-Type: model/gltf-binary"},
         "hello world!",
         400,
         "not a valid GLB container: magic is not glTF"},
        {"truncated GLB",
         url,
         {"Content-Type: model/gltf-binary"},
         glb.substr(0, glb.size() - 4),
         400,
         "not a valid GLB container: header length " + std::to_string(glb.size()) +
             " does not match the " + std::to_string(glb.size() - 4) + " bytes received"},
    };
    for (const Row& r : rows) {
        const RawResponse res = Put(r.url, r.body, r.headers);
        EXPECT_EQ(res.status, r.status) << r.what;
        EXPECT_EQ(Message(res), r.message) << r.what;
    }
    EXPECT_FALSE(svc.Status().at("models").at(0).at("stored").get<bool>());

    svc.Control({{"upload_validity_seconds", -5}});
    const RawResponse expired = Put(Begin().at("upload_url"), glb);
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(Message(expired), "upload address expired");
}

TEST_F(Service, GlbContainerChecks) {
    const std::string good = vftest::MakeGlb(8);
    auto with = [&](std::size_t at, std::uint32_t value) {
        std::string g = good;
        for (int i = 0; i < 4; ++i) g[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return g;
    };
    const std::uint32_t jsonLength =
        static_cast<std::uint8_t>(good[12]) | (static_cast<std::uint8_t>(good[13]) << 8);
    const std::size_t binHeader = 20 + jsonLength;
    std::string badJson = good;
    badJson[20] = '[';
    // A BIN chunk of 4 bytes where the JSON names a buffer of 8.
    std::string shortBin = with(binHeader, 4);
    shortBin.resize(shortBin.size() - 4);
    shortBin = [&] {
        std::string g = shortBin;
        for (int i = 0; i < 4; ++i) g[8 + i] = static_cast<char>((g.size() >> (8 * i)) & 0xFF);
        return g;
    }();
    struct Row {
        const char* what;
        std::string glb;
        std::string why;  // empty: accepted
    };
    const Row rows[] = {
        {"valid", good, ""},
        {"version 1", with(4, 1), "version 1 is not 2"},
        {"first chunk BIN", with(16, 0x004E4942u), "the first chunk is not JSON"},
        {"chunk past the end", with(12, 4096), "chunk 0 runs past the end of the file"},
        {"unaligned chunk", with(binHeader, 5), "chunk 1 length is not a multiple of 4"},
        {"buffer larger than BIN", shortBin,
         "buffer 0 of 8 bytes does not match the BIN chunk of 4 bytes"},
        {"JSON chunk not an object", badJson, "JSON chunk is not a JSON object"},
        {"header only", with(8, 12).substr(0, 12), "no JSON chunk"},
    };
    for (const Row& r : rows) {
        const json begin = Begin();
        const RawResponse res = Put(begin.at("upload_url"), r.glb);
        if (r.why.empty()) {
            EXPECT_EQ(res.status, 200) << r.what << " " << res.body;
        } else {
            EXPECT_EQ(res.status, 400) << r.what;
            EXPECT_EQ(Message(res), "not a valid GLB container: " + r.why) << r.what;
        }
    }
}

TEST_F(Service, ExtractionIsDecodedAndStored) {
    const RawResponse r = PostJson(svc.ExtractionsUrl(), ExtractionBody(64, 48).dump(), svc.token);
    ASSERT_EQ(r.status, 200) << r.body;
    const json e = svc.Status().at("extractions").at(0);
    EXPECT_EQ(e.at("viewport").at("width"), 64);
    EXPECT_EQ(e.at("viewport").at("height"), 48);
    EXPECT_EQ(e.at("mask").at("mime"), "image/png");
    EXPECT_EQ(e.at("metadata").at("viewName"), "3D");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(e.at("folder").get<std::string>()) /
                                        "viewport.jpg"));
}

// What is stored is exactly what was sent, whichever padding ends the base64 text: a JPEG
// decoder ignores bytes after the end of the image, so one, two or three more make every case.
TEST_F(Service, ExtractionStoresTheSentBytes) {
    std::vector<std::uint8_t> jpeg = vftest::EncodeJpeg(64, 48);
    for (int extra = 0; extra < 3; ++extra) {
        jpeg.push_back(static_cast<std::uint8_t>(0xA5 + extra));
        json body = ExtractionBody(64, 48);
        body["viewport"] = DataUrl("image/jpeg", jpeg);
        const RawResponse r = PostJson(svc.ExtractionsUrl(), body.dump(), svc.token);
        ASSERT_EQ(r.status, 200) << r.body;
        const json e = svc.Status().at("extractions").back();
        std::ifstream in(e.at("viewport").at("path").get<std::string>(), std::ios::binary);
        const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, jpeg) << "length " << jpeg.size();
    }
}

TEST_F(Service, ExtractionRefusals) {
    const auto png = vftest::EncodePng(64, 48);
    const auto jpeg = vftest::EncodeJpeg(64, 48);
    auto body = [](auto change) {
        json b = ExtractionBody();
        change(b);
        return b.dump();
    };
    struct Row {
        const char* what;
        std::string body;
        std::string message;
    };
    const Row rows[] = {
        {"png claimed as jpeg", body([&](json& b) { b["viewport"] = DataUrl("image/jpeg", png); }),
         "viewport claims image/jpeg but JPEG does not decode: Not a JPEG file: starts with 0x89 "
         "0x50"},
        {"jpeg claimed as png", body([&](json& b) { b["mask"] = DataUrl("image/png", jpeg); }),
         "mask claims image/png but PNG does not decode: Not a PNG file"},
        {"truncated jpeg", body([&](json& b) {
             std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.end() - 64);
             b["viewport"] = DataUrl("image/jpeg", cut);
         }),
         "viewport claims image/jpeg but JPEG does not decode: JPEG data is corrupt or truncated"},
        {"bad base64", body([](json& b) { b["viewport"] = "data:image/jpeg;base64,@@@@"; }),
         "viewport is not valid base64"},
        {"base64 cut short", body([](json& b) { b["viewport"] = "data:image/jpeg;base64,QUJDRA"; }),
         "viewport is not valid base64"},
        {"base64 padding inside",
         body([](json& b) { b["viewport"] = "data:image/jpeg;base64,QQ==QUJD"; }),
         "viewport is not valid base64"},
        {"base64 after padding",
         body([](json& b) { b["viewport"] = "data:image/jpeg;base64,QUJDQQ=D"; }),
         "viewport is not valid base64"},
        {"base64 three pads",
         body([](json& b) { b["viewport"] = "data:image/jpeg;base64,QUJDQ==="; }),
         "viewport is not valid base64"},
        {"base64 bad character early",
         body([](json& b) { b["viewport"] = "data:image/jpeg;base64,QU-DQUJD"; }),
         "viewport is not valid base64"},
        {"base64 bad character last",
         body([](json& b) { b["mask"] = "data:image/png;base64,QUJDQU.D"; }),
         "mask is not valid base64"},
        {"not a data URL", body([](json& b) { b["viewport"] = "http://127.0.0.1/x.jpg"; }),
         "viewport is not a data URL"},
        {"gif", body([](json& b) { b["viewport"] = "data:image/gif;base64,R0lG"; }),
         "viewport has unsupported media type 'image/gif'"},
        {"mask size",
         body([](json& b) { b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(32, 24)); }),
         "mask size 32x24 does not match the viewport size 64x48"},
        // The mask is checked beside the viewport; the answers keep the order of the checks.
        {"mask size before its pixels", body([](json& b) {
             b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(32, 24, {16, 15, 15, 255}));
         }),
         "mask size 32x24 does not match the viewport size 64x48"},
        {"viewport before the mask", body([&](json& b) {
             b["viewport"] = "data:image/jpeg;base64,@@@@";
             b["mask"] = DataUrl("image/png", jpeg);
         }),
         "viewport is not valid base64"},
        {"aspect before the mask's pixels", body([](json& b) {
             b["viewport"] = DataUrl("image/jpeg", vftest::EncodeJpeg(500, 100));
             b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(500, 100, {16, 15, 15, 255}));
         }),
         "viewport aspect ratio 500:100 is outside the supported range"},
        {"png viewport", body([&](json& b) { b["viewport"] = DataUrl("image/png", png); }),
         "viewport must be image/jpeg"},
        {"jpeg mask", body([&](json& b) { b["mask"] = DataUrl("image/jpeg", jpeg); }),
         "mask must be image/png"},
        {"shaded mask", body([&](json& b) { b["mask"] = DataUrl("image/png", png); }),
         "mask pixel (0,0) = (0,0,0,255) is neither white nor a palette colour"},
        {"near white", body([](json& b) {
             b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(64, 48, {254, 255, 255, 255}));
         }),
         "mask pixel (63,47) = (254,255,255,255) is neither white nor a palette colour"},
        {"off the lattice", body([](json& b) {
             b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(64, 48, {16, 15, 15, 255}));
         }),
         "mask pixel (63,47) = (16,15,15,255) is neither white nor a palette colour"},
        {"transparent", body([](json& b) {
             b["mask"] = DataUrl("image/png", vftest::EncodeMaskPng(64, 48, {15, 15, 15, 0}));
         }),
         "mask pixel (63,47) = (15,15,15,0) is neither white nor a palette colour"},
        {"tall view", ExtractionBody(100, 500, false).dump(),
         "viewport aspect ratio 100:500 is outside the supported range"},
        {"hasMask without mask", body([](json& b) { b["mask"] = nullptr; }),
         "\"metadata.hasMask\" does not match \"mask\""},
        {"no source", body([](json& b) { b.erase("source"); }), "\"source\" must be \"ArchiCAD\""},
        {"bad time stamp",
         body([](json& b) { b["metadata"]["timestamp"] = "2026-02-03T09:07:05Z"; }),
         "\"metadata.timestamp\" is not an ISO 8601 time stamp"},
        {"flag as text", body([](json& b) { b["metadata"]["useCurrentViewSettings"] = "true"; }),
         "\"metadata.useCurrentViewSettings\" must be true or false"},
        {"wide view", ExtractionBody(500, 100, false).dump(),
         "viewport aspect ratio 500:100 is outside the supported range"},
    };
    for (const Row& r : rows) {
        const RawResponse res = PostJson(svc.ExtractionsUrl(), r.body, svc.token);
        EXPECT_EQ(res.status, 400) << r.what;
        EXPECT_EQ(Message(res), r.message) << r.what;
    }
    for (const char* token : {"", "vf-test-token-2"}) {
        const RawResponse res = PostJson(svc.ExtractionsUrl(), ExtractionBody().dump(), token);
        EXPECT_EQ(res.status, 401) << token;
    }
    EXPECT_TRUE(svc.Status().at("extractions").empty());
}

TEST_F(Service, ExtractionsAreListedWithTheirImages) {
    ASSERT_EQ(PostJson(svc.ExtractionsUrl(), ExtractionBody(64, 48).dump(), svc.token).status, 200);
    ASSERT_EQ(
        PostJson(svc.ExtractionsUrl(), ExtractionBody(40, 30, false).dump(), svc.token).status,
        200);
    const std::vector<std::string> auth{"Authorization: Bearer " + svc.token};
    const RawResponse list = RawRequest("GET", svc.Url("/extractions"), auth);
    ASSERT_EQ(list.status, 200) << list.body;
    const json scenes = json::parse(list.body).at("extractions");
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_TRUE(scenes[1].at("mask").is_null());
    EXPECT_FALSE(scenes[0].at("viewport").contains("path"));  // no store paths for the page

    // The served images are the stored ones, and decode at the listed size.
    const json stored = svc.Status().at("extractions").at(0);
    for (const char* key : {"viewport", "mask"}) {
        const RawResponse image = RawRequest("GET", svc.Url(scenes[0][key]["url"]), auth);
        ASSERT_EQ(image.status, 200) << key;
        std::ifstream in(stored[key]["path"].get<std::string>(), std::ios::binary);
        EXPECT_EQ(image.body, std::string((std::istreambuf_iterator<char>(in)), {})) << key;
    }
    const std::string id = scenes[1].at("extraction_id");
    const struct {
        std::string path;
        bool token;
        long status;
    } rows[] = {
        {"/extractions", false, 401},
        {"/extractions/" + id + "/viewport.jpg", false, 401},
        {"/extractions/" + id + "/mask.png", true, 404},  // stored without a mask
        {"/extractions/ext_0000000000000000/viewport.jpg", true, 404},
        {"/extractions/" + id + "/metadata.json", true, 404},
        {"/extractions/" + id + "/..%2F..%2Fmodels", true, 404},
    };
    for (const auto& r : rows) {
        const RawResponse res =
            RawRequest("GET", svc.Url(r.path), r.token ? auth : std::vector<std::string>{});
        EXPECT_EQ(res.status, r.status) << r.path;
    }
}

TEST_F(Service, FaultsOnDemand) {
    svc.Fault({{"endpoint", "extractions"}, {"status", 401}, {"times", 1}});
    const std::string body = ExtractionBody().dump();
    EXPECT_EQ(PostJson(svc.ExtractionsUrl(), body, svc.token).status, 401);
    EXPECT_EQ(PostJson(svc.ExtractionsUrl(), body, svc.token).status, 200);

    svc.Control({{"token", "rotated"}});
    EXPECT_EQ(PostJson(svc.ExtractionsUrl(), body, svc.token).status, 401);
    EXPECT_EQ(PostJson(svc.ExtractionsUrl(), body, "rotated").status, 200);
    svc.Control({{"reset", true}});
    EXPECT_EQ(PostJson(svc.ExtractionsUrl(), body, svc.token).status, 200);

    svc.Fault({{"endpoint", "begin"}, {"status", 503}, {"times", -1}});
    EXPECT_EQ(PostJson(svc.ModelsUrl(), BeginBody().dump(), svc.token).status, 503);
    EXPECT_EQ(PostJson(svc.ModelsUrl(), BeginBody().dump(), svc.token).status, 503);
    svc.Control({{"reset", true}});
    EXPECT_EQ(PostJson(svc.ModelsUrl(), BeginBody().dump(), svc.token).status, 200);

    svc.Fault({{"endpoint", "upload"}, {"drop", true}, {"status", 200}});
    const RawResponse dropped = Put(Begin().at("upload_url"), vftest::MakeGlb(64));
    EXPECT_FALSE(dropped.ok);
}

TEST_F(Service, WebAppPageSignInAndTriggers) {
    const RawResponse page = RawRequest("GET", svc.Url("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("window.getFirebaseToken"), std::string::npos);
    EXPECT_NE(page.body.find("extractionProgress"), std::string::npos);

    const RawResponse signin = RawRequest("GET", svc.Url("/__signin"), {svc.KeyHeader()});
    EXPECT_EQ(json::parse(signin.body).at("token"), svc.token);
    svc.Control({{"signin", false}});
    EXPECT_EQ(
        json::parse(RawRequest("GET", svc.Url("/__signin"), {svc.KeyHeader()}).body).at("success"),
        false);

    // Started without a trigger folder: refused, nothing written.
    const RawResponse trig = RawRequest("POST", svc.Url("/__trigger"),
                                        {"Content-Type: application/json", svc.KeyHeader()},
                                        R"({"command":"send_model"})");
    EXPECT_EQ(trig.status, 409);
    EXPECT_EQ(RawRequest("GET", svc.Url("/no/such/page")).status, 404);
}

}  // namespace
}  // namespace Vantagefield
