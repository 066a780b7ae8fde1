// Matrix product and point transform throughput of the math kernels, each beside a plain loop of the same
// arithmetic. The *_Ratio benchmarks time both in one iteration and report engine time / plain time.
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec3.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using kelvo::Mat4;
using kelvo::Vec3;

// Number of matrices or points handled in one benchmark iteration; the input and output vectors
// are all sized from it, and the loops index up to it without checking.
constexpr int kCount = 1024;

std::vector<Mat4> makeMatrices() {
    std::vector<Mat4> out(kCount);
    for (int i = 0; i < kCount; ++i) {
        for (int k = 0; k < 16; ++k) {
            // The remainder runs from 0 to 16, so values lie between -1 and 1 in steps of 0.125,
            // all exact in binary. For i = 2 and k = 5, 29 % 17 = 12 gives 0.5.
            out[i].m[k] = static_cast<float>((i * 7 + k * 3) % 17) * 0.125f - 1.0f;
        }
        out[i].m[15] = 1.0f;
    }
    return out;
}

std::vector<float> makePoints() {
    std::vector<float> out(kCount * 3);
    for (int i = 0; i < kCount * 3; ++i) {
        // Values run from -25 to 25 in steps of 0.5 and start over every 101 floats. As 101 is not
        // a multiple of 3, each restart falls on a different coordinate than the one before.
        out[i] = static_cast<float>(i % 101) * 0.5f - 25.0f;
    }
    return out;
}

Mat4 transformMatrix() {
    Mat4 m;
    // A perspective matrix makes w depend on the point, so the projection benchmarks have a real
    // divide to do.
    Mat4::createPerspective(60, 1.5f, 1, 100, &m);
    m.translate(1, 2, -3);
    return m;
}

// The same column-major product, written as the obvious triple loop.
void plainMultiply(const float *a, const float *b, float *dst) {
    // The result is collected here and copied at the end, so dst may be the same array as a or b.
    // Element 4 * j + i is row i of column j: j = 1, i = 2 fills out[6] from a[2], a[6], a[10],
    // a[14] and b[4] to b[7].
    float out[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            out[4 * j + i] =
                a[i] * b[4 * j] + a[4 + i] * b[4 * j + 1] + a[8 + i] * b[4 * j + 2] + a[12 + i] * b[4 * j + 3];
        }
    }
    for (int k = 0; k < 16; ++k) {
        dst[k] = out[k];
    }
}

// out must already hold kCount elements, since results are written by index and nothing is
// appended.
void engineMultiplyAll(const std::vector<Mat4> &in, const Mat4 &b, std::vector<Mat4> &out) {
    for (int i = 0; i < kCount; ++i) {
        Mat4::multiply(in[i], b, &out[i]);
    }
}

void plainMultiplyAll(const std::vector<Mat4> &in, const Mat4 &b, std::vector<Mat4> &out) {
    for (int i = 0; i < kCount; ++i) {
        plainMultiply(in[i].m, b.m, out[i].m);
    }
}

// Local vertex positions into world space, in place, as the middleware does (z = 0 dropped in; w = 1).
void engineTransformAll(const Mat4 &m, std::vector<float> &pts) {
    for (int i = 0; i < kCount; ++i) {
        float *p = &pts[i * 3];
        m.transformVector(p[0], p[1], p[2], 1.0f, p);
    }
}

void plainTransformAll(const Mat4 &mat, std::vector<float> &pts) {
    const float *m = mat.m;
    for (int i = 0; i < kCount; ++i) {
        float *p = &pts[i * 3];
        // The coordinates are copied first because the results overwrite them: p[0] is replaced
        // before p[1] and p[2] are computed from the old x.
        const float x = p[0], y = p[1], z = p[2];
        // With w taken as 1, the translation m[12] is added unscaled. The bottom row of the matrix
        // is not evaluated and no divide takes place, unlike in plainProjectAll.
        p[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
        p[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
        p[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
    }
}

// Points through a projective matrix with the divide by w.
void engineProjectAll(const Mat4 &m, const std::vector<Vec3> &in, std::vector<Vec3> &out) {
    for (int i = 0; i < kCount; ++i) {
        Vec3::transformMat4(in[i], m, &out[i]);
    }
}

void plainProjectAll(const Mat4 &mat, const std::vector<Vec3> &in, std::vector<Vec3> &out) {
    const float *m = mat.m;
    for (int i = 0; i < kCount; ++i) {
        const float x = in[i].x, y = in[i].y, z = in[i].z;
        const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
        // A w of exactly zero uses the factor 1, leaving the point undivided instead of producing
        // infinities. Otherwise one reciprocal serves all three coordinates, for example w = 4
        // gives 0.25.
        const float f = w == 0.0f ? 1.0f : 1.0f / w;
        out[i].x = (m[0] * x + m[4] * y + m[8] * z + m[12]) * f;
        out[i].y = (m[1] * x + m[5] * y + m[9] * z + m[13]) * f;
        out[i].z = (m[2] * x + m[6] * y + m[10] * z + m[14]) * f;
    }
}

std::vector<Vec3> makeVec3s() {
    const std::vector<float> p = makePoints();
    std::vector<Vec3> out(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Regroups the floats of makePoints in threes, so point 1 is (-23.5, -23, -22.5).
        out[i] = Vec3(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
    }
    return out;
}

void BM_Mat4Multiply(benchmark::State &state) {
    // Inputs and the output vector are prepared before the loop, so neither filling nor allocating
    // them is timed.
    const auto in = makeMatrices();
    const Mat4 b = transformMatrix();
    std::vector<Mat4> out(kCount);
    for (auto _ : state) {
        engineMultiplyAll(in, b, out);
        // Letting the pointer escape and then clobbering memory forces the compiler to treat the
        // results as read; without the pair it could drop the stores or the whole computation.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Makes the reported rate matrices per second, not passes over the array per second.
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat4Multiply);

void BM_Mat4Multiply_PlainLoop(benchmark::State &state) {
    const auto in = makeMatrices();
    const Mat4 b = transformMatrix();
    std::vector<Mat4> out(kCount);
    for (auto _ : state) {
        plainMultiplyAll(in, b, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat4Multiply_PlainLoop);

void BM_Mat4TransformVector(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    auto pts = makePoints();
    for (auto _ : state) {
        engineTransformAll(m, pts);
        benchmark::DoNotOptimize(pts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat4TransformVector);

void BM_Mat4TransformVector_PlainLoop(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    auto pts = makePoints();
    for (auto _ : state) {
        plainTransformAll(m, pts);
        benchmark::DoNotOptimize(pts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat4TransformVector_PlainLoop);

void BM_Vec3TransformMat4(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    // The input is only read and the results go to a separate vector, so every iteration projects
    // the same points.
    const auto in = makeVec3s();
    std::vector<Vec3> out(kCount);
    for (auto _ : state) {
        engineProjectAll(m, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Vec3TransformMat4);

void BM_Vec3TransformMat4_PlainLoop(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    const auto in = makeVec3s();
    std::vector<Vec3> out(kCount);
    for (auto _ : state) {
        plainProjectAll(m, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Vec3TransformMat4_PlainLoop);

// Times engine and plain work alternately in the same iterations, so both see the same machine state.
template <typename Engine, typename Plain> void runRatio(benchmark::State &state, Engine engine, Plain plain) {
    using Clock = std::chrono::steady_clock;
    // Only these two sums feed the counters. The time the benchmark library prints for the same
    // run covers both halves and the clock reads.
    double engineNs = 0, plainNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        engine();
        // Placed before the clock read so that the engine's writes have to be issued within its
        // own interval and are not put off into the plain half.
        benchmark::ClobberMemory();
        // One reading ends the engine interval and starts the plain one, so no time falls between
        // them.
        auto t1 = Clock::now();
        plain();
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        engineNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double items = static_cast<double>(state.iterations()) * kCount;
    state.counters["engine_ns_per_item"] = engineNs / items;
    state.counters["plain_ns_per_item"] = plainNs / items;
    // Below 1 the engine is faster: 3,000 ns against 4,000 ns gives 0.75. If the plain time sums
    // to zero, 0 is reported in place of a division by zero.
    state.counters["ratio"] = plainNs > 0 ? engineNs / plainNs : 0;
}

void BM_Mat4Multiply_Ratio(benchmark::State &state) {
    const auto in = makeMatrices();
    const Mat4 b = transformMatrix();
    std::vector<Mat4> out(kCount);
    runRatio(
        state, [&] { engineMultiplyAll(in, b, out); }, [&] { plainMultiplyAll(in, b, out); });
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_Mat4Multiply_Ratio);

void BM_Mat4TransformVector_Ratio(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    // The transforms work in place, so each side gets its own copy of the points; with a shared
    // one, each would start from the other's output.
    auto a = makePoints();
    auto b = makePoints();
    runRatio(
        state, [&] { engineTransformAll(m, a); }, [&] { plainTransformAll(m, b); });
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
}
BENCHMARK(BM_Mat4TransformVector_Ratio);

void BM_Vec3TransformMat4_Ratio(benchmark::State &state) {
    const Mat4 m = transformMatrix();
    const auto in = makeVec3s();
    std::vector<Vec3> out(kCount);
    // The shared input is not modified, so both sides project identical points in every iteration.
    runRatio(
        state, [&] { engineProjectAll(m, in, out); }, [&] { plainProjectAll(m, in, out); });
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_Vec3TransformMat4_Ratio);

} // namespace
