// Nested fetch-and-store brackets of R's generator state.
#include "boundary/rng.h"

#include <R_ext/Random.h>

namespace quillmoor {

namespace {
int bracketDepth = 0;
}

int rngDepth() { return bracketDepth; }

void resetRngDepth() { bracketDepth = 0; }

RngBracket::RngBracket() {
  if (bracketDepth++ == 0) GetRNGstate();
}

RngBracket::~RngBracket() {
  if (bracketDepth > 0 && --bracketDepth == 0) PutRNGstate();
}

}  // namespace quillmoor
