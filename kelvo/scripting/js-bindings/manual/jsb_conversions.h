#pragma once
// Conversions between script values and native values used by hand-written and generated bindings:
// scalars, strings, math types, kelvo::Value trees, string and float vectors, byte buffers. Each
// returns success; none throws. Main thread only.
#include "kelvo/base/Data.h"
#include "kelvo/base/Value.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec2.h"
#include "kelvo/base/math/Vec3.h"
#include "kelvo/base/math/Vec4.h"
#include "kelvo/network/Downloader.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- Script to native ----
// Integers: a Number narrowed as the se::Value accessor of the width does, or a Boolean as 0 / 1;
// any other type gives 0 and false.
bool seval_to_int32(const se::Value &v, int32_t *ret);
bool seval_to_uint32(const se::Value &v, uint32_t *ret);
bool seval_to_int8(const se::Value &v, int8_t *ret);
bool seval_to_uint8(const se::Value &v, uint8_t *ret);
bool seval_to_int16(const se::Value &v, int16_t *ret);
bool seval_to_uint16(const se::Value &v, uint16_t *ret);
// Numbers only; NaN (also a double that becomes NaN as a float) gives 0 and false.
bool seval_to_float(const se::Value &v, float *ret);
bool seval_to_double(const se::Value &v, double *ret);
// Numbers only (64-bit; also used for sizes).
bool seval_to_ulong(const se::Value &v, uint64_t *ret);
bool seval_to_long(const se::Value &v, int64_t *ret);
// Never fails: a Number by its 32-bit truncation, strings when not empty, objects true.
bool seval_to_boolean(const se::Value &v, bool *ret);
// Never fails: the display text of any value.
bool seval_to_std_string(const se::Value &v, std::string *ret);

// Objects with Number properties. A value that is not an object is reported and leaves the target;
// a missing or non-Number property gives the zero vector (Color4B: opaque black) silently.
bool seval_to_Vec2(const se::Value &v, kelvo::Vec2 *pt);
bool seval_to_Vec3(const se::Value &v, kelvo::Vec3 *pt);
bool seval_to_Color4B(const se::Value &v, kelvo::Color4B *color);
// A typed array (its first 64 bytes over the 16 floats) or an object with m00 to m15.
bool seval_to_Mat4(const se::Value &v, kelvo::Mat4 *mat);

bool seval_to_klvalue(const se::Value &v, kelvo::Value *ret);
// Adds the object's properties; keys already in the map keep their value. Keys arrive whole, as
// strings do (U+0000 kept, lone surrogates as a string's native text holds them), so a receiver
// that writes keys out checks them as it checks texts.
bool seval_to_klvaluemap(const se::Value &v, kelvo::ValueMap *ret);
// Appends the array's elements.
bool seval_to_klvaluevector(const se::Value &v, kelvo::ValueVector *ret);
// Append to the caller's vector; a wrong element empties it.
bool seval_to_std_vector_string(const se::Value &v, std::vector<std::string> *ret);
bool seval_to_std_vector_float(const se::Value &v, std::vector<float> *ret);
// A copy of a typed array's bytes.
bool seval_to_Data(const se::Value &v, kelvo::Data *ret);
// An object with the Numbers countOfMaxProcessingTasks and timeoutInSeconds and the String
// tempFileNameSuffix; anything missing or of another type gives (0, 0, "") and false.
bool seval_to_DownloaderHints(const se::Value &v, kelvo::network::DownloaderHints *ret);
// Texture descriptions: each key the object carries overwrites its field; the rest keep what the
// caller set. Image entries point into the script's typed arrays and are valid during the call only.
bool seval_to_TextureOptions(const se::Value &v, kelvo::renderer::Texture::Options *ret);
bool seval_to_TextureImageOption(const se::Value &v, kelvo::renderer::Texture2D::ImageOption *ret);
// A typed array of a 32-byte header (x, y, width, height, level, flipY, premultiplyAlpha, pixel byte
// length: little-endian 32-bit words) followed by the pixels; the stated length must fit in the array.
bool seval_to_TextureSubImageOption(const se::Value &v, kelvo::renderer::Texture2D::SubImageOption *ret);

// ---- Native to script ----
bool int32_to_seval(int32_t v, se::Value *ret);
bool uint32_to_seval(uint32_t v, se::Value *ret);
bool int16_to_seval(uint16_t v, se::Value *ret);
bool uint8_to_seval(uint8_t v, se::Value *ret);
bool boolean_to_seval(bool v, se::Value *ret);
bool float_to_seval(float v, se::Value *ret);
bool double_to_seval(double v, se::Value *ret);
// Signed 64-bit, rounded to the nearest double.
bool long_to_seval(int64_t v, se::Value *ret);
bool longlong_to_seval(long long v, se::Value *ret);
bool std_string_to_seval(const std::string &v, se::Value *ret);

bool Vec2_to_seval(const kelvo::Vec2 &v, se::Value *ret);
bool Vec3_to_seval(const kelvo::Vec3 &v, se::Value *ret);
bool Vec4_to_seval(const kelvo::Vec4 &v, se::Value *ret);
bool Mat4_to_seval(const kelvo::Mat4 &v, se::Value *ret);
bool Size_to_seval(const kelvo::Size &v, se::Value *ret);
bool Rect_to_seval(const kelvo::Rect &v, se::Value *ret);
bool Color3F_to_seval(const kelvo::Color3F &v, se::Value *ret);

bool klvalue_to_seval(const kelvo::Value &v, se::Value *ret);
bool klvaluevector_to_seval(const kelvo::ValueVector &v, se::Value *ret);
bool klvaluemap_to_seval(const kelvo::ValueMap &v, se::Value *ret);
bool klvaluemapintkey_to_seval(const kelvo::ValueMapIntKey &v, se::Value *ret);
bool std_vector_string_to_seval(const std::vector<std::string> &v, se::Value *ret);
// Empty data gives Null; otherwise a new Uint8Array with a copy, held auto-rooted by the value.
bool Data_to_seval(const kelvo::Data &v, se::Value *ret);
// The same without a copy: the array takes the bytes as its buffer and v is left empty.
bool Data_to_seval(kelvo::Data &&v, se::Value *ret);
// A new plain object with the Strings identifier, requestURL and storagePath of the task.
bool DownloadTask_to_seval(const kelvo::network::DownloadTask &v, se::Value *ret);
