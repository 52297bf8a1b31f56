// Prior probabilities over the model space.
#ifndef QUILLMOOR_MODELS_MODEL_PRIOR_H
#define QUILLMOOR_MODELS_MODEL_PRIOR_H

#include <string>
#include <vector>

#include "models/model_par.h"

namespace quillmoor {

// The prior names the searches know; any other name gives every model the
// same prior.
enum class ModelPriorType { Exponential, Independent, Dependent, DepLinear, Flat };

// Parses a prior name once per call, so no model compares strings.
ModelPriorType parseModelPriorType(const std::string& name);

class ModelPrior {
 public:
  ModelPrior(int nCovs_, int nIncludedDegrees_, int nSmoothDegrees_,
             const std::vector<bool>& continuous_, const std::string& type_)
      : nCovs(nCovs_),
        nIncludedDegrees(nIncludedDegrees_),
        nSmoothDegrees(nSmoothDegrees_),
        continuous(continuous_),
        type(type_),
        kind(parseModelPriorType(type_)) {}

  // Covariates with grids of their own (grid positions per covariate, 0 and
  // 1 first; positions above 1 are smooth). A covariate may then be smooth
  // when its own grid holds a smooth degree; it spreads its inclusion mass
  // over its own non-zero degrees ("independent", "dependent") or its
  // smooth mass over its own smooth degrees ("dep.linear"), and a covariate
  // whose own grid is 0, 1 counts as one that may not be smooth. The prior
  // is then no function of counts alone.
  void setGrids(const std::vector<std::vector<int>>& grids);

  // Log prior probability; all but "exponential" read degIndex.
  double getLogPrior(const ModelPar& model) const;
  // The same, with the same bits, for a model whose entries not at
  // `nonZero` (increasing positions) are 0 at grid position 0: where the
  // sum runs over included covariates only, only those are read, in the
  // order getLogPrior adds them. "independent" adds a term for every
  // covariate and reads them all.
  double getLogPriorAt(const ModelPar& model, const std::vector<int>& nonZero) const;

  // Whether the prior of a model is a function of the numbers of included
  // covariates (k), of those among them that may be smooth (m) and of those
  // that are smooth (s) alone: the "dependent" priors. logPriorOfCounts is
  // then that function, giving the bits of getLogPrior.
  bool byCounts() const;
  bool perCovariate() const { return !ownIncluded.empty(); }
  double logPriorOfCounts(int k, int m, int s) const;
  // Those counts of a model's grid positions (degIndex: 0 excluded, 1
  // linear, above 1 smooth), over the first nCovs covariates.
  void countsOf(const std::vector<int>& degIndex, int& k, int& m, int& s) const;
  // What covariate i at grid position pos adds to those counts (sign 1) or
  // takes from them (sign -1).
  void addCounts(int i, int pos, int sign, int& k, int& m, int& s) const {
    if (pos > 0) {
      k += sign;
      if (continuous[i]) {
        m += sign;
        if (pos != 1) s += sign;
      }
    }
  }

  int nCovs;
  int nIncludedDegrees;
  int nSmoothDegrees;
  std::vector<bool> continuous;
  std::string type;
  ModelPriorType kind;
  // With grids of their own: per covariate its non-zero and its smooth
  // degrees; empty otherwise.
  std::vector<int> ownIncluded, ownSmooth;
};

}  // namespace quillmoor

#endif
