// V8 links from the project-local prefix and evaluates a script.
#include <libplatform/libplatform.h>
#include <v8-version.h>
#include <v8.h>

#include <gtest/gtest.h>

// Compares the version the headers declare with the one the linked library reports, then takes V8
// through one full life: platform, engine, isolate, context, script, and teardown in reverse.
TEST(V8Smoke, IsVersion10_2AndEvaluatesOnePlusOne) {
    EXPECT_EQ(V8_MAJOR_VERSION, 10);
    EXPECT_EQ(V8_MINOR_VERSION, 2);
    // The position argument 0 makes rfind a prefix test: "10.2.154" would pass, "110.2.1" would
    // not.
    EXPECT_EQ(std::string(v8::V8::GetVersion()).rfind("10.2.", 0), 0u) << v8::V8::GetVersion();

    std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    ASSERT_TRUE(v8::V8::Initialize());

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    v8::Isolate *isolate = v8::Isolate::New(params);
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handleScope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);
        v8::Local<v8::String> source = v8::String::NewFromUtf8Literal(isolate, "1+1");
        v8::Local<v8::Script> script = v8::Script::Compile(context, source).ToLocalChecked();
        v8::Local<v8::Value> result = script->Run(context).ToLocalChecked();
        EXPECT_EQ(result->Int32Value(context).FromJust(), 2);
    }
    // The scopes above have closed, as an isolate must not be disposed while entered. The
    // allocator goes after it, since the isolate frees array buffers through it.
    v8::platform::NotifyIsolateShutdown(platform.get(), isolate);
    isolate->Dispose();
    delete params.array_buffer_allocator;
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
}
