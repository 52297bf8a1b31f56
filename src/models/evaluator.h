// What the searches ask of a model evaluator: the log marginal likelihood of
// a model and, where the evaluator has them, a few named extra quantities;
// optionally, a walker that evaluates a sequence of models faster by reusing
// the work shared between consecutive ones.
#ifndef QUILLMOOR_MODELS_EVALUATOR_H
#define QUILLMOOR_MODELS_EVALUATOR_H

#include <cmath>
#include <limits>
#include <memory>

#include "models/model_par.h"

namespace quillmoor {

// Screening in a search: a model whose cheap approximation of the log
// posterior lies more than `margin` below the fixed `reference` (a log
// posterior) may keep that approximation instead of its full value. The
// decision depends on the model and the two numbers only, so ranges of a
// search decide alike however the search is split. An infinite margin or a
// reference that is not a number screens nothing; a reference of plus
// infinity screens every model that has a cheap value.
struct ScreenRule {
  double reference = std::numeric_limits<double>::quiet_NaN();
  double margin = std::numeric_limits<double>::infinity();

  bool active() const { return std::isfinite(margin) && !std::isnan(reference); }
  // The log marginal likelihood below which a model of log prior `logPrior`
  // may keep a cheap value (minus infinity: none).
  double floorFor(double logPrior) const {
    if (!active()) return -std::numeric_limits<double>::infinity();
    return reference - margin - logPrior;
  }
};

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

  // The log marginal likelihood, or, where the evaluator has a cheap
  // approximation of it that already lies below `floor`, that approximation
  // (its extras say so). By default always the full value.
  virtual double screenedLogMargLik(const ModelPar& model, double* extras,
                                    double floor) const {
    (void)floor;
    return logMargLik(model, extras);
  }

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
