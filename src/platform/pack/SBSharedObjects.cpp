#include "platform/pack/SBSharedObjects.h"

#include <mutex>
#include <vector>

namespace {

struct TSharedObjects {
  std::mutex Lock;
  std::vector<TObject*> Items;
};

// Created on first use and deliberately never destroyed, so the objects it
// holds outlive every static destructor that might still reach them.
TSharedObjects& Registry() {
  static TSharedObjects* R = new TSharedObjects;
  return *R;
}

}  // namespace

void RegisterSharedObject(std::unique_ptr<TObject> Obj) {
  if (!Obj) return;
  TSharedObjects& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  R.Items.reserve(R.Items.size() + 1);
  R.Items.push_back(Obj.release());
}

int32_t SharedObjectCount() {
  TSharedObjects& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  return static_cast<int32_t>(R.Items.size());
}
