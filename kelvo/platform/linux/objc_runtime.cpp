/*
 * Dispatches calls by name within the process. A selector name is interned to a pointer, a class
 * from the registry in force maps that pointer to a function, and an Invocation carries the
 * arguments in and the result or exception text out. The target and selector must be set before
 * invoke, which hands the function the same Invocation to read and write. A lookup that finds
 * nothing gives null.
 */
#include "kelvo/platform/linux/objc_runtime.h"

#include <unordered_set>

#include <cstdio>

#include "kelvo/base/CLocale.h"
#include "kelvo/base/Utf8.h"

namespace kelvo::platform::objc_runtime {
namespace {

// The caller writes the indent of the first line, so only text after a line break is shifted.
// Nesting adds four spaces per level: "(\n    1\n)" becomes "(\n        1\n    )".
std::string indented(const std::string &text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') {
            out += "    ";
        }
    }
    return out;
}

Registry processRegistry;
// Never null, so registry() dereferences it unchecked.
Registry *registryInForce = &processRegistry;

} // namespace

std::shared_ptr<Number> Number::withDouble(double value) {
    // The value goes into the one field that doubleValue and description pick by type code: _d for
    // "d" and "f", _u for "Q", _i for the rest.
    return std::shared_ptr<Number>(new Number("d", value, 0, 0));
}
std::shared_ptr<Number> Number::withFloat(float value) {
    // Widening to double is exact, so description shows the float's own error: 0.1f prints as
    // 0.100000001490116.
    return std::shared_ptr<Number>(new Number("f", value, 0, 0));
}
std::shared_ptr<Number> Number::withInt(int value) {
    return std::shared_ptr<Number>(new Number("i", 0, value, 0));
}
std::shared_ptr<Number> Number::withLongLong(long long value) {
    return std::shared_ptr<Number>(new Number("q", 0, value, 0));
}
std::shared_ptr<Number> Number::withUnsignedLongLong(unsigned long long value) {
    return std::shared_ptr<Number>(new Number("Q", 0, 0, value));
}
std::shared_ptr<Number> Number::withBool(bool value) {
    return std::shared_ptr<Number>(new Number("c", 0, value ? 1 : 0, 0));
}
std::shared_ptr<Number> Number::withChar(char value) {
    return std::shared_ptr<Number>(new Number("c", 0, value, 0));
}

double Number::doubleValue() const {
    switch (_type[0]) {
    case 'd':
    case 'f':
        return _d;
    case 'Q':
        // Integers above 2^53 may round here; description prints them exactly.
        return static_cast<double>(_u);
    default:
        return static_cast<double>(_i);
    }
}

std::string Number::description() const {
    switch (_type[0]) {
    case 'd':
    case 'f': {
        // snprintf takes its decimal separator from the locale; without this, 1.5 could print as
        // "1,5".
        ScopedCLocale cLocale;
        char text[64];
        // Fifteen digits hide binary rounding: 0.1 + 0.2 prints as 0.3, and 2.0 as 2.
        std::snprintf(text, sizeof text, "%.15g", _d);
        return text;
    }
    case 'Q':
        return std::to_string(_u);
    default:
        return std::to_string(_i);
    }
}

std::shared_ptr<String> String::withUTF8(const std::string &text) {
    if (!isWellFormedUtf8(text)) {
        return nullptr;
    }
    return std::shared_ptr<String>(new String(text));
}

std::string Array::description() const {
    // An empty array gives "(\n)".
    std::string text = "(";
    for (std::size_t i = 0; i < _items.size(); ++i) {
        text += "\n    ";
        text += _items[i] ? indented(_items[i]->description()) : "<null>";
        if (i + 1 < _items.size()) {
            text += ",";
        }
    }
    text += "\n)";
    return text;
}

std::string Dictionary::description() const {
    std::string text = "{";
    // The map is sorted, so entries come out in key order whatever order they were added in.
    for (const auto &[key, value] : _entries) {
        text += "\n    " + key + " = " + (value ? indented(value->description()) : "<null>") + ";";
    }
    text += "\n}";
    return text;
}

MethodSignature::MethodSignature(std::string returnType, std::vector<std::string> parameterTypes)
    : _returnType(std::move(returnType)) {
    _argumentTypes.reserve(parameterTypes.size() + 2);
    // Parameter i therefore sits at index i + 2: parameters "i" and "d" give the list "@", ":",
    // "i", "d".
    _argumentTypes.emplace_back("@");
    _argumentTypes.emplace_back(":");
    for (std::string &type : parameterTypes) {
        _argumentTypes.push_back(std::move(type));
    }
}

const char *MethodSignature::getArgumentTypeAtIndex(std::size_t index) const {
    // The pointer belongs to the signature and must not outlive it.
    return index < _argumentTypes.size() ? _argumentTypes[index].c_str() : "";
}

std::size_t MethodSignature::sizeOfTypeCode(const std::string &code) {
    if (code.size() != 1) {
        // Longer codes count as pointers, so "^i" takes 8 bytes on a 64-bit system.
        return code.empty() ? 0 : sizeof(void *);
    }
    switch (code[0]) {
    case 'c':
    case 'C':
    case 'B':
        return 1;
    case 's':
    case 'S':
        return 2;
    case 'i':
    case 'I':
    case 'f':
        return 4;
    case 'q':
    case 'Q':
    case 'd':
    case 'l':
    case 'L':
        return 8;
    case 'v':
        return 0;
    default:
        return sizeof(void *);
    }
}

std::size_t MethodSignature::methodReturnLength() const {
    return sizeOfTypeCode(_returnType);
}

// The signature must not be null. _signature is declared before _arguments, so it is already set
// when the slots are counted from it.
Invocation::Invocation(std::shared_ptr<const MethodSignature> signature)
    : _signature(std::move(signature)), _arguments(_signature->numberOfArguments()) {}

// Holds the bounds check for argument slots: past the end, setters do nothing and readers give
// zero or null.
Invocation::Slot *Invocation::slotAt(std::size_t index) {
    return index < _arguments.size() ? &_arguments[index] : nullptr;
}

const Invocation::Slot *Invocation::slotAt(std::size_t index) const {
    return index < _arguments.size() ? &_arguments[index] : nullptr;
}

void Invocation::setObjectArgument(std::size_t index, ObjectPtr object) {
    if (Slot *slot = slotAt(index)) {
        // The raw bytes stay untouched, so argument<T>() does not see the object.
        slot->object = std::move(object);
        slot->set = true;
    }
}

bool Invocation::isArgumentSet(std::size_t index) const {
    const Slot *slot = slotAt(index);
    return slot != nullptr && slot->set;
}

ObjectPtr Invocation::objectArgument(std::size_t index) const {
    const Slot *slot = slotAt(index);
    return slot != nullptr ? slot->object : nullptr;
}

bool Invocation::invoke(std::string *exception) {
    // An Invocation can run again, and an exception from the last run must not be reported for
    // this one.
    _exception.clear();
    const Implementation *implementation = _target != nullptr ? _target->implementationForSelector(_selector) : nullptr;
    if (implementation == nullptr) {
        *exception = "unrecognized selector sent to class";
        return false;
    }
    (*implementation)(*this);
    // Empty text means that nothing was raised, so raise() counts only with a description.
    if (!_exception.empty()) {
        *exception = _exception;
        return false;
    }
    return true;
}

void Class::addClassMethod(const std::string &selector, std::shared_ptr<const MethodSignature> signature,
                           Implementation implementation) {
    // Adding a selector again replaces its signature and function.
    _classMethods[selectorFromString(selector)] = Method{std::move(signature), std::move(implementation)};
}

std::shared_ptr<const MethodSignature> Class::methodSignatureForSelector(Selector selector) const {
    const auto found = _classMethods.find(selector);
    return found != _classMethods.end() ? found->second.signature : nullptr;
}

const Implementation *Class::implementationForSelector(Selector selector) const {
    const auto found = _classMethods.find(selector);
    // Points into the map's node, which rehashing does not move, so adding other methods leaves it
    // valid.
    return found != _classMethods.end() ? &found->second.implementation : nullptr;
}

Class *Registry::registerClass(const std::string &name) {
    std::unique_ptr<Class> &slot = _classes[name];
    if (!slot) {
        // The class lives on the heap, so its address holds while the table grows.
        slot = std::make_unique<Class>(name);
    }
    return slot.get();
}

const Class *Registry::classFromString(const std::string &name) const {
    const auto found = _classes.find(name);
    return found != _classes.end() ? found->second.get() : nullptr;
}

Registry &registry() {
    return *registryInForce;
}

// The replacement is not owned and must live until another registry is put in force.
void setRegistryForTesting(Registry *replacement) {
    registryInForce = replacement != nullptr ? replacement : &processRegistry;
}

const Class *classFromString(const std::string &name) {
    return registry().classFromString(name);
}

Selector selectorFromString(const std::string &name) {
    if (name.empty()) {
        return nullptr;
    }
    // Selector names live for the process, as the platform's do.
    static std::unordered_set<std::string> names;
    // Inserting a known name returns the existing element. Set nodes never move and names are
    // never erased, so comparing pointers compares names.
    return &*names.insert(name).first;
}

} // namespace kelvo::platform::objc_runtime
