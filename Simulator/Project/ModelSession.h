// How the host's API implementation hands a generated model to ModelerAPI objects.
#pragma once

#include <memory>
#include <vector>

#include "ModelerAPI.h"
#include "Project/Project.h"

namespace ModelerAPI::Detail {

// One generated model as a ModelerAPI::Model holds it. Handles read from the model share the
// session; they are stale once the model object is destroyed or filled again (`alive` false).
struct ModelSession {
    std::shared_ptr<const vfsim::Project> project;
    std::shared_ptr<const vfsim::GeneratedModel> model;
    // The bodies of each model element's component, so that a handle reaches its body in one step
    // (every corner query goes there).
    std::vector<const vfsim::Body*> bodies;
    bool alive = true;
};

}  // namespace ModelerAPI::Detail

namespace vfsim {

// Makes `model` hold `generated` of `project` (its earlier handles become stale).
void FillModel(ModelerAPI::Model* model, std::shared_ptr<const Project> project,
               std::shared_ptr<const GeneratedModel> generated);

}  // namespace vfsim
