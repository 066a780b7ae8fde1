// The pointer-keyed table behind the native maps: lookups against a reference map through random
// inserts and erases (crowded keys make long probe runs), growth and shrinking, and erasing while
// iterating.
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

using Map = se::PointerMap<int>;

void *key(uintptr_t n) {
    // Neighbouring addresses, with the null pointer among them.
    return reinterpret_cast<void *>(n * 16);
}

// Keys the map cannot store as short codes, among aligned neighbours it can: misaligned addresses,
// addresses far from the rest, and addresses on both sides of where the short codes end.
void *mixedKey(uintptr_t n) {
    const uintptr_t near = 0x5600'0000'0000u + (n / 4) * 16;
    switch (n % 4) {
    case 0:
        return reinterpret_cast<void *>(near);
    case 1:
        return reinterpret_cast<void *>(near + 8);
    case 2:
        return reinterpret_cast<void *>(0x7f00'0000'0000u + (n / 4) * 16);
    default:
        // Across the last address a short code reaches when the first key was a near one.
        return reinterpret_cast<void *>(0x5600'0000'0000u + (uintptr_t{1} << 35) - 1024 + (n / 4) * 16);
    }
}

void expectSame(const Map &m, const std::map<void *, int> &ref) {
    ASSERT_EQ(m.size(), ref.size());
    size_t seen = 0;
    for (const auto &[k, v] : m) {
        auto it = ref.find(k);
        ASSERT_NE(it, ref.end()) << k;
        EXPECT_EQ(v, it->second);
        ++seen;
    }
    EXPECT_EQ(seen, ref.size()) << "every entry is iterated once";
}

class PointerMapKeysTest : public ::testing::TestWithParam<void *(*)(uintptr_t)> {};

TEST_P(PointerMapKeysTest, AgreesWithAReferenceMapThroughRandomChanges) {
    Map m;
    std::map<void *, int> ref;
    std::mt19937 rng(12345);
    // Few distinct keys against many operations: runs form, wrap around the table's end and are
    // cut by erases, which is where shifting entries back can lose or strand one.
    std::uniform_int_distribution<uintptr_t> pick(0, 700);
    for (int step = 0; step < 200000; ++step) {
        void *k = GetParam()(pick(rng));
        switch (rng() % 4) {
        case 0:
        case 1: {
            int v = step;
            m.emplace(k, v);
            ref.emplace(k, v);
            break;
        }
        case 2:
            EXPECT_EQ(m.erase(k), ref.erase(k));
            break;
        case 3: {
            auto it = m.find(k);
            auto rit = ref.find(k);
            ASSERT_EQ(it != m.end(), rit != ref.end()) << "step " << step;
            int *value = m.findValue(k);
            ASSERT_EQ(value != nullptr, rit != ref.end()) << "step " << step;
            if (it != m.end()) {
                EXPECT_EQ(value, &it->second);
                EXPECT_EQ(it->first, k);
                EXPECT_EQ(it->second, rit->second) << "a present key keeps its first value";
                m.erase(it);
                ref.erase(rit);
            }
            break;
        }
        }
        if (step % 5000 == 0) {
            expectSame(m, ref);
        }
    }
    expectSame(m, ref);
}

INSTANTIATE_TEST_SUITE_P(Keys, PointerMapKeysTest, ::testing::Values(&key, &mixedKey));

TEST(PointerMapTest, GrowsWithItsEntriesAndShrinksOnceMostAreGone) {
    Map m;
    EXPECT_EQ(m.capacity(), 0u);
    EXPECT_EQ(m.find(key(1)), m.end());
    for (uintptr_t i = 1; i <= 100000; ++i) {
        m.emplace(key(i), static_cast<int>(i));
    }
    EXPECT_GE(m.capacity() * 3, m.size() * 4) << "never more than three quarters full";
    const size_t full = m.capacity();
    for (uintptr_t i = 11; i <= 100000; ++i) {
        m.erase(key(i));
    }
    EXPECT_EQ(m.capacity(), full) << "erasing never moves the table";
    // Refilled at once, as the next frame refills what a collection emptied: the table stays.
    for (uintptr_t i = 11; i <= 20000; ++i) {
        m.emplace(key(i), static_cast<int>(i));
    }
    EXPECT_EQ(m.capacity(), full) << "a table refilled after a collection is not rebuilt";
    for (uintptr_t i = 11; i <= 20000; ++i) {
        m.erase(key(i));
    }
    // Left nearly empty while entries come and go: it gives the memory back.
    for (uintptr_t i = 0; i < full / 8; ++i) {
        m.emplace(key(200000), 0);
        m.erase(key(200000));
    }
    m.emplace(key(200000), 0);
    EXPECT_EQ(m.size(), 11u);
    EXPECT_LE(m.capacity(), 32u) << "a table that stays nearly empty gives the memory back";
    for (uintptr_t i = 1; i <= 10; ++i) {
        ASSERT_NE(m.find(key(i)), m.end());
        EXPECT_EQ(m.find(key(i))->second, static_cast<int>(i));
    }
    m.clear();
    EXPECT_EQ(m.capacity(), 0u);
    EXPECT_EQ(m.begin(), m.end());
}

TEST(PointerMapTest, ErasingWhileIteratingKeepsEveryOtherEntry) {
    Map m;
    std::map<void *, int> ref;
    for (uintptr_t i = 0; i < 5000; ++i) {
        m.emplace(mixedKey(i * 7), static_cast<int>(i));
        if (i % 3 != 0) {
            ref.emplace(mixedKey(i * 7), static_cast<int>(i));
        }
    }
    for (auto it = m.begin(); it != m.end();) {
        it = it->second % 3 == 0 ? m.erase(it) : ++it;
    }
    expectSame(m, ref);
}

// Addresses a fixed stride apart, as allocators and pools hand them out. Some strides line the plain
// hash up into long runs, and the table then places everything again with a mixing hash, in the
// middle of inserting; entries placed before and after must all stay findable and erasable.
TEST(PointerMapTest, StridedKeysStayFoundWhateverTheStride) {
    for (uintptr_t stride : {uintptr_t{16}, uintptr_t{48}, uintptr_t{144}, uintptr_t{272}, uintptr_t{65536}, uintptr_t{1} << 20}) {
        SCOPED_TRACE(stride);
        Map m;
        std::map<void *, int> ref;
        auto strided = [stride](uintptr_t i) { return reinterpret_cast<void *>(0x7f0000000000u + i * stride); };
        for (uintptr_t i = 0; i < 30000; ++i) {
            m.emplace(strided(i), static_cast<int>(i));
            ref.emplace(strided(i), static_cast<int>(i));
        }
        for (uintptr_t i = 0; i < 30000; i += 2) {
            EXPECT_EQ(m.erase(strided(i)), 1u);
            ref.erase(strided(i));
        }
        for (uintptr_t i = 30000; i < 40000; ++i) {
            m.emplace(strided(i), static_cast<int>(i));
            ref.emplace(strided(i), static_cast<int>(i));
        }
        expectSame(m, ref);
        for (uintptr_t i = 0; i < 40000; ++i) {
            auto it = m.find(strided(i));
            ASSERT_EQ(it != m.end(), ref.count(strided(i)) == 1) << i;
            if (it != m.end()) {
                EXPECT_EQ(it->second, static_cast<int>(i));
            }
        }
    }
}

} // namespace
