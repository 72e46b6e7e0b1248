/*
 * Keeps a copy of the listener settings and sends the whole record to the platform at once;
 * without a listener interface the values are only stored.
 */
#include "engine/buffer_records.h"
#include "engine/messages.h"
#include "engine/zelk.h"

TZELKListener::TZELKListener(TZELK* AOwner)
    : FOwner(AOwner), FParams(zelk::DefaultListenerParams()) {
  Apply();
}

void TZELKListener::SetParams(const DS3DLISTENER& Value) {
  FParams = Value;
  Apply();
}

void TZELKListener::Apply() {
  if (FOwner == nullptr || FOwner->F3DListener == nullptr) return;
  CheckResult(FOwner->F3DListener->SetAllParameters(&FParams, DS3D_IMMEDIATE),
              zelk::messages::kListenerParams);
}
