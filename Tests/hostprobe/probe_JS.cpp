// JS.h as the Parts spell it (the host's reference is silent on the JavaScript bridge): an object
// of functions placed in the page, values that cross, and the engine that runs scripts.
#include "JS.h"

namespace hostprobe {

GS::Ref<JS::Object> BridgeObject() {
    GS::Ref<JS::Object> object(new JS::Object("bridge"));
    object->AddItem(GS::Ref<JS::Function>(
        new JS::Function("echo", [](GS::Ref<JS::Base> param) -> GS::Ref<JS::Base> {
            const auto* value = dynamic_cast<const JS::Value*>(param.Get());
            if (!value) return nullptr;
            switch (value->GetType()) {
                case JS::Value::STRING:
                    return GS::Ref<JS::Base>(new JS::Value(value->GetString()));
                case JS::Value::DOUBLE:
                    return GS::Ref<JS::Base>(new JS::Value(value->GetDouble()));
                case JS::Value::BOOL:
                    return GS::Ref<JS::Base>(new JS::Value(value->GetBool()));
                case JS::Value::UNDEFINED:
                    break;
            }
            return GS::Ref<JS::Base>(new JS::Value());
        })));
    return object;
}

bool PlaceInPage(JavascriptEngine& engine) {
    return engine.RegisterAsynchJSObject(BridgeObject()) &&
           engine.ExecuteJS("window.bridge.echo('x');");
}

}  // namespace hostprobe
