// What the search entry points read alike from normal and generalised data:
// the search space of the data and the prior over its models.
#ifndef QUILLMOOR_API_SEARCH_SPACE_H
#define QUILLMOOR_API_SEARCH_SPACE_H

#include <RcppArmadillo.h>

#include <vector>

#include "boundary/convert.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "normal/model_data.h"

namespace quillmoor {

inline SearchSpace spaceOf(const ModelData& data) {
  SearchSpace space{data.nCovs,          data.degrees,
                    data.nDegrees,       data.continuousFlags,
                    data.continuousCovs, data.nContinuousCovs};
  space.setGrids(data.design.covariateGrids);
  return space;
}

inline SearchSpace spaceOf(const GlmModelData& data) {
  std::vector<bool> flags(data.nCovs, false);
  for (int j : data.continuousCovs) flags[j] = true;  // NA counts as TRUE
  SearchSpace space{data.nCovs, data.degrees,        data.nDegrees,
                    flags,      data.continuousCovs, data.nContinuousCovs};
  space.setGrids(data.design.covariateGrids);
  return space;
}

inline ModelPrior priorOf(const SearchSpace& space, SEXP priorType) {
  ModelPrior prior(space.nCovs, space.nDegrees - 1, space.nDegrees - 2,
                   space.continuous, asString(priorType));
  prior.setGrids(space.grids);
  return prior;
}

// The screening rule of generalised computation options.
inline ScreenRule screenRuleOf(const Computation& computation) {
  return ScreenRule{computation.screenReference, computation.screenMargin};
}

}  // namespace quillmoor

#endif
