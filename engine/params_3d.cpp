#include "engine/buffer_records.h"
#include "engine/messages.h"
#include "engine/zelk.h"

TZELKParams3D::TZELKParams3D(TZELKChannel* Channel)
    : FChannel(Channel), FParams(zelk::Default3DParams()) {}

DS3DBUFFER TZELKParams3D::GetParams() {
  // A failed read leaves the stored parameters as they were.
  if (FChannel != nullptr && FChannel->F3DBuffer != nullptr) {
    FChannel->F3DBuffer->GetAllParameters(&FParams);
  }
  return FParams;
}

void TZELKParams3D::Assign(TZELKParams3D* Source) {
  if (Source == nullptr) return;
  // Through GetParams, so that the parameters of a channel that is playing
  // are taken as they are now.
  FParams = Source->GetParams();
  Apply();
}

void TZELKParams3D::SetParams(const DS3DBUFFER& Value) {
  FParams = Value;
  Apply();
}

void TZELKParams3D::Apply() {
  if (FChannel == nullptr || FChannel->F3DBuffer == nullptr) return;
  CheckResult(FChannel->F3DBuffer->SetAllParameters(&FParams, DS3D_IMMEDIATE),
              zelk::messages::kParams3D);
}
