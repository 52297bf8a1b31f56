// What the searches ask of a model evaluator: the log marginal likelihood of
// a model and, where the evaluator has them, a few named extra quantities.
#ifndef QUILLMOOR_MODELS_EVALUATOR_H
#define QUILLMOOR_MODELS_EVALUATOR_H

#include "models/model_par.h"

namespace quillmoor {

class ModelEvaluator {
 public:
  virtual ~ModelEvaluator() = default;

  // Log marginal likelihood of the model, not a number when it cannot be
  // evaluated. extras has room for nExtras() values; each is set (to not a
  // number where the model gives none).
  virtual double logMargLik(const ModelPar& model, double* extras) const = 0;

  // How many extra quantities an evaluation gives, and their names.
  virtual int nExtras() const { return 0; }
  virtual const char* extraName(int k) const {
    (void)k;
    return "";
  }
};

}  // namespace quillmoor

#endif
