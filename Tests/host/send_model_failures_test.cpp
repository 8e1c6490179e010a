// Every failure of the send's three requests, by request and outcome, with and without a
// signed-in palette: the user's message and its dialog, the web app's events, the log lines, and
// which requests reached the service. The signed upload address never shows up anywhere.
#include "SendModelFixture.h"

namespace sendtest {
namespace {

constexpr const char* kInjected = "{\"message\":\"injected fault\"}";
constexpr const char* kSecretSignature = "5ecret5ignature0123456789abcdef";

using Vantagefield::UploadOutcome;

enum class Phase { Begin, Put, Confirm };

struct Row {
    const char* what;
    Phase phase;
    json control;           // for the service before the send (faults, settings)
    std::string fileName;   // of the export; empty: the default
    UploadOutcome outcome;  // the failure line: outcome, status and body
    long status;
    std::string body;
    std::string message;                  // the user's
    std::vector<std::string> errorLines;  // ERROR lines before the failure line
    bool slow = false;                    // waits out the token refresh: run with the palette only
};

std::string FailureLine(Phase phase, const Row& r) {
    const char* what = phase == Phase::Begin ? "could not start the upload"
                       : phase == Phase::Put ? "could not upload the model file"
                                             : "the server rejected the uploaded model";
    return std::string("SendModel: ") + what +
           " (outcome=" + std::to_string(static_cast<int>(r.outcome)) +
           ", status=" + std::to_string(r.status) + ", body=" + r.body + ")";
}

json FaultAt(const char* endpoint, json fields) {
    fields["endpoint"] = endpoint;
    return json{{"fault", fields}};
}

const std::vector<Row>& Rows() {
    const std::string begin = "Vantagefield: could not start the upload";
    const std::string put = "Vantagefield: could not upload the model file";
    const std::string confirm = "Vantagefield: the server rejected the uploaded model";
    const std::string network = " because of a network error. Check your connection and try again.";
    const std::string noAddress = "The server did not return an upload address.";
    const std::string signedUrl =
        std::string("http://127.0.0.1:9/upload/mdl_q?expires=99&signature=") + kSecretSignature;
    static const std::vector<Row> rows = {
        // Begin.
        {"begin 403",
         Phase::Begin,
         FaultAt("begin", {{"status", 403}}),
         "",
         UploadOutcome::Forbidden,
         403,
         kInjected,
         kForbidden,
         {}},
        {"begin 500",
         Phase::Begin,
         FaultAt("begin", {{"status", 500}}),
         "",
         UploadOutcome::Other,
         500,
         kInjected,
         begin + ". " + kOurSide,
         {}},
        {"begin refused by the service's own check",
         Phase::Begin,
         json::object(),
         "a/b.glb",
         UploadOutcome::Other,
         400,
         "{\"message\":\"\\\"file_name\\\" must be a plain name ending in .glb\"}",
         begin + ". \"file_name\" must be a plain name ending in .glb",
         {}},
        {"begin 400 about the aspect",
         Phase::Begin,
         FaultAt("begin", {{"status", 400}, {"body", "{\"message\":\"bad aspect of things\"}"}}),
         "",
         UploadOutcome::AspectRatio,
         400,
         "{\"message\":\"bad aspect of things\"}",
         begin + ". bad aspect of things",
         {}},
        {"begin 400 whose message has a percent sign",
         Phase::Begin,
         FaultAt("begin", {{"status", 400}, {"body", "{\"message\":\"quota 100% used\"}"}}),
         "",
         UploadOutcome::Other,
         400,
         "{\"message\":\"quota 100% used\"}",
         begin + ". quota 100% used",
         {}},
        {"begin network",
         Phase::Begin,
         FaultAt("begin", {{"drop", true}}),
         "",
         UploadOutcome::Network,
         0,
         "",
         begin + network,
         {}},
        {"begin without upload_url",
         Phase::Begin,
         FaultAt("begin", {{"status", 200}, {"body", "{\"model_id\":\"mdl_x\",\"key\":\"k\"}"}}),
         "",
         UploadOutcome::Ok,
         200,
         noAddress,
         begin + ". " + noAddress,
         {"SendModel: begin returned no model_id/upload_url: "
          "{\"model_id\":\"mdl_x\",\"key\":\"k\"}"}},
        {"begin with an empty model_id",
         Phase::Begin,
         FaultAt("begin", {{"status", 200},
                           {"body", "{\"model_id\":\"\",\"upload_url\":\"" + signedUrl +
                                        "\",\"key\":\"k\"}"}}),
         "",
         UploadOutcome::Ok,
         200,
         noAddress,
         begin + ". " + noAddress,
         {"SendModel: begin returned no model_id/upload_url: "
          "{\"model_id\":\"\",\"upload_url\":\"[redacted]\",\"key\":\"k\"}"}},
        {"begin with a numeric model_id",
         Phase::Begin,
         FaultAt("begin", {{"status", 201},
                           {"body", "{\"model_id\":42,\"upload_url\": \"" + signedUrl + "\"}"}}),
         "",
         UploadOutcome::Ok,
         201,
         noAddress,
         begin + ". " + noAddress,
         {"SendModel: begin returned no model_id/upload_url: "
          "{\"model_id\":42,\"upload_url\": \"[redacted]\"}"}},
        {"begin 401, the refresh brings nothing",
         Phase::Begin,
         FaultAt("begin", {{"status", 401}}),
         "",
         UploadOutcome::Auth,
         401,
         kInjected,
         kNotSignedInRetry,
         {},
         true},
        // PUT to the signed address.
        {"PUT 403",
         Phase::Put,
         FaultAt("upload", {{"status", 403}}),
         "",
         UploadOutcome::Forbidden,
         403,
         kInjected,
         kForbidden,
         {std::string("SendModel: PUT failed, status=403 body=") + kInjected}},
        {"PUT to an expired address",
         Phase::Put,
         json{{"upload_validity_seconds", -60}},
         "",
         UploadOutcome::Forbidden,
         403,
         "{\"message\":\"upload address expired\"}",
         kForbidden,
         {"SendModel: PUT failed, status=403 body={\"message\":\"upload address expired\"}"}},
        {"PUT 500",
         Phase::Put,
         FaultAt("upload", {{"status", 500}}),
         "",
         UploadOutcome::Other,
         500,
         kInjected,
         put + ". " + kOurSide,
         {std::string("SendModel: PUT failed, status=500 body=") + kInjected}},
        {"PUT network",
         Phase::Put,
         FaultAt("upload", {{"drop", true}}),
         "",
         UploadOutcome::Network,
         0,
         "",
         put + network,
         {"SendModel: PUT failed, status=0 body="}},
        {"PUT 401, never retried",
         Phase::Put,
         FaultAt("upload", {{"status", 401}}),
         "",
         UploadOutcome::Auth,
         401,
         kInjected,
         kNotSignedInRetry,
         {std::string("SendModel: PUT failed, status=401 body=") + kInjected}},
        // Confirm.
        {"confirm 403",
         Phase::Confirm,
         FaultAt("confirm", {{"status", 403}}),
         "",
         UploadOutcome::Forbidden,
         403,
         kInjected,
         kForbidden,
         {std::string("SendModel: confirm failed, status=403 body=") + kInjected}},
        {"confirm 500",
         Phase::Confirm,
         FaultAt("confirm", {{"status", 500}}),
         "",
         UploadOutcome::Other,
         500,
         kInjected,
         "Vantagefield: the server rejected the uploaded model. Something went wrong on our side. "
         "Try again in a moment.",
         {std::string("SendModel: confirm failed, status=500 body=") + kInjected}},
        {"confirm 404 in plain text",
         Phase::Confirm,
         FaultAt("confirm",
                 {{"status", 404}, {"body", "no such model"}, {"content_type", "text/plain"}}),
         "",
         UploadOutcome::Other,
         404,
         "no such model",
         confirm + ". no such model",
         {"SendModel: confirm failed, status=404 body=no such model"}},
        {"confirm 400 quoting the signed address",
         Phase::Confirm,
         FaultAt("confirm",
                 {{"status", 400}, {"body", "{\"message\":\"nothing at {upload_url} yet\"}"}}),
         "",
         UploadOutcome::Other,
         400,
         "{\"message\":\"nothing at [redacted] yet\"}",
         confirm + ". nothing at [redacted] yet",
         {"SendModel: confirm failed, status=400 body={\"message\":\"nothing at [redacted] "
          "yet\"}"}},
        {"confirm network",
         Phase::Confirm,
         FaultAt("confirm", {{"drop", true}}),
         "",
         UploadOutcome::Network,
         0,
         "",
         confirm + network,
         {"SendModel: confirm failed, status=0 body="}},
        {"confirm 401, the refresh brings nothing",
         Phase::Confirm,
         FaultAt("confirm", {{"status", 401}}),
         "",
         UploadOutcome::Auth,
         401,
         kInjected,
         kNotSignedInRetry,
         {std::string("SendModel: confirm failed, status=401 body=") + kInjected},
         true},
    };
    return rows;
}

class SendModelFailuresTest : public SendModelTest {};

TEST_F(SendModelFailuresTest, EveryFailureOfTheThreeRequests) {
    for (const Row& r : Rows()) {
        for (const bool withPalette : {false, true}) {
            if (r.slow && !withPalette) continue;
            SCOPED_TRACE(std::string(r.what) +
                         (withPalette ? ", signed-in palette" : ", no palette"));
            svc.Control({{"reset", true}});
            if (!r.control.empty()) svc.Control(r.control);
            ModelExportResult result = Exported(640, GlbOfSize(4096));
            if (!r.fileName.empty()) result.fileName = r.fileName;
            Supply(std::move(result));
            std::shared_ptr<RecordingPalette> palette;
            if (withPalette) palette = UsePalette(kSignedInPalette);
            host().ClearReport();
            const size_t logBefore = LogLines().size();

            EXPECT_EQ(SendAndWait(), NoError);

            // The user's message; the dialog unless the signed-in page shows it, but always for
            // "not signed in".
            const auto report = host().Report();
            ASSERT_EQ(report.size(), 1u);
            EXPECT_EQ(report[0].text, r.message);
            EXPECT_EQ(report[0].alert, !withPalette || r.outcome == UploadOutcome::Auth);

            // The log: the request's own ERROR lines, then the failure line.
            std::vector<std::string> errors;
            const auto lines = LogLines();
            for (size_t i = logBefore; i < lines.size(); ++i) {
                const size_t p = lines[i].find("] ");
                if (lines[i].compare(p - 6, 8, "[ERROR] ") == 0 &&
                    lines[i].find("SendModel: ", p) == p + 2)
                    errors.push_back(lines[i].substr(p + 2));
            }
            std::vector<std::string> expected = r.errorLines;
            expected.push_back(FailureLine(r.phase, r));
            EXPECT_EQ(errors, expected);
            const std::string log = vftest::ReadFile(LogFolder() / "vantagefield.log");
            EXPECT_EQ(log.find(kSecretSignature), std::string::npos);
            EXPECT_EQ(log.find("signature="), std::string::npos);  // the service's own address

            // The web app heard the steps up to the failing request, then the same message.
            if (palette) {
                std::vector<std::string> events = {"progress 5 Exporting", "progress 30 Uploading"};
                if (r.phase == Phase::Confirm) events.push_back("progress 95 Checking");
                events.push_back("error " + r.message);
                EXPECT_EQ(palette->events, events);
                EXPECT_EQ(palette->refreshRequests, r.slow ? 1 : 0);
            }

            // Nothing after the failing request; a 401 without a new token is not sent again.
            const size_t begins = ModelRequests("begin").size();
            const size_t puts = PutRequests().size();
            const size_t confirms = ModelRequests("confirm").size();
            const bool dropped =
                r.outcome == UploadOutcome::Network;  // the service may not get to record it
            if (dropped && r.phase == Phase::Begin) {
                EXPECT_LE(begins, 1u);
            } else {
                EXPECT_EQ(begins, 1u);
            }
            if (r.phase == Phase::Begin) {
                EXPECT_EQ(puts, 0u);
            } else if (dropped && r.phase == Phase::Put) {
                EXPECT_LE(puts, 1u);
            } else {
                EXPECT_EQ(puts, 1u);
            }
            if (r.phase != Phase::Confirm) {
                EXPECT_EQ(confirms, 0u);
            } else if (dropped) {
                EXPECT_LE(confirms, 1u);
            } else {
                EXPECT_EQ(confirms, 1u);
            }
            EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
            seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
        }
    }
}

}  // namespace
}  // namespace sendtest
