// What the searches ask of a model evaluator: the log marginal likelihood of
// a model and, where the evaluator has them, a few named extra quantities;
// optionally, a walker that evaluates a sequence of models faster by reusing
// the work shared between consecutive ones.
#ifndef QUILLMOOR_MODELS_EVALUATOR_H
#define QUILLMOOR_MODELS_EVALUATOR_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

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

// A model's full evaluation together with every point at which
// screenedLogMargLik would have compared a cheap value with its floor: the
// cheap values in order and, for each, the extras of a model screened
// there (nExtras values per point). Under any floor, screenedLogMargLik
// gives the first cheap value below the floor with its extras, or else the
// full value and extras: `under` gives the same from the trace.
struct ScreenTrace {
  double full = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> fullExtras;
  std::vector<double> cheap;
  std::vector<double> cheapExtras;

  double under(double floor, double* extras) const {
    const std::size_t nExtras = fullExtras.size();
    for (std::size_t k = 0; k < cheap.size(); ++k) {
      if (cheap[k] < floor) {
        std::copy(cheapExtras.begin() + k * nExtras,
                  cheapExtras.begin() + (k + 1) * nExtras, extras);
        return cheap[k];
      }
    }
    std::copy(fullExtras.begin(), fullExtras.end(), extras);
    return full;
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

  // As logMargLik, for a model whose entries that are not 0 (a value that
  // is not a number counts) lie at `nonZero`, in increasing order, as a
  // search that changes a few covariates per step keeps them: an evaluator
  // that reads those alone costs the included covariates, not all of them.
  // The value is logMargLik's, to the last bit. By default logMargLik.
  virtual double logMargLikOf(const ModelPar& model, const std::vector<int>& nonZero,
                              double* extras) const {
    (void)nonZero;
    return logMargLik(model, extras);
  }

  // The log marginal likelihood, or, where the evaluator has a cheap
  // approximation of it that already lies below `floor`, that approximation
  // (its extras say so). By default always the full value.
  virtual double screenedLogMargLik(const ModelPar& model, double* extras,
                                    double floor) const {
    (void)floor;
    return logMargLik(model, extras);
  }

  // The full value and extras, as logMargLik, with the trace of what
  // screenedLogMargLik would keep under any floor. By default an evaluator
  // has no cheap values: the trace holds the full evaluation alone (one
  // that overrides screenedLogMargLik overrides this too).
  virtual double tracedLogMargLik(const ModelPar& model, double* extras,
                                  ScreenTrace& trace) const {
    trace = ScreenTrace();
    trace.full = logMargLik(model, extras);
    trace.fullExtras.assign(extras, extras + nExtras());
    return trace.full;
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
