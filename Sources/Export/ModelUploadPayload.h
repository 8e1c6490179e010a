// Wire formats of the model upload: the begin and confirm bodies, the reading of fields from the
// service's answers, and the short user-facing detail of a failed answer. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vantagefield {

// What the begin request tells the service about a model. Distances in metres; the bounding box
// in the axis order of the .glb file, the original offset in the model's own axes.
struct ModelUploadMetadata {
    std::string source;
    std::string fileName;
    std::uint32_t triangleCount = 0;
    double bboxX = 0.0;
    double bboxY = 0.0;
    double bboxZ = 0.0;
    double originalOffsetX = 0.0;
    double originalOffsetY = 0.0;
    double originalOffsetZ = 0.0;
    std::string projectName;
    std::string viewName;
    std::string pluginVersion;
    std::string appVersion;
};

// {"phase":"begin",...} without white space, keys in their fixed order.
std::string BuildBeginJson(const ModelUploadMetadata& metadata);

// {"phase":"confirm","model_id":"..."}.
std::string BuildConfirmJson(const std::string& modelId);

// The string value of the first occurrence of "key" anywhere in the text; empty when there is
// none, when it is not a string, or when the text ends inside it. A scan, not a JSON parser.
std::string ExtractJsonStringField(const std::string& json, const std::string& key);

// A short detail for the user about a failed answer, possibly empty: a fixed text for 5xx, the
// "message" of a JSON answer, nothing for an HTML page, else the first 300 bytes of the body.
std::string ServerFailureDetail(std::int64_t httpStatus, const std::string& body);

// "%.6f" without trailing zeros or point; "0" for non-finite values and for a negative zero.
std::string FormatMeters(double value);

// null for an empty text, else the text as a JSON string.
std::string JsonStringOrNull(const std::string& text);

}  // namespace Vantagefield
