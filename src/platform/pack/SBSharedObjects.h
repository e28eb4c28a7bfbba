// Component-pack stand-in: the process-wide registry of shared objects.
#pragma once

#include <memory>

#include "platform/rtl/Classes.h"

// Hands Obj to the process-wide registry of shared objects, which keeps it
// until the process ends: the registry is never emptied and its objects are
// never freed. Safe to call from any thread; a null Obj is ignored.
void RegisterSharedObject(std::unique_ptr<TObject> Obj);

// Number of objects registered so far.
int32_t SharedObjectCount();
