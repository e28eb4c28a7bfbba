/*
 * Keeps owner links and owners' component lists in step: joining appends and notifies opInsert,
 * destruction unlinks both ways and notifies opRemove.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) {
    FOwner->FComponents.push_back(this);
    FOwner->Notification(this, TOperation::opInsert);
  }
}

TComponent::~TComponent() {
  // Components that outlive their owner lose the link.
  for (TComponent* C : FComponents) C->FOwner = nullptr;
  if (FOwner != nullptr) {
    auto& L = FOwner->FComponents;
    // While FOwner is set this component is in the owner's list, since the constructor added it
    // and an owner's destructor clears the link.
    L.erase(std::find(L.begin(), L.end(), this));
    FOwner->Notification(this, TOperation::opRemove);
  }
}

void TComponent::Notification(TComponent*, TOperation) {}
