// Generalised-model data seen through the searches' evaluator contract: the
// integrated Laplace approximation, with the mode and variance of z and the
// work it took as extra quantities.
#ifndef QUILLMOOR_GLM_EVALUATOR_H
#define QUILLMOOR_GLM_EVALUATOR_H

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/laplace.h"
#include "models/evaluator.h"

namespace quillmoor {

class GlmEvaluator : public ModelEvaluator {
 public:
  GlmEvaluator(const GlmModelData& data_, const Computation& computation_)
      : data(data_), computation(computation_) {}

  double logMargLik(const ModelPar& model, double* extras) const override {
    GlmDiagnostics diagnostics;
    const double value =
        glmGetLogMargLik(model, data, computation, diagnostics);
    extras[0] = diagnostics.zMode;
    extras[1] = diagnostics.zVar;
    extras[2] = diagnostics.nZValues;
    extras[3] = static_cast<double>(diagnostics.nIwlsIterations);
    return value;
  }
  int nExtras() const override { return 4; }
  const char* extraName(int k) const override {
    static const char* const names[] = {"zMode", "zVar", "nZValues",
                                        "nIwlsIterations"};
    return names[k];
  }

 private:
  const GlmModelData& data;
  const Computation& computation;
};

}  // namespace quillmoor

#endif
