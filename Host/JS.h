// The host's JavaScript bridge: values that cross between a page and the add-on, functions and
// objects that the add-on places in a page, and the engine interface of the browser control.
// Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "GSRoot.h"

namespace JS {

// Anything that crosses the bridge.
class Base {
public:
    virtual ~Base();

protected:
    Base() = default;
};

// A plain JavaScript value.
class Value : public Base {
public:
    enum ValueType : Int32 {
        UNDEFINED = 0,
        BOOL = 1,
        DOUBLE = 2,  // every JavaScript number
        STRING = 3,
    };

    Value();  // undefined
    explicit Value(bool value);
    explicit Value(double value);
    explicit Value(const GS::UniString& value);
    explicit Value(const char* utf8);
    ~Value() override;

    ValueType GetType() const;
    // Each getter gives false, 0.0 or the empty string for a value of another type.
    bool GetBool() const;
    double GetDouble() const;
    GS::UniString GetString() const;

private:
    ValueType type_ = UNDEFINED;
    bool bool_ = false;
    double double_ = 0.0;
    GS::UniString string_;
};

// A function that a page can call on a registered object. The page's first argument reaches the
// callback as a Value (undefined when missing; objects, arrays and functions also arrive as
// undefined); the callback's result, a Value or null for undefined, resolves the page's promise.
class Function : public Base {
public:
    using Callback = std::function<GS::Ref<Base>(GS::Ref<Base>)>;

    Function(const GS::UniString& name, Callback callback);
    ~Function() override;

    GS::UniString GetName() const;
    // Runs the callback with `param`, as the engine does when the page calls the function. An
    // exception of the callback goes to the caller (the engine rejects the page's promise).
    GS::Ref<Base> Call(GS::Ref<Base> param) const;

private:
    GS::UniString name_;
    Callback callback_;
};

// A named object of functions, placed in a page as window.<name>.
class Object : public Base {
public:
    explicit Object(const GS::UniString& name);
    ~Object() override;

    // Adds `function` after those already added; false, and nothing added, when it is null, has
    // an empty name, or its name is already taken in this object.
    bool AddItem(GS::Ref<Function> function);

    GS::UniString GetName() const;
    const std::vector<GS::Ref<Function>>& GetItems() const;  // in the order added

private:
    GS::UniString name_;
    std::vector<GS::Ref<Function>> items_;
};

}  // namespace JS

// The script side of a browser control.
class JavascriptEngine {
public:
    virtual ~JavascriptEngine();

    // Runs `script` in the page shown and does not wait for it to finish; errors inside the page
    // are not reported. False when there is no page to run it in.
    virtual bool ExecuteJS(const GS::UniString& script) = 0;

    // Places `object` in the page as window.<object name>. The registration holds for the page
    // shown or loading when it is made; a page loaded later needs it again. Registering the same
    // object again is allowed. False for a null object or an empty name.
    virtual bool RegisterAsynchJSObject(GS::Ref<JS::Object> object) = 0;

protected:
    JavascriptEngine() = default;
};
