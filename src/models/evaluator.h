// What the searches ask of a model evaluator: the log marginal likelihood of
// a model and, where the evaluator has them, a few named extra quantities;
// optionally, a walker that evaluates a sequence of models faster by reusing
// the work shared between consecutive ones.
#ifndef QUILLMOOR_MODELS_EVALUATOR_H
#define QUILLMOOR_MODELS_EVALUATOR_H

#include <memory>

#include "models/model_par.h"

namespace quillmoor {

// Evaluates models one after the other, keeping state between calls. The
// value of a model (and its extras) must be a function of the model alone,
// to the last bit, whatever models came before: an enumeration cut into
// ranges anywhere then gives the same values as one pass.
class ModelWalker {
 public:
  virtual ~ModelWalker() = default;
  // As ModelEvaluator::logMargLik.
  virtual double logMargLik(const ModelPar& model, double* extras) = 0;
};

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

  // A walker for an enumeration of the models of the space in index order
  // (first covariate fastest), or none where the evaluator has no faster
  // way than one model at a time. It lives no longer than the evaluator.
  virtual std::unique_ptr<ModelWalker> walker() const { return nullptr; }
};

}  // namespace quillmoor

#endif
