// A model configuration (degrees of freedom per covariate) and the record the
// searches keep for each evaluated model.
#ifndef QUILLMOOR_MODELS_MODEL_PAR_H
#define QUILLMOOR_MODELS_MODEL_PAR_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

namespace quillmoor {

class ModelPar {
 public:
  ModelPar() {}
  explicit ModelPar(const std::vector<double>& config_) : config(config_) {}

  // degIndex[j] = position of config[j] in the grid, or the grid's length.
  void compDegIndex(const std::vector<int>& degrees);

  // "\nmodel with the following degrees of freedom:\n" and the values.
  std::string print() const;

  bool operator<(const ModelPar& other) const {
    // Lexicographic on config; a prefix orders first.
    return std::lexicographical_compare(config.begin(), config.end(),
                                        other.config.begin(),
                                        other.config.end());
  }

  std::vector<double> config;
  std::vector<int> degIndex;
};

class ModelInfo {
 public:
  ModelInfo(double logMargLik_, double logPrior_)
      : logMargLik(logMargLik_),
        logPrior(logPrior_),
        logPost(logMargLik_ + logPrior_),
        hits(0) {}

  // "logMargLik", "logPrior", "post" (normalised by logNormConst), "hits".
  Rcpp::List convert2list(long double logNormConst) const;

  double logMargLik;
  double logPrior;
  double logPost;
  int hits;
};

}  // namespace quillmoor

#endif
