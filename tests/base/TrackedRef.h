#pragma once
// A reference-counted object that writes its id into a journal as it is deleted, for the tests of
// containers that hold references: who released what, and in which order.
#include "kelvo/base/Ref.h"

#include <vector>

namespace kelvo::testing {

class Tracked : public kelvo::Ref {
public:
    Tracked(std::vector<int> *journal, int id) : _journal(journal), _id(id) {}
    ~Tracked() override { _journal->push_back(_id); }

private:
    std::vector<int> *_journal;
    int _id;
};

} // namespace kelvo::testing
