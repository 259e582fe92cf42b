#include "ulk/rtl/ref_ptr.h"

#include "quiran_bridge/iobject.h"
#include "quiran_bridge/result_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

using ulk::RefPtr;

/// A list node that owns the next node through a holder and lets it go on its own last
/// `Release`. It records what the holder that pointed at it held at that moment.
class Node final : public ulk::IObject {
 public:
  std::int32_t ULK_CALL AddRef() override { return ++references_; }
  std::int32_t ULK_CALL Release() override {
    if (--references_ == 0) {
      ++deaths_;
      seen_at_death_ = watched_ != nullptr ? watched_->get() : nullptr;
      next.Reset();
    }
    return references_;
  }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

  void Watch(const RefPtr<Node>* holder) { watched_ = holder; }
  std::int32_t references() const { return references_; }
  int deaths() const { return deaths_; }
  Node* seen_at_death() const { return seen_at_death_; }

  RefPtr<Node> next;

 private:
  std::int32_t references_ = 1;  // the creator's, adopted by a holder
  int deaths_ = 0;
  Node* seen_at_death_ = nullptr;
  const RefPtr<Node>* watched_ = nullptr;
};

enum class Operation { CopyFromOwned, MoveFromOwned, Reset, AssignNull };

struct Case {
  Operation operation;
  const char* name;
  bool takes_next;
};

// `head = head->next`: the source holder belongs to the object that the assignment lets
// go, so the new pointer must be taken before the old object is released, and the old
// object must find the holder already changed when it goes.
TEST(RefPtr, EveryOperationTakesTheNewPointerBeforeReleasingTheOld) {
  const Case cases[] = {
      {Operation::CopyFromOwned, "copy from a holder the old object owns", true},
      {Operation::MoveFromOwned, "move from a holder the old object owns", true},
      {Operation::Reset, "Reset", false},
      {Operation::AssignNull, "assign null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node first;
    Node second;
    {
      RefPtr<Node> head = RefPtr<Node>::Adopt(&first);
      first.next = RefPtr<Node>::Adopt(&second);
      first.Watch(&head);
      switch (c.operation) {
        case Operation::CopyFromOwned:
          head = head->next;
          break;
        case Operation::MoveFromOwned:
          head = std::move(head->next);
          break;
        case Operation::Reset:
          head.Reset();
          break;
        case Operation::AssignNull:
          head = nullptr;
          break;
      }
      EXPECT_EQ(first.deaths(), 1);
      EXPECT_EQ(first.references(), 0);
      EXPECT_EQ(first.seen_at_death(), c.takes_next ? &second : nullptr);
      EXPECT_EQ(head.get(), c.takes_next ? &second : nullptr);
      EXPECT_EQ(second.references(), c.takes_next ? 1 : 0);
      EXPECT_EQ(second.deaths(), c.takes_next ? 0 : 1);
    }
    EXPECT_EQ(second.deaths(), 1);
    EXPECT_EQ(second.references(), 0);
  }
}

TEST(RefPtr, HoldersCountExactlyOneReferenceEach) {
  Node node;
  {
    std::optional<RefPtr<Node>> first(std::in_place, RefPtr<Node>::Adopt(&node));
    RefPtr<Node> copy(*first);
    EXPECT_EQ(node.references(), 2);
    RefPtr<Node> moved(std::move(copy));
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(node.references(), 2);
    RefPtr<Node>& alias = moved;
    moved = std::move(alias);  // moving onto itself keeps the reference
    EXPECT_EQ(moved.get(), &node);
    moved = *first;  // the same object: one reference taken, one given back
    EXPECT_EQ(node.references(), 2);
    first.reset();
    EXPECT_EQ(node.references(), 1);
    Node* detached = moved.Detach();
    EXPECT_EQ(detached, &node);
    EXPECT_EQ(node.references(), 1);
    moved = RefPtr<Node>::Adopt(detached);
  }
  EXPECT_EQ(node.references(), 0);
  EXPECT_EQ(node.deaths(), 1);
}

}  // namespace
