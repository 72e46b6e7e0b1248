#pragma once
// Components: an owner frees the components it owns when it is destroyed
// (the last one added first). A component that is destroyed by someone else
// leaves its owner's list first.

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

enum class TComponentStateFlag : uint8_t { csLoading = 1, csDesigning = 2 };

class TComponentState {
 public:
  bool Contains(TComponentStateFlag f) const { return (FBits & static_cast<uint8_t>(f)) != 0; }
  void Include(TComponentStateFlag f) { FBits |= static_cast<uint8_t>(f); }
  void Exclude(TComponentStateFlag f) { FBits &= static_cast<uint8_t>(~static_cast<uint8_t>(f)); }

 private:
  uint8_t FBits = 0;
};

class TComponent {
 public:
  // With an owner, the new component is added to the owner's list and the
  // owner frees it. Without one, the creator owns it.
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }

  const TComponentState& ComponentState() const { return FComponentState; }
  // Stands in for the framework setting the designing flag on a component
  // that a form designer edits; the player never sets it.
  void SetDesigning(bool designing);
  // The framework's loading protocol: BeginLoading sets csLoading; EndLoading
  // clears it and calls Loaded.
  void BeginLoading();
  void EndLoading();

 protected:
  // Called once all stored properties have been read.
  virtual void Loaded();

 private:
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  // Owning, in the owner-frees-what-it-owns model above.
  std::vector<TComponent*> FComponents;
  TComponentState FComponentState;
};

}  // namespace rtl
