// The prior on g of a normal model, parsed once per call, and the log Bayes
// factor it gives a model against the intercept-only model.
#ifndef QUILLMOOR_NORMAL_BAYES_FACTOR_H
#define QUILLMOOR_NORMAL_BAYES_FACTOR_H

#include <string>

#include "numerics/hyperg_bf.h"

namespace quillmoor {

// "hyper-g/n" selects hyper-g/n; every other name selects hyper-g.
enum class NormalGPrior { HyperG, HyperGN };

inline NormalGPrior parseNormalGPrior(const std::string& name) {
  return name == "hyper-g/n" ? NormalGPrior::HyperGN : NormalGPrior::HyperG;
}

inline double logBayesFactor(NormalGPrior prior, int n, int p, double R2) {
  return prior == NormalGPrior::HyperGN ? logBFhypergn(n, p, R2)
                                        : logBFhyperg(n, p, R2);
}

}  // namespace quillmoor

#endif
