// Generalised-model data seen through the searches' evaluator contract: the
// integrated Laplace approximation, with the mode and variance of z, the
// work it took and whether a cheap value was kept (screened, 0 or 1) as
// extra quantities.
#ifndef QUILLMOOR_GLM_EVALUATOR_H
#define QUILLMOOR_GLM_EVALUATOR_H

#include <algorithm>
#include <vector>

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/laplace.h"
#include "models/evaluator.h"

namespace quillmoor {

// The public evaluation methods all end in glmGetLogMargLik and differ in the floor, the known
// non-zero indices and whether the cheap steps are recorded. Each fills extras, which must have
// room for nExtras() doubles, in the order given by extraName. The object holds no results between
// calls.
class GlmEvaluator : public ModelEvaluator {
 public:
  GlmEvaluator(const GlmModelData& data_, const Computation& computation_)
      : data(data_), computation(computation_) {}

  double logMargLik(const ModelPar& model, double* extras) const override {
    return screenedLogMargLik(model, extras, -INFINITY);
  }
  double logMargLikOf(const ModelPar& model, const std::vector<int>& nonZero,
                      double* extras) const override {
    return evaluate(model, extras, -INFINITY, &nonZero);
  }
  double screenedLogMargLik(const ModelPar& model, double* extras,
                            double floor) const override {
    return evaluate(model, extras, floor, nullptr);
  }
  // A model screened at a Newton step keeps the step's mode, variance and
  // work so far, flagged as screened.
  double tracedLogMargLik(const ModelPar& model, double* extras,
                          ScreenTrace& trace) const override {
    std::vector<CheapStep> steps;
    GlmDiagnostics diagnostics;
    // The loop below appends to the trace, so entries left from an earlier model must be cleared
    // first.
    trace = ScreenTrace();
    // A single evaluation yields both the full value and the cheap value at each step. The floor
    // of minus infinity is the lowest possible.
    trace.full = glmGetLogMargLik(model, data, computation, diagnostics,
                                  -INFINITY, &steps);
    trace.fullExtras = {diagnostics.zMode, diagnostics.zVar,
                        static_cast<double>(diagnostics.nZValues),
                        static_cast<double>(diagnostics.nIwlsIterations), 0.0};
    // cheapExtras is one flat array with five numbers per step, so the block of step k starts at 5
    // * k: the zVar of step 2 is at index 11. The closing 1.0 is the screened flag, which is 0.0
    // for the full value.
    for (const CheapStep& step : steps) {
      trace.cheap.push_back(step.cheap);
      trace.cheapExtras.insert(trace.cheapExtras.end(),
                               {step.zMode, step.zVar,
                                static_cast<double>(step.nZValues),
                                static_cast<double>(step.nIwlsIterations), 1.0});
    }
    std::copy(trace.fullExtras.begin(), trace.fullExtras.end(), extras);
    return trace.full;
  }
  int nExtras() const override { return 5; }
  // k must lie in 0 to nExtras() - 1, as it is not checked. The returned strings have static
  // storage and stay valid.
  const char* extraName(int k) const override {
    static const char* const names[] = {"zMode", "zVar", "nZValues",
                                        "nIwlsIterations", "screened"};
    return names[k];
  }

 private:
  // The slots written here must agree with extraName and with the two lists built in
  // tracedLogMargLik; a new quantity has to be added in all of these places and in nExtras().
  double evaluate(const ModelPar& model, double* extras, double floor,
                  const std::vector<int>* nonZero) const {
    GlmDiagnostics diagnostics;
    const double value = glmGetLogMargLik(model, data, computation, diagnostics,
                                          floor, nullptr, nonZero);
    extras[0] = diagnostics.zMode;
    extras[1] = diagnostics.zVar;
    extras[2] = diagnostics.nZValues;
    extras[3] = static_cast<double>(diagnostics.nIwlsIterations);
    extras[4] = diagnostics.screened ? 1.0 : 0.0;
    return value;
  }

  // Both members are references, so the data and the options must outlive the evaluator.
  const GlmModelData& data;
  const Computation& computation;
};

}  // namespace quillmoor

#endif
