/*
 * Tests who frees a component and when its owner forgets it, and the order of the loading steps.
 * Probes write their destruction and their Loaded call into one shared list, and the tests compare
 * that list with the expected sequence. Each test that reads the list clears it first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/component.h"

namespace {

std::vector<std::string> events;

class Probe : public rtl::TComponent {
 public:
  Probe(rtl::TComponent* owner, std::string name) : TComponent(owner) { SetName(std::move(name)); }
  ~Probe() override { events.push_back("destroy " + Name()); }

 protected:
  void Loaded() override {
    events.push_back(
        "loaded " + Name() +
        (ComponentState().Contains(rtl::TComponentStateFlag::csLoading) ? " loading" : ""));
  }
};

TEST(Component, OwnerFreesItsComponentsLastFirst) {
  events.clear();
  {
    auto owner = std::make_unique<Probe>(nullptr, "form");
    // No pointer is kept: the owner passed in takes over the deletion.
    new Probe(owner.get(), "a");
    new Probe(owner.get(), "b");
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0)->Name(), "a");
  }
  // The form comes first because Probe's destructor body runs before the TComponent base
  // destructor, which frees the owned components.
  EXPECT_EQ(events, (std::vector<std::string>{"destroy form", "destroy b", "destroy a"}));
}

TEST(Component, AComponentFreedByOthersLeavesItsOwner) {
  events.clear();
  auto owner = std::make_unique<Probe>(nullptr, "form");
  auto* a = new Probe(owner.get(), "a");
  new Probe(owner.get(), "b");
  // The component has to take itself off the owner's list, or the owner would delete it a second
  // time.
  delete a;
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0)->Name(), "b");
  owner.reset();
  EXPECT_EQ(events, (std::vector<std::string>{"destroy a", "destroy form", "destroy b"}));
}

TEST(Component, LoadingProtocolCallsLoadedAfterTheFlagIsCleared) {
  events.clear();
  Probe probe(nullptr, "zelk");
  probe.BeginLoading();
  EXPECT_TRUE(probe.ComponentState().Contains(rtl::TComponentStateFlag::csLoading));
  probe.EndLoading();
  EXPECT_EQ(events, (std::vector<std::string>{"loaded zelk"}));
  probe.SetDesigning(true);
  EXPECT_TRUE(probe.ComponentState().Contains(rtl::TComponentStateFlag::csDesigning));
  probe.SetDesigning(false);
  EXPECT_FALSE(probe.ComponentState().Contains(rtl::TComponentStateFlag::csDesigning));
}

TEST(Component, AThrowingConstructorLeavesNoEntryInTheOwner) {
  struct Failing : rtl::TComponent {
    // The base is already complete when this throws, so C++ runs its destructor, and that removes
    // the entry.
    explicit Failing(rtl::TComponent* owner) : TComponent(owner) { throw std::runtime_error("no"); }
  };
  rtl::TComponent owner(nullptr);
  EXPECT_THROW(new Failing(&owner), std::runtime_error);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

}  // namespace
