#include "app/MorvaneDecrypt.h"

// Takes no arguments and reads none.
int main() {
  return MorvaneDecryptMain();
}
