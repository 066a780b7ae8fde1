#include "kelvo/platform/linux/objc_runtime.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

namespace objc = kelvo::platform::objc_runtime;

TEST(ObjcRuntimeTest, ClassesAndSelectorsAreFoundByName) {
    objc::Registry registry;
    objc::setRegistryForTesting(&registry);
    objc::Class *cls = registry.registerClass("Greeter");
    // Registering a name again returns the existing class, so methods added to it are kept.
    EXPECT_EQ(registry.registerClass("Greeter"), cls);
    // The signature lists only the method's own arguments. The target and the selector come first
    // as arguments 0 and 1, so the first own argument is number 2 and the total is 3.
    cls->addClassMethod("greet:", std::make_shared<objc::MethodSignature>("@", std::vector<std::string>{"@"}),
                        [](objc::Invocation &inv) {
                            inv.setReturnObject(objc::String::withUTF8("hi " + inv.objectArgument(2)->description()));
                        });
    EXPECT_EQ(objc::classFromString("Greeter"), cls);
    EXPECT_EQ(objc::classFromString("Utils"), nullptr) << "the test registry holds only its own classes";
    // Built from separate strings, yet equal as pointers: selectors are matched by their text and
    // can then be compared by address.
    EXPECT_EQ(objc::selectorFromString("greet:"), objc::selectorFromString(std::string("greet") + ":"));
    EXPECT_EQ(objc::selectorFromString(""), nullptr);
    EXPECT_EQ(cls->methodSignatureForSelector(objc::selectorFromString("other")), nullptr);

    auto signature = cls->methodSignatureForSelector(objc::selectorFromString("greet:"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->numberOfArguments(), 3u);
    EXPECT_STREQ(signature->getArgumentTypeAtIndex(0), "@");
    EXPECT_STREQ(signature->getArgumentTypeAtIndex(1), ":");
    EXPECT_STREQ(signature->getArgumentTypeAtIndex(2), "@");
    objc::Invocation invocation(signature);
    invocation.setTarget(cls);
    invocation.setSelector(objc::selectorFromString("greet:"));
    // A number is passed where the method expects an object; its description is "3", which makes
    // the reply "hi 3".
    invocation.setObjectArgument(2, objc::Number::withInt(3));
    std::string exception;
    ASSERT_TRUE(invocation.invoke(&exception));
    EXPECT_EQ(invocation.returnObject()->description(), "hi 3");
    // The registry is a local object, so it must be uninstalled before it goes out of scope.
    objc::setRegistryForTesting(nullptr);
}

TEST(ObjcRuntimeTest, TypeCodeSizesAndBoxedValues) {
    const std::pair<const char *, std::size_t> sizes[] = {{"v", 0}, {"c", 1}, {"C", 1}, {"B", 1}, {"s", 2},
                                                          {"S", 2}, {"i", 4}, {"I", 4}, {"f", 4}, {"q", 8},
                                                          {"Q", 8}, {"d", 8}, {"@", 8}};
    for (const auto &[code, size] : sizes) {
        EXPECT_EQ(objc::MethodSignature::sizeOfTypeCode(code), size) << code;
    }
    // Number descriptions do not follow the process locale.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(objc::Number::withDouble(2.5)->description(), "2.5");
    std::setlocale(LC_ALL, "C");
    // A boxed boolean reports the code of a signed char, not "B".
    EXPECT_STREQ(objc::Number::withBool(true)->objCType(), "c");
    EXPECT_TRUE(objc::Number::withBool(true)->boolValue());
    // The largest unsigned 64-bit value; passing through a signed type would turn it into -1.
    EXPECT_EQ(objc::Number::withUnsignedLongLong(18446744073709551615ull)->description(), "18446744073709551615");
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    EXPECT_EQ(objc::String::withUTF8("\xc3\x28"), nullptr) << "invalid UTF-8 makes no text object";
    EXPECT_EQ(objc::String::withUTF8("\xed\xa0\x80"), nullptr) << "an encoded surrogate is not UTF-8";
    EXPECT_NE(objc::String::withUTF8("\xf0\x9f\x98\x80"), nullptr);
    const objc::Dictionary dictionary({{"a", objc::Number::withInt(1)}});
    // Each entry stands on its own line, indented by four spaces and closed by a semicolon.
    EXPECT_EQ(dictionary.description(), "{\n    a = 1;\n}");
}

} // namespace
