// The send-model command's pure parts: the begin metadata taken from an export, the user's
// messages (too large, uploaded, and a failed request by its outcome), and the redaction that
// keeps the signed upload address out of logs and messages.
#include <gtest/gtest.h>

#include "Export/SendModelUpload.h"

namespace {

using Vantagefield::UploadOutcome;

TEST(SendModelMessagesTest, MetadataComesFromTheExport) {
    Vantagefield::ModelExportResult r;
    r.fileName = "Demo House.glb";
    r.stats.triangles = 12345;
    r.stats.bbox[0] = 12.5;  // model X
    r.stats.bbox[1] = 8.0;   // height
    r.stats.bbox[2] = 9.25;  // model Y
    r.stats.originalOffset[0] = 100.5;
    r.stats.originalOffset[1] = -20.0;
    r.stats.originalOffset[2] = 0.25;
    r.projectName = "Demo \"House\"";
    r.viewName = "";
    r.appVersion = "Archicad 27.1 build 4010";
    EXPECT_EQ(Vantagefield::BuildBeginJson(Vantagefield::ModelUploadMetadataFrom(r)),
              "{\"phase\":\"begin\",\"source\":\"archicad\",\"file_name\":\"Demo House.glb\","
              "\"triangle_count\":12345,\"bbox_m\":{\"x\":12.5,\"y\":8,\"z\":9.25},"
              "\"original_offset_m\":{\"x\":100.5,\"y\":-20,\"z\":0.25},"
              "\"project_name\":\"Demo \\\"House\\\"\",\"view_name\":null,"
              "\"plugin_version\":\"0.2.0\",\"app_version\":\"Archicad 27.1 build 4010\"}");
}

TEST(SendModelMessagesTest, TooLargeAndUploaded) {
    EXPECT_EQ(Vantagefield::kMaxModelUploadBytes, 209715200u);
    EXPECT_EQ(Vantagefield::BuildModelTooLargeMessage(209715201),
              "Vantagefield: this model is too large to send (200.0 MB, the limit is 200 MB). Hide "
              "some layers and try again.");
    EXPECT_EQ(Vantagefield::BuildModelTooLargeMessage(315621376),
              "Vantagefield: this model is too large to send (301.0 MB, the limit is 200 MB). Hide "
              "some layers and try again.");
    EXPECT_EQ(Vantagefield::BuildModelUploadedMessage(1048576),
              "Vantagefield: model uploaded. 1048576 triangles. You can now place it in the "
              "Location widget.");
}

TEST(SendModelMessagesTest, FailureMessageByOutcome) {
    const struct {
        const char* what;
        UploadOutcome outcome;
        std::int64_t status;
        std::string body;
        std::string message;
    } rows[] = {
        {"could not upload the model file", UploadOutcome::Network, 0, "",
         "Vantagefield: could not upload the model file because of a network error. Check your "
         "connection and try again."},
        {"could not start the upload", UploadOutcome::Forbidden, 403, "{\"message\":\"no\"}",
         "Vantagefield: upload forbidden (403). Please contact support."},
        {"the server rejected the uploaded model", UploadOutcome::Auth, 401, "{\"message\":\"x\"}",
         "Vantagefield: you are not signed in. Sign in via the Vantagefield panel and try again."},
        {"the server rejected the uploaded model", UploadOutcome::Other, 500, "{\"message\":\"x\"}",
         "Vantagefield: the server rejected the uploaded model. Something went wrong on our side. "
         "Try again in a moment."},
        {"could not start the upload", UploadOutcome::Ok, 200,
         "The server did not return an upload address.",
         "Vantagefield: could not start the upload. The server did not return an upload address."},
        {"could not start the upload", UploadOutcome::AspectRatio, 400,
         "{\"message\":\"wrong aspect\"}",
         "Vantagefield: could not start the upload. wrong aspect"},
        // No detail: an HTML page, a JSON answer without "message", an empty body.
        {"could not upload the model file", UploadOutcome::Other, 400, "<html>x</html>",
         "Vantagefield: could not upload the model file."},
        {"could not upload the model file", UploadOutcome::Other, 413, "{\"error\":\"big\"}",
         "Vantagefield: could not upload the model file."},
        {"could not upload the model file", UploadOutcome::Other, 0, "",
         "Vantagefield: could not upload the model file."},
        // A server's text is text: a percent sign stays as it is.
        {"could not start the upload", UploadOutcome::Other, 409, "100% %s busy",
         "Vantagefield: could not start the upload. 100% %s busy"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::BuildUploadFailureMessage(r.what, r.outcome, r.status, r.body),
                  r.message)
            << r.message;
    }
}

TEST(SendModelMessagesTest, RedactsJsonStringValuesOfAKey) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"{\"model_id\":\"\",\"upload_url\":\"https://s/u?sig=abc\",\"key\":\"k\"}",
         "{\"model_id\":\"\",\"upload_url\":\"[redacted]\",\"key\":\"k\"}"},
        {"{\"upload_url\" :\n \"a\\\"b\\\\\",\"x\":1}",
         "{\"upload_url\" :\n \"[redacted]\",\"x\":1}"},
        // Every occurrence, also nested.
        {"{\"upload_url\":\"a\",\"n\":{\"upload_url\":\"b\"}}",
         "{\"upload_url\":\"[redacted]\",\"n\":{\"upload_url\":\"[redacted]\"}}"},
        // Not a string value: nothing to hide; the key inside a hidden value is hidden with it.
        {"{\"upload_url\":null,\"upload_url\":42}", "{\"upload_url\":null,\"upload_url\":42}"},
        {"{\"upload_url\":\"x \\\"upload_url\\\":\\\"y\"}", "{\"upload_url\":\"[redacted]\"}"},
        // Unterminated: hidden to the end.
        {"{\"upload_url\":\"https://s/u?sig=abc", "{\"upload_url\":\"[redacted]"},
        {"{\"upload_url\":\"ab\\", "{\"upload_url\":\"[redacted]"},
        {"no json at all", "no json at all"},
        {"", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::RedactJsonStringField(r.in, "upload_url"), r.out) << r.in;
    }
}

TEST(SendModelMessagesTest, RedactsTheUploadAddressAndItsSecrets) {
    const std::string url =
        "https://store.example/b/m.glb?X-Expires=900&X-Signature=9f8e7d6c5b4a39281706&v=1";
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"denied: " + url, "denied: [redacted]"},
        {"<Error><Sig>9f8e7d6c5b4a39281706</Sig><Q>X-Expires=900&X-Signature=9f8e7d6c5b4a39281706"
         "&v=1</Q></Error>",
         "<Error><Sig>[redacted]</Sig><Q>[redacted]</Q></Error>"},
        // Short query values are left alone: they are not secrets and would hide too much.
        {"v=1 and 900", "v=1 and 900"},
        {"", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::RedactUploadAddress(r.in, url), r.out) << r.in;
    }
    EXPECT_EQ(Vantagefield::RedactUploadAddress("text", ""), "text");
    EXPECT_EQ(Vantagefield::RedactUploadAddress("http://h/p and more", "http://h/p"),
              "[redacted] and more");
}

}  // namespace
