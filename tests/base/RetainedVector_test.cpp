#include "kelvo/base/RetainedVector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Tracked : public kelvo::Ref {
public:
    Tracked(std::vector<int> *journal, int id) : _journal(journal), _id(id) {}
    ~Tracked() override { _journal->push_back(_id); }

private:
    std::vector<int> *_journal;
    int _id;
};

TEST(RetainedVectorTest, ClearReleasesFrontToBack) {
    std::vector<int> journal;
    kelvo::RetainedVector<Tracked> vector;
    for (int i = 0; i < 3; ++i) {
        auto *object = new Tracked(&journal, i);
        vector.pushBack(object);
        object->release();
    }
    vector.pushBack(nullptr);
    EXPECT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector.at(3), nullptr);

    kelvo::RetainedVector<Tracked> copy = vector;
    EXPECT_EQ(vector.at(0)->getReferenceCount(), 2u);
    copy.clear();
    EXPECT_TRUE(journal.empty());
    vector.clear();
    EXPECT_TRUE(vector.empty());
    EXPECT_EQ(journal, (std::vector<int>{0, 1, 2}));
}

} // namespace
