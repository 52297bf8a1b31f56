// What the search entry points read alike from normal and generalised data:
// the search space of the data and the prior over its models.
#ifndef QUILLMOOR_API_SEARCH_SPACE_H
#define QUILLMOOR_API_SEARCH_SPACE_H

#include <RcppArmadillo.h>

#include <stdexcept>
#include <string>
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

// The kind of space given to a search entry point, checked against its data
// and computation options: the data list of a generalised space holds its
// "family" and a normal one's does not; a generalised space needs its
// computation options and a normal one takes none. Prepared data (an
// external pointer) are checked where they are read. An error begins with
// `asked`, what asked for the kind.
inline void checkKind(SpaceKind kind, SEXP dataR, SEXP computationR,
                      const std::string& asked) {
  const bool glm = kind == SpaceKind::glm;
  if (TYPEOF(dataR) != EXTPTRSXP) {
    const Rcpp::List data = asList(dataR);
    const bool hasFamily = data.containsElementNamed("family") &&
                           !Rf_isNull(getElement(data, "family"));
    if (glm != hasFamily) {
      throw std::invalid_argument(
          asked + (glm ? " but \"data\" are those of a normal space"
                       : " but \"data\" are those of a generalised space"));
    }
  }
  if (glm && Rf_isNull(computationR)) {
    throw std::invalid_argument(asked + " but the computation options are NULL");
  }
  if (!glm && !Rf_isNull(computationR)) {
    throw std::invalid_argument(asked +
                                ", which takes no computation options (NULL)");
  }
}

// The argument "kind" ("normal" or "glm"), checked as by checkKind.
inline SpaceKind checkedKind(SEXP kindR, SEXP dataR, SEXP computationR) {
  const SpaceKind kind = asSpaceKind(kindR, "kind");
  checkKind(kind, dataR, computationR,
            kind == SpaceKind::glm ? "\"kind\" is \"glm\"" : "\"kind\" is \"normal\"");
  return kind;
}

// The screening rule of generalised computation options.
inline ScreenRule screenRuleOf(const Computation& computation) {
  return ScreenRule{computation.screenReference, computation.screenMargin};
}

}  // namespace quillmoor

#endif
