#pragma once
// The reference counting every interface object of the sound API shares.
//
// Ownership: an interface object is made with `new` and a count of 1 by the
// call that hands it out; its last Release deletes it. Whatever it refers to
// (a buffer's state, the device) it holds through shared ownership, so that
// one interface of a buffer keeps the buffer alive after the others are
// gone.

#include <atomic>

#include "platform/dsound/dsound.h"
#include "platform/dsound/faults/fault_checks.h"

namespace dsound {

template <class Interface>
class InterfaceObject : public Interface {
 public:
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    const std::optional<ULONG> reported = faults::TakeReleaseOverride(releaseKind());
    const ULONG remaining = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return reported.value_or(remaining);
  }

 protected:
  InterfaceObject() = default;
  virtual ~InterfaceObject() = default;
  virtual faults::ReleaseOf releaseKind() const = 0;

  // The steps every QueryInterface shares: the fault seam, a null
  // destination, and this object's own names (IUnknown and `own`). Any other
  // name goes to `sibling`, which may hand out another interface of the same
  // object; it starts with a null destination.
  template <class Sibling>
  HRESULT answerQuery(REFIID iid, REFIID own, void** object, Sibling sibling) {
    if (auto fault = faults::TakeCallFault(faults::Op::QueryInterface)) return *fault;
    if (object == nullptr) return DSERR_INVALIDPARAM;
    if (iid == IID_IUnknown || iid == own) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return DS_OK;
    }
    *object = nullptr;
    return sibling(iid, object);
  }

 private:
  std::atomic<ULONG> count_{1};
};

// The first step of every call that the fault seam can fail.
#define ZELK_FAULT_POINT(op)                                             \
  do {                                                                   \
    if (auto fault = ::dsound::faults::TakeCallFault(op)) return *fault; \
  } while (false)

}  // namespace dsound
