/*
 * Brings the sound device up and down for one component. The constructor sets only defaults;
 * Loaded applies the report switches, then builds the channel table, the device, the primary
 * buffer and, with 3D, the listener. Channels therefore exist even without a device, while a
 * format change needs one. Destruction frees the channels first, then the listener and the primary
 * buffer, and the device last.
 */
#include <memory>

#include "engine/buffer_records.h"
#include "engine/debug_report.h"
#include "engine/interface_release.h"
#include "engine/messages.h"
#include "engine/zelk.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/halt.h"
#include "platform/rtl/window_handle.h"

namespace {

using rtl::TComponentStateFlag;

bool IsDesigning(const rtl::TComponent* component) {
  return component != nullptr &&
         component->ComponentState().Contains(TComponentStateFlag::csDesigning);
}

int CountEngineComponents(const rtl::TComponent& owner) {
  int count = 0;
  for (int i = 0; i < owner.ComponentCount(); ++i) {
    if (dynamic_cast<const TZELK*>(owner.Components(i)) != nullptr) ++count;
  }
  return count;
}

// An owner that is no form gives nullptr, which SetCooperativeLevel refuses with
// DSERR_INVALIDPARAM.
HWND OwnerWindow(rtl::TComponent* owner) {
  auto* form = dynamic_cast<rtl::IWindowHandleOwner*>(owner);
  return form != nullptr ? form->Handle() : nullptr;
}

}  // namespace

TZELK::TZELK(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  // A component placed on a form that a designer edits is edited with it.
  if (IsDesigning(AOwner)) SetDesigning(true);
  // The count includes this component, so 2 means that another was already there.
  if (Designing() && CountEngineComponents(*AOwner) >= 2) {
    throw rtl::Exception(zelk::messages::kSecondComponent);
  }
  FChannelCount = 8;
  FStickyFocus = true;
  FUse3D = false;
  SetDebugOption({dsoHaltOnError});
}

TZELK::~TZELK() {
  if (Designing()) return;
  // reset() keeps the table's length, so during this loop a valid index still finds its slot,
  // which is nullptr once its channel is gone.
  for (auto& channel : FChannels) channel.reset();
  FListener.reset();
  if (F3DListener != nullptr) {
    // The count left after Release serves as the result code: 0 passes, 1 means that a reference
    // is still held.
    zelk::CheckResultInCleanup(zelk::ReleaseInterface(F3DListener),
                               zelk::messages::kReleaseListener);
  }
  if (FPrimaryBuffer != nullptr) {
    zelk::CheckResultInCleanup(zelk::ReleaseInterface(FPrimaryBuffer),
                               zelk::messages::kReleasePrimaryBuffer);
  }
  if (FDirectSound != nullptr) {
    zelk::CheckResultInCleanup(zelk::ReleaseInterface(FDirectSound),
                               zelk::messages::kReleaseDirectSound);
  }
  FChannels.clear();
}

bool TZELK::Designing() const {
  return IsDesigning(this);
}

void TZELK::SetDebugOption(TZELKDebugOption Value) {
  FDebugOption = Value;
  zelk::ApplyReportSwitches(Value);
}

void TZELK::Loaded() {
  rtl::TComponent::Loaded();
  if (Designing()) return;
  // The switches are process-wide, so another component may have changed them since construction;
  // this one's option is put back before the first report.
  SetDebugOption(FDebugOption);
  InitializeSound();
}

void TZELK::MakeChannelTable() {
  FChannels.clear();
  // The table runs from 0 to ChannelCount - 1; an empty one cannot be made.
  if (FChannelCount == 0) throw rtl::EIntOverflow();
  FChannels.reserve(FChannelCount);
  for (uint32_t i = 0; i < FChannelCount; ++i) {
    FChannels.push_back(std::make_unique<TZELKChannel>(this));
  }
}

bool TZELK::InitializeSound() {
  MakeChannelTable();
  if (DirectSoundCreate(nullptr, &FDirectSound, nullptr) != DS_OK) {
    // No device is not a failure to report: the program runs silently.
    FDirectSound = nullptr;
    FInitialized = false;
    return false;
  }
  // Set before the steps below, so it stays true when one of them fails; SetPrimaryFormat tests
  // the primary buffer separately for that reason.
  FInitialized = true;
  CheckResult(FDirectSound->SetCooperativeLevel(OwnerWindow(Owner()), DSSCL_PRIORITY),
              zelk::messages::kCooperativeLevel);
  const DSBUFFERDESC desc = zelk::PrimaryBufferDesc(FUse3D);
  CheckResult(FDirectSound->CreateSoundBuffer(&desc, &FPrimaryBuffer, nullptr),
              zelk::messages::kCreatePrimaryBuffer);
  if (FUse3D) {
    // A failed creation is reported but need not end the program, so the buffer can still be null
    // here.
    if (FPrimaryBuffer != nullptr) {
      CheckResult(FPrimaryBuffer->QueryInterface(IID_IDirectSound3DListener,
                                                 reinterpret_cast<void**>(&F3DListener)),
                  zelk::messages::kCreateListener);
    }
    // Without a listener interface the object still holds the defaults.
    FListener.reset();
    FListener = std::make_unique<TZELKListener>(this);
  }
  return true;
}

void TZELK::SetPrimaryFormat(int32_t Rate, int32_t Bits, bool Stereo) {
  if (!FInitialized) return;
  // Built before the buffer test, so arguments that do not fit raise even when there is no primary
  // buffer.
  const WAVEFORMATEX format = zelk::PrimaryFormat(Rate, Bits, Stereo);
  if (FPrimaryBuffer == nullptr) return;
  CheckResult(FPrimaryBuffer->SetFormat(&format), zelk::messages::kPrimaryFormat);
}

TZELKChannel* TZELK::GetChannel(int32_t Index) {
  // Signed 64 bits hold every possible count and let an empty table report its upper bound as -1.
  // With 8 channels, index 8 is refused and the message names 0 to 7.
  const auto size = static_cast<int64_t>(FChannels.size());
  if (Index < 0 || Index >= size) {
    DebugMessage(rtl::Format(zelk::messages::kInvalidChannel, {Index, 0, size - 1}));
    // DebugMessage, unlike CheckResult, does not end the program, so the halt switch is honoured
    // here.
    if (HaltOnErrorEnabled()) rtl::Halt(0);
    return nullptr;
  }
  return FChannels[static_cast<size_t>(Index)].get();
}
