// Run-time library stand-in: the root object, components, pointer lists and
// the abstract-call error.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/SysUtils.h"

// Raised by an operation that a class declares but does not implement.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

// Raised by the lists for an index outside 0 .. Count - 1.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Root of the object classes that are handed around untyped (event senders,
// objects a provider is asked about).
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Object identity: True only for this very object.
  virtual bool Equals(const TObject* Obj) const { return Obj == this; }
};

enum class TOperation { opInsert, opRemove };

// A component with an optional owner. The owner is a non-owning link here:
// objects have one owner in the C++ sense (whoever holds the unique_ptr); the
// component owner is only told when components join and leave it, and a
// component whose owner goes first simply loses the link.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }

 protected:
  // Called on the owner when AComponent joins it (opInsert) or is destroyed
  // (opRemove).
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
};

// List of object references in insertion order; it never owns the objects.
template <class T>
class TList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  T* Items(int32_t Index) const {
    Check(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  void SetItems(int32_t Index, T* Item) {
    Check(Index);
    FItems[static_cast<size_t>(Index)] = Item;
  }

  // Appends Item (duplicates allowed) and returns its index.
  int32_t Add(T* Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }

  // Index of the first entry equal to Item, -1 when there is none.
  int32_t IndexOf(const T* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == Item) return static_cast<int32_t>(i);
    return -1;
  }

  // Removes the first entry equal to Item; returns its former index or -1.
  int32_t Remove(const T* Item) {
    const int32_t I = IndexOf(Item);
    if (I >= 0) Delete(I);
    return I;
  }

  void Delete(int32_t Index) {
    Check(Index);
    FItems.erase(FItems.begin() + Index);
  }

  void Clear() { FItems.clear(); }

 private:
  void Check(int32_t Index) const {
    if (Index < 0 || Index >= Count())
      throw EListError(Format("List index out of bounds (%d)", static_cast<int>(Index)));
  }

  std::vector<T*> FItems;
};
