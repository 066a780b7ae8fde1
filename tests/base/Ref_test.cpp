/*
 * Covers reference counting, delayed release through pools, and the smart pointer built on them.
 * Autoreleasing leaves the count as it is and adds an entry to the current pool; clearing the pool
 * then performs one release per entry. Test objects write their names to a journal as they die, so
 * the journal shows both when and in what order objects were destroyed. It must outlive every
 * object that points to it.
 */
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records its own destruction in a shared journal, by name.
class Tracked : public kelvo::Ref {
public:
    Tracked(std::vector<std::string> *journal, std::string name) : _journal(journal), _name(std::move(name)) {}
    ~Tracked() override { _journal->push_back(_name); }

    // Returns an object whose one reference belongs to the pool. The caller must retain it to use
    // it after the next clear.
    static Tracked *create(std::vector<std::string> *journal, std::string name) {
        auto *object = new Tracked(journal, std::move(name));
        object->autorelease();
        return object;
    }

private:
    std::vector<std::string> *_journal;
    std::string _name;
};

// Autoreleases a fresh object from its destructor, as engine objects do when they drop children.
class SpawnsOnDestroy : public kelvo::Ref {
public:
    explicit SpawnsOnDestroy(std::vector<std::string> *journal) : _journal(journal) {}
    ~SpawnsOnDestroy() override {
        _journal->push_back("parent");
        // Runs while the pool is being drained when the parent dies there, so the new entry
        // arrives in the middle of a clear.
        Tracked::create(_journal, "child");
    }

private:
    std::vector<std::string> *_journal;
};

// Asks the stack on every call, so the result follows inner pools as they come and go.
kelvo::ReleasePool *pool() {
    return kelvo::ReleasePoolStack::getInstance()->currentPool();
}

class ReleasePoolTest : public ::testing::Test {
protected:
    // Each test starts with an empty pool, whatever ran before.
    void SetUp() override { pool()->clear(); }
    // Clears the pool while the journal still exists; an object left for a later drain would write
    // to a destroyed vector.
    void TearDown() override { pool()->clear(); }
    std::vector<std::string> journal;
};

TEST(RefTest, CountsFromOneAndDeletesAtZero) {
    std::vector<std::string> journal;
    auto *object = new Tracked(&journal, "a");
    EXPECT_EQ(object->getReferenceCount(), 1u);
    object->retain();
    EXPECT_EQ(object->getReferenceCount(), 2u);
    object->release();
    EXPECT_TRUE(journal.empty());
    // The last release deletes the object, so the pointer must not be used after it.
    object->release();
    EXPECT_EQ(journal, std::vector<std::string>{"a"});
}

TEST_F(ReleasePoolTest, FirstPoolIsTheProcessPool) {
    ASSERT_NE(pool(), nullptr);
    EXPECT_EQ(pool()->getName(), "autorelease pool");
    EXPECT_EQ(kelvo::ReleasePoolStack::getInstance(), kelvo::ReleasePoolStack::getInstance());
}

TEST_F(ReleasePoolTest, ObjectsOfAFrameDieAtThatFramesDrainAndNotBefore) {
    // Frame 1: two objects autoreleased, one of them kept by a holder.
    Tracked *loose = Tracked::create(&journal, "loose");
    Tracked *kept = Tracked::create(&journal, "kept");
    // The count is now 2. The drain takes one away and leaves the holder's reference.
    kept->retain();
    EXPECT_EQ(loose->getReferenceCount(), 1u) << "autorelease must not change the count";
    EXPECT_TRUE(journal.empty()) << "nothing may die before the drain";
    pool()->clear(); // end of frame 1
    EXPECT_EQ(journal, std::vector<std::string>{"loose"});
    EXPECT_EQ(kept->getReferenceCount(), 1u);

    // Frame 2: the survivor is dropped and autoreleased again; it lives until this frame's drain.
    kept->autorelease();
    EXPECT_EQ(journal.size(), 1u);
    pool()->clear(); // end of frame 2
    EXPECT_EQ(journal, (std::vector<std::string>{"loose", "kept"}));
}

TEST_F(ReleasePoolTest, DrainReleasesInOrderAndOncePerEntry) {
    Tracked *first = Tracked::create(&journal, "first");
    Tracked::create(&journal, "second");
    first->retain();
    // The entries are now first, second, first, and "first" has a count of 2. The drain lowers it
    // to 1, destroys "second", then reaches the last entry and destroys "first".
    first->autorelease(); // a second entry stands for a second release
    pool()->clear();
    EXPECT_EQ(journal, (std::vector<std::string>{"second", "first"}));
}

TEST_F(ReleasePoolTest, ObjectAutoreleasedDuringDrainWaitsForNextDrain) {
    (new SpawnsOnDestroy(&journal))->autorelease();
    // The first clear destroys the parent, whose destructor autoreleases the child. The child must
    // still be alive afterwards and die only in the second clear.
    pool()->clear();
    EXPECT_EQ(journal, std::vector<std::string>{"parent"});
    pool()->clear();
    EXPECT_EQ(journal, (std::vector<std::string>{"parent", "child"}));
}

TEST_F(ReleasePoolTest, InnerPoolIsCurrentUntilDestroyed) {
    kelvo::ReleasePool *outer = pool();
    {
        // Constructing the pool makes it current, so the object created below belongs to it and
        // dies when the scope ends, without a clear.
        kelvo::ReleasePool inner("inner");
        EXPECT_EQ(pool(), &inner);
        Tracked::create(&journal, "inner object");
    }
    EXPECT_EQ(journal, std::vector<std::string>{"inner object"}) << "destroying a pool drains it";
    EXPECT_EQ(pool(), outer);
}

TEST_F(ReleasePoolTest, RefPtrHoldsAcrossDrainAndReleasesOnce) {
    {
        kelvo::RefPtr<Tracked> held = Tracked::create(&journal, "held");
        // One reference belongs to the pool and one to the pointer.
        EXPECT_EQ(held->getReferenceCount(), 2u);
        kelvo::RefPtr<Tracked> copy = held;
        // Copying raised the count to 3. Moving hands that reference over and leaves the source
        // empty, so it stays at 3.
        kelvo::RefPtr<Tracked> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(held->getReferenceCount(), 3u);
        // Assigning the object already held must not pass through a count of zero or leave an
        // additional reference.
        moved = held; // same object: no change
        held = held;
        EXPECT_EQ(held->getReferenceCount(), 3u);
        // The pool's release brings 3 down to 2, one each for held and moved, and the end of the
        // scope drops both.
        pool()->clear();
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(held->getReferenceCount(), 2u);
    }
    EXPECT_EQ(journal, std::vector<std::string>{"held"});
}

TEST(RefPtrTest, AdoptAndDetachTransferOwnership) {
    std::vector<std::string> journal;
    // adopt takes over the reference that new created, so the count is 1 and not 2.
    auto holder = kelvo::RefPtr<Tracked>::adopt(new Tracked(&journal, "x"));
    EXPECT_EQ(holder->getReferenceCount(), 1u);
    // detach empties the holder without releasing, which leaves the test owning the reference.
    Tracked *raw = holder.detach();
    EXPECT_FALSE(holder);
    EXPECT_TRUE(journal.empty());
    // reset takes a reference of its own, so the test still has to release the detached one. The
    // object then lives on through the holder until the holder is set to null.
    holder.reset(raw);
    raw->release();
    EXPECT_TRUE(journal.empty());
    holder = nullptr;
    EXPECT_EQ(journal, std::vector<std::string>{"x"});
}

} // namespace
