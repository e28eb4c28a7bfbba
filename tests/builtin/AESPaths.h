// Runs a test body on each path of the AES core this processor has.
#pragma once

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "builtin/SBAES.h"

// Body runs once on the tables and once on the AES instructions (when the
// processor has them); the automatic choice is restored afterwards.
template <class TBody>
void OnEveryAESPath(TBody Body) {
  testsupport::OnEveryPath(UseAESInstructions, "tables", "AES instructions", Body);
}
