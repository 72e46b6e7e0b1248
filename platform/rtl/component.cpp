/*
 * Keeps both ends of the owner link consistent while components are created and destroyed, and
 * switches their state flags. A constructor enters the component in its owner's list; the
 * destructor deletes what it owns, then leaves that list.
 */
#include "platform/rtl/component.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // The last one added goes first, so later components that may refer to
  // earlier ones are gone before them.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    // Cleared so that the child's destructor skips RemoveComponent; it has already left this list.
    last->FOwner = nullptr;
    delete last;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
}

void TComponent::SetDesigning(bool designing) {
  if (designing) {
    FComponentState.Include(TComponentStateFlag::csDesigning);
  } else {
    FComponentState.Exclude(TComponentStateFlag::csDesigning);
  }
}

void TComponent::BeginLoading() {
  FComponentState.Include(TComponentStateFlag::csLoading);
}

void TComponent::EndLoading() {
  // Cleared first, so a Loaded override no longer sees csLoading.
  FComponentState.Exclude(TComponentStateFlag::csLoading);
  Loaded();
}

void TComponent::Loaded() {}

}  // namespace rtl
