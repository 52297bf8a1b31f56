// The reference of the screening of an enumeration: a hill climb over cheap
// values from the null model, then the full log posterior of the best model
// it saw.
#ifndef QUILLMOOR_MODELS_SCREEN_CLIMB_H
#define QUILLMOOR_MODELS_SCREEN_CLIMB_H

#include "models/evaluator.h"
#include "models/model_prior.h"
#include "models/search.h"

namespace quillmoor {

// Each step of the climb evaluates, by their cheap values (a reference of
// plus infinity), the models not seen yet that change one covariate's
// degrees of the current one (covariates in order, then the degrees allowed
// in grid order: the grid for one that may be smooth, 0 and 1 for the
// others), and moves to the best of them (the first of equals; a model that
// cannot be evaluated counts as minus infinity) if it beats the current
// model; it stops when none does, when every neighbour has been seen or
// after `maxSteps` steps. Returns the full log posterior of the best model
// seen (the first of equals, models that cannot be evaluated left out),
// or NaN when it is not finite or no model could be evaluated. It depends
// on the space, the prior and the evaluator alone.
double screenReferenceClimb(const SearchSpace& space, const ModelPrior& prior,
                            const ModelEvaluator& evaluator, int maxSteps);

}  // namespace quillmoor

#endif
