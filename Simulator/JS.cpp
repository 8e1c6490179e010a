// JS host library: the values, functions and objects that cross the browser bridge, and the
// engine interface's base. Plain values; the engines that carry them are in Browser/.
#include "JS.h"

#include "Core/SimHost.h"

namespace JS {

Base::~Base() = default;

Value::Value() = default;
Value::Value(bool value) : type_(BOOL), bool_(value) {}
Value::Value(double value) : type_(DOUBLE), double_(value) {}
Value::Value(const GS::UniString& value) : type_(STRING), string_(value) {}
Value::Value(const char* utf8) : type_(STRING), string_(utf8) {}
Value::~Value() = default;

Value::ValueType Value::GetType() const {
    return type_;
}

bool Value::GetBool() const {
    return type_ == BOOL && bool_;
}

double Value::GetDouble() const {
    return type_ == DOUBLE ? double_ : 0.0;
}

GS::UniString Value::GetString() const {
    return type_ == STRING ? string_ : GS::UniString();
}

Function::Function(const GS::UniString& name, Callback callback)
    : name_(name), callback_(std::move(callback)) {}
Function::~Function() = default;

GS::UniString Function::GetName() const {
    return name_;
}

GS::Ref<Base> Function::Call(GS::Ref<Base> param) const {
    VFSIM_ENTER_THROWING("JS::Function::Call");
    if (!callback_) return nullptr;
    return callback_(std::move(param));
}

Object::Object(const GS::UniString& name) : name_(name) {}
Object::~Object() = default;

bool Object::AddItem(GS::Ref<Function> function) {
    if (!function || function->GetName().IsEmpty()) return false;
    for (const auto& f : items_)
        if (f->GetName() == function->GetName()) return false;
    items_.push_back(std::move(function));
    return true;
}

GS::UniString Object::GetName() const {
    return name_;
}

const std::vector<GS::Ref<Function>>& Object::GetItems() const {
    return items_;
}

}  // namespace JS

JavascriptEngine::~JavascriptEngine() = default;
