// The normal-model data of both formats seen through the searches' evaluator
// contract; the one extra quantity is the model's R2.
#ifndef QUILLMOOR_NORMAL_EVALUATOR_H
#define QUILLMOOR_NORMAL_EVALUATOR_H

#include <limits>
#include <memory>
#include <vector>

#include "models/evaluator.h"
#include "normal/linear_walker.h"

namespace quillmoor {

// Data without a faster enumeration than one model at a time.
template <class Data>
std::unique_ptr<ModelWalker> walkerOf(const Data&) {
  return nullptr;
}

// The log marginal likelihood of a model whose non-zero entries lie at
// `nonZero`: data that cannot read them alone read the whole configuration.
template <class Data>
double logMargLikOf(const Data& data, const ModelPar& model, const std::vector<int>&,
                    double& R2) {
  return data.getLogMargLik(model, R2);
}
inline double logMargLikOf(const ModelData& data, const ModelPar& model,
                           const std::vector<int>& nonZero, double& R2) {
  return data.getLogMargLik(model, nonZero, R2);
}

// Data is ModelData or DenseModelData: anything with
// getLogMargLik(const ModelPar&, double& R2).
template <class Data>
class NormalEvaluator : public ModelEvaluator {
 public:
  explicit NormalEvaluator(const Data& data_) : data(data_) {}

  double logMargLik(const ModelPar& model, double* extras) const override {
    double R2 = std::numeric_limits<double>::quiet_NaN();
    const double value = data.getLogMargLik(model, R2);
    extras[0] = R2;
    return value;
  }
  double logMargLikOf(const ModelPar& model, const std::vector<int>& nonZero,
                      double* extras) const override {
    double R2 = std::numeric_limits<double>::quiet_NaN();
    const double value = quillmoor::logMargLikOf(data, model, nonZero, R2);
    extras[0] = R2;
    return value;
  }
  int nExtras() const override { return 1; }
  const char* extraName(int) const override { return "R2"; }
  // ModelData: a stack of Cholesky columns, or of spline blocks.
  std::unique_ptr<ModelWalker> walker() const override { return walkerOf(data); }

 private:
  const Data& data;
};

}  // namespace quillmoor

#endif
